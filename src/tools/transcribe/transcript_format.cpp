#include "tools/transcribe/transcript_format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "tools/media/short_hash.h"

namespace reelmint {
namespace {

std::string twoDigits(std::int64_t n) {
    std::string text = std::to_string(n);
    return text.size() < 2 ? "0" + text : text;
}

std::string hms(std::int64_t wholeSeconds) {
    return twoDigits(wholeSeconds / 3600) + ":" + twoDigits(wholeSeconds / 60 % 60) + ":" +
           twoDigits(wholeSeconds % 60);
}

double safeSeconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> numberAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

const std::string* stringAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<double> offsetSeconds(const Json& item, const char* which) {
    const Json* offsets = member(item, "offsets");
    if (!offsets) return std::nullopt;
    const std::optional<double> ms = numberAt(*offsets, which);
    if (!ms) return std::nullopt;
    return *ms / 1000;
}

bool isSpecialToken(std::string_view text) {
    return jsTrimStart(text).starts_with("[_");
}

struct WordBuilder {
    std::string text;
    double start = 0;
    double end = 0;
    double probabilitySum = 0;
    int tokens = 0;
};

Json wordJson(const TranscriptWord& word) {
    return Json{{"word_id", word.wordId},
                {"segment_id", word.segmentId},
                {"index_in_segment", word.indexInSegment},
                {"word", word.word},
                {"start_seconds", jsonNumber(word.startSeconds)},
                {"end_seconds", jsonNumber(word.endSeconds)},
                {"start_timestamp", wordTimestamp(word.startSeconds)},
                {"end_timestamp", wordTimestamp(word.endSeconds)},
                {"probability", jsonNumber(word.probability)}};
}

}  // namespace

std::string segmentTimestamp(double seconds) {
    return hms(std::int64_t(std::floor(safeSeconds(seconds))));
}

std::string wordTimestamp(double seconds) {
    const std::int64_t totalMs = roundToInt(safeSeconds(seconds) * 1000);
    std::string ms = std::to_string(totalMs % 1000);
    ms.insert(0, 3 - ms.size(), '0');
    return hms(totalMs / 1000) + "." + ms;
}

ParsedTranscript parseWhisperCppJson(std::string_view raw) {
    const std::optional<Json> root = parseJson(toValidUtf8(raw));
    if (!root || !root->is_object()) throw std::runtime_error("whisper-cli output is not JSON");
    ParsedTranscript parsed;
    if (const Json* result = member(*root, "result")) {
        const std::string* language = stringAt(*result, "language");
        if (language && !language->empty()) parsed.language = *language;
    }
    const Json* segments = member(*root, "transcription");
    if (!segments || !segments->is_array()) return parsed;
    for (const Json& segment : *segments) {
        const std::string* text = stringAt(segment, "text");
        const std::string_view trimmed = text ? jsTrim(*text) : std::string_view();
        if (trimmed.empty()) continue;
        TranscriptSegment seg;
        seg.segmentId = int(parsed.segments.size()) + 1;
        seg.startSeconds = offsetSeconds(segment, "from").value_or(0);
        seg.endSeconds = offsetSeconds(segment, "to").value_or(seg.startSeconds);
        seg.text = std::string(trimmed);
        seg.firstWord = parsed.words.size();

        std::vector<WordBuilder> built;
        if (const Json* tokens = member(segment, "tokens"); tokens && tokens->is_array()) {
            for (const Json& token : *tokens) {
                const std::string* tokenText = stringAt(token, "text");
                if (!tokenText || isSpecialToken(*tokenText) || jsTrim(*tokenText).empty())
                    continue;
                const double start = offsetSeconds(token, "from").value_or(seg.startSeconds);
                const double end = offsetSeconds(token, "to").value_or(start);
                const double p = numberAt(token, "p").value_or(0);
                const bool startsWord =
                    built.empty() || jsTrimStart(*tokenText).size() != tokenText->size();
                if (startsWord) built.push_back({std::string(), start, end, 0, 0});
                WordBuilder& word = built.back();
                word.text += *tokenText;
                word.end = end;
                word.probabilitySum += p;
                ++word.tokens;
            }
        }
        if (built.empty()) built.push_back({seg.text, seg.startSeconds, seg.endSeconds, 0, 0});
        for (const WordBuilder& b : built) {
            TranscriptWord word;
            word.wordId = int(parsed.words.size()) + 1;
            word.segmentId = seg.segmentId;
            word.indexInSegment = int(parsed.words.size() - seg.firstWord);
            word.word = std::string(jsTrim(b.text));
            word.startSeconds = b.start;
            word.endSeconds = b.end;
            word.probability = b.tokens > 0 ? b.probabilitySum / b.tokens : 0;
            parsed.words.push_back(std::move(word));
        }
        seg.wordCount = parsed.words.size() - seg.firstWord;
        parsed.durationSeconds = std::max(parsed.durationSeconds, seg.endSeconds);
        parsed.segments.push_back(std::move(seg));
    }
    return parsed;
}

std::string transcriptFileText(const ParsedTranscript& parsed, std::string_view originalPath,
                               std::string_view createdAt) {
    Json segments = Json::array();
    for (const TranscriptSegment& seg : parsed.segments) {
        Json words = Json::array();
        for (std::size_t i = 0; i < seg.wordCount; ++i)
            words.push_back(wordJson(parsed.words.at(seg.firstWord + i)));
        segments.push_back(Json{{"segment_id", seg.segmentId},
                                {"start_seconds", jsonNumber(seg.startSeconds)},
                                {"end_seconds", jsonNumber(seg.endSeconds)},
                                {"start_timestamp", segmentTimestamp(seg.startSeconds)},
                                {"end_timestamp", segmentTimestamp(seg.endSeconds)},
                                {"text", seg.text},
                                {"words", std::move(words)}});
    }
    Json words = Json::array();
    for (const TranscriptWord& word : parsed.words) words.push_back(wordJson(word));
    const Json file{
        {"tool", "v4.get_transcript"},
        {"created_at", createdAt},
        {"input", Json{{"original_path", originalPath}}},
        {"transcription", Json{{"model_size", WHISPER_MODEL_SIZE},
                               {"compute_type", "int8"},
                               {"language", parsed.language ? Json(*parsed.language) : Json()},
                               {"language_probability", nullptr},
                               {"duration_seconds", jsonNumber(parsed.durationSeconds)},
                               {"segments", std::move(segments)},
                               {"words", std::move(words)}}}};
    return toJsonText(file, 2);
}

std::optional<ParsedTranscript> readTranscriptFile(std::string_view text) {
    const std::optional<Json> root = parseJson(text);
    const Json* transcription = root ? member(*root, "transcription") : nullptr;
    if (!transcription || !transcription->is_object()) return std::nullopt;
    ParsedTranscript parsed;
    if (const std::string* language = stringAt(*transcription, "language"))
        parsed.language = *language;
    parsed.durationSeconds = numberAt(*transcription, "duration_seconds").value_or(0);
    std::unordered_map<int, std::pair<std::size_t, std::size_t>> spans;
    if (const Json* words = member(*transcription, "words"); words && words->is_array()) {
        parsed.words.reserve(words->size());
        for (const Json& item : *words) {
            TranscriptWord word;
            word.wordId = int(numberAt(item, "word_id").value_or(0));
            word.segmentId = int(numberAt(item, "segment_id").value_or(0));
            word.indexInSegment = int(numberAt(item, "index_in_segment").value_or(0));
            if (const std::string* w = stringAt(item, "word")) word.word = *w;
            word.startSeconds = numberAt(item, "start_seconds").value_or(0);
            word.endSeconds = numberAt(item, "end_seconds").value_or(word.startSeconds);
            word.probability = numberAt(item, "probability").value_or(0);
            auto [span, fresh] = spans.try_emplace(word.segmentId, parsed.words.size(), 0);
            if (span->second.first + span->second.second == parsed.words.size())
                ++span->second.second;
            parsed.words.push_back(std::move(word));
        }
    }
    if (const Json* segments = member(*transcription, "segments");
        segments && segments->is_array()) {
        for (const Json& item : *segments) {
            TranscriptSegment seg;
            seg.segmentId = int(numberAt(item, "segment_id").value_or(0));
            seg.startSeconds = numberAt(item, "start_seconds").value_or(0);
            seg.endSeconds = numberAt(item, "end_seconds").value_or(seg.startSeconds);
            if (const std::string* t = stringAt(item, "text")) seg.text = *t;
            if (const auto span = spans.find(seg.segmentId); span != spans.end()) {
                seg.firstWord = span->second.first;
                seg.wordCount = span->second.second;
            } else {
                seg.firstWord = parsed.words.size();
            }
            parsed.segments.push_back(std::move(seg));
        }
    }
    return parsed;
}

std::optional<std::string> normalizeLanguage(std::optional<std::string> language) {
    if (!language) return std::nullopt;
    std::string code = toLower(jsTrim(*language));
    if (code.empty() || code == "auto") return std::nullopt;
    return code;
}

std::string canonicalTranscriptRef(std::string_view ref, std::string_view projectDir) {
    const std::string path = normalizeSeparators(jsTrim(ref));
    if (isAbsolutePath(path)) {
        const std::string library = joinPath(normalizeSeparators(projectDir), "library") + "/";
        if (path.starts_with(library) && path.size() > library.size())
            return "library/" + path.substr(library.size());
        return path;
    }
    for (std::size_t at = 0; at + 8 <= path.size(); ++at) {
        if ((at == 0 || path[at - 1] == '/') && asciiLower(path.substr(at, 8)) == "library/")
            return path.substr(at);
    }
    return path;
}

std::string extractedAudioRel(std::string_view sourcePath) {
    return "transcribe/" + shortHash(std::string(sourcePath) + "|16k|r1") + ".wav";
}

std::string whisperOutputRel(std::string_view sourcePath, std::string_view size,
                             const std::optional<std::string>& language) {
    std::string key = std::string(sourcePath) + "|" + std::string(size);
    if (language) key += "|" + *language;
    return "transcribe/" + shortHash(key) + ".json";
}

std::string canonicalTranscriptRel(std::string_view canonicalRef, std::string_view size,
                                   const std::optional<std::string>& language) {
    std::string key = std::string(canonicalRef) + "|" + std::string(size);
    if (language) key += "|" + *language;
    return "transcripts/" + shortHash(key) + ".json";
}

std::vector<std::pair<std::string, std::int64_t>> clipWordFrames(
    const std::vector<TranscriptWord>& words, const Clip& clip, double fps) {
    const auto number = [&clip](const char* key) -> std::optional<double> {
        const Json* value = clip.find(key);
        if (!value || !value->is_number()) return std::nullopt;
        return value->get<double>();
    };
    const double sourceIn = number("source_in").value_or(0);
    std::optional<double> out = number("source_out");
    const double sourceOut =
        out && std::isfinite(*out) ? *out : std::numeric_limits<double>::infinity();
    const double rawSpeed = number("speed").value_or(1);
    const double speed = rawSpeed > 0 && std::isfinite(rawSpeed) ? rawSpeed : 1;
    const double timelineIn = clip.timelineIn().value_or(0);
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (const TranscriptWord& word : words) {
        const double sourceFrame = word.startSeconds * fps;
        if (!std::isfinite(sourceFrame) || sourceFrame < sourceIn || sourceFrame >= sourceOut)
            continue;
        rows.emplace_back(word.word, roundToInt(timelineIn + (sourceFrame - sourceIn) / speed));
    }
    return rows;
}

}  // namespace reelmint
