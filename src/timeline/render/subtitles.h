// SRT and WebVTT files read into timed cues. Subtitle text is someone else's file: markup
// is stripped here, and the caption writer escapes whatever is left.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

// One cue in source seconds; `text` may hold line breaks (LF).
struct SubtitleCue {
    std::string text;
    double start = 0;
    double end = 0;
    friend bool operator==(const SubtitleCue&, const SubtitleCue&) = default;
};

enum class SubtitleFormat { Srt, Vtt };

// An unreadable subtitle file; what() is the message shown to the user.
class SubtitleParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Srt for a name ending in ".srt", Vtt for ".vtt" or ".webvtt" (any case, trailing blanks
// ignored), else nullopt.
std::optional<SubtitleFormat> subtitleFormat(std::string_view nameOrPath);

// The cues of a file's bytes, sorted by start (ties in file order). Bytes that are not UTF-8
// become U+FFFD. Throws SubtitleParseError.
std::vector<SubtitleCue> parseSubtitles(std::string_view raw, SubtitleFormat format);

}  // namespace reelmint
