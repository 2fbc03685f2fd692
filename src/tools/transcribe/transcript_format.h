// The transcript shape every speech consumer reads (tools, captions, the indexer): segments
// and words with their times, parsed from whisper-cli's full JSON output, stored in one
// file per media reference and mapped onto a placed clip's project frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// The one speech model every transcript is made with, so a project's transcripts agree.
inline constexpr std::string_view WHISPER_MODEL_SIZE = "small";

struct TranscriptWord {
    int wordId = 0;
    int segmentId = 0;
    int indexInSegment = 0;
    std::string word;
    double startSeconds = 0;
    double endSeconds = 0;
    double probability = 0;
};

struct TranscriptSegment {
    int segmentId = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    std::string text;
    // Its words: [firstWord, firstWord + wordCount) of the transcript's words.
    std::size_t firstWord = 0;
    std::size_t wordCount = 0;
};

struct ParsedTranscript {
    std::optional<std::string> language;
    double durationSeconds = 0;
    std::vector<TranscriptSegment> segments;
    std::vector<TranscriptWord> words;
};

// "HH:MM:SS", whole seconds truncated.
std::string segmentTimestamp(double seconds);
// "HH:MM:SS.mmm", milliseconds rounded (a rounding to 1000 carries into the seconds).
std::string wordTimestamp(double seconds);

// whisper-cli's full JSON (`-ojf`) as bytes: invalid UTF-8 (whisper splits a character
// across tokens) is mended first. Throws std::runtime_error when it is not a JSON object.
ParsedTranscript parseWhisperCppJson(std::string_view raw);

// The stored transcript file's text (2-space JSON) for `originalPath`, stamped `createdAt`
// ("YYYY-MM-DDTHH:MM:SS", UTC).
std::string transcriptFileText(const ParsedTranscript& parsed, std::string_view originalPath,
                               std::string_view createdAt);
// A stored transcript file's text; nullopt when it is not an object holding a
// `transcription` object (a cut or foreign file, which is made again, never read as silence).
std::optional<ParsedTranscript> readTranscriptFile(std::string_view text);

// Trimmed and lower-cased; "" and "auto" mean no language.
std::optional<std::string> normalizeLanguage(std::optional<std::string> language);

// The key a transcript of `ref` is stored under: a path in the project's own `library/` as
// "library/…", a relative reference from its `library/` segment onward (any case), any other
// reference (an outside absolute path among them) as itself, trimmed with "/" separators.
std::string canonicalTranscriptRef(std::string_view ref, std::string_view projectDir);

// Cache names under internals/cache/ for a source's plain absolute path.
std::string extractedAudioRel(std::string_view sourcePath);
std::string whisperOutputRel(std::string_view sourcePath, std::string_view size,
                             const std::optional<std::string>& language);
std::string canonicalTranscriptRel(std::string_view canonicalRef, std::string_view size,
                                   const std::optional<std::string>& language);

// The words audible in one placed clip as (text, project frame), in order.
std::vector<std::pair<std::string, std::int64_t>> clipWordFrames(
    const std::vector<TranscriptWord>& words, const Clip& clip, double fps);

}  // namespace reelmint
