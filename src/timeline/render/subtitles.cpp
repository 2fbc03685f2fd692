#include "timeline/render/subtitles.h"

#include <algorithm>
#include <cstddef>

#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// Every scanner here is a single forward pass: subtitle files are outside input, and a
// backtracking pattern over a 64 MiB line of unclosed tags would never finish.

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digitRun(std::string_view s, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < s.size() && isDigit(s[pos + n])) ++n;
    return n;
}

int digitsValue(std::string_view s, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t k = 0; k < count; ++k) value = value * 10 + (s[pos + k] - '0');
    return value;
}

std::size_t skipSpace(std::string_view s, std::size_t pos) {
    return s.size() - jsTrimStart(s.substr(pos)).size();
}

struct TimeMatch {
    double seconds = 0;
    std::size_t end = 0;
};

// [h{1,3}:]m{1,2}:s{1,2}[.,]f{1,3} at `pos`; "12:34.5" is minutes and seconds. The two
// forms never both fit at one place (one wants ":" where the other wants "." or ","), and
// every run of digits is followed by a separator, so a greedy read decides each part.
std::optional<TimeMatch> matchTime(std::string_view s, std::size_t pos) {
    auto group = [&s](std::size_t& p, std::size_t maxDigits, std::string_view separators,
                      int& value) {
        const std::size_t n = digitRun(s, p);
        if (n < 1 || n > maxDigits || p + n >= s.size()) return false;
        if (separators.find(s[p + n]) == std::string_view::npos) return false;
        value = digitsValue(s, p, n);
        p += n + 1;
        return true;
    };
    for (const bool withHours : {true, false}) {
        std::size_t p = pos;
        int hours = 0, minutes = 0, seconds = 0;
        if (withHours && !group(p, 3, ":", hours)) continue;
        if (!group(p, 2, ":", minutes) || !group(p, 2, ".,", seconds)) continue;
        const std::size_t n = std::min<std::size_t>(digitRun(s, p), 3);
        if (n == 0) continue;
        int millis = digitsValue(s, p, n);
        for (std::size_t k = n; k < 3; ++k) millis *= 10;
        return TimeMatch{hours * 3600.0 + minutes * 60.0 + seconds + millis / 1000.0, p + n};
    }
    return std::nullopt;
}

struct Timing {
    double start = 0;
    double end = 0;
};

// Blanks, a time, blanks, "-->", blanks, a time, then anything (cue settings).
std::optional<Timing> matchTiming(std::string_view line) {
    const auto start = matchTime(line, skipSpace(line, 0));
    if (!start) return std::nullopt;
    const std::size_t arrow = skipSpace(line, start->end);
    if (line.substr(arrow, 3) != "-->") return std::nullopt;
    const auto end = matchTime(line, skipSpace(line, arrow + 3));
    if (!end) return std::nullopt;
    return Timing{start->seconds, end->seconds};
}

bool isBlank(std::string_view line) {
    return jsTrimStart(line).empty();
}

bool startsWithWord(std::string_view text, std::string_view word) {
    if (!text.starts_with(word)) return false;
    if (text.size() == word.size()) return true;
    const char next = text[word.size()];
    return !isAsciiAlnum(next) && next != '_';
}

// WebVTT blocks that carry no cue: the header and NOTE, STYLE and REGION blocks.
bool startsVttSkipBlock(std::string_view line) {
    const std::string_view text = jsTrimStart(line);
    return startsWithWord(text, "NOTE") || startsWithWord(text, "STYLE") ||
           startsWithWord(text, "REGION") || text.starts_with("WEBVTT");
}

bool isHighByte(char c) {
    return (static_cast<unsigned char>(c) & 0x80) != 0;
}

// The bytes as UTF-8 text without a byte-order mark, with LF line ends: `raw` itself when it
// already is, else `storage` filled. ASCII is copied in runs and only the bytes between
// runs are repaired: a UTF-8 sequence never holds an ASCII byte, so each piece comes out as
// it would within the whole text.
std::string_view normalizeText(std::string_view raw, std::string& storage) {
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    const auto plain =
        std::find_if(raw.begin(), raw.end(), [](char c) { return c == '\r' || isHighByte(c); });
    if (plain == raw.end()) return raw;
    std::string& out = storage;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] == '\r') {
            out += '\n';
            i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        std::size_t end = i + 1;
        if (isHighByte(raw[i])) {
            while (end < raw.size() && isHighByte(raw[end])) ++end;
            out += toValidUtf8(raw.substr(i, end - i));
        } else {
            while (end < raw.size() && !isHighByte(raw[end]) && raw[end] != '\r') ++end;
            out.append(raw.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

// Walks the lines of a text one at a time; a file of 64 MiB of line breaks must not become
// a list of 64 million lines.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) { locate(); }

    bool done() const { return start_ > text_.size(); }
    std::string_view line() const { return text_.substr(start_, end_ - start_); }
    std::size_t number() const { return number_; }  // 1-based
    const char* begin() const { return text_.data() + start_; }
    const char* end() const { return text_.data() + end_; }

    void next() {
        start_ = end_ + 1;
        ++number_;
        locate();
    }

    // The line after this one, or nullopt at the last line.
    std::optional<std::string_view> following() const {
        if (end_ >= text_.size()) return std::nullopt;
        LineCursor after = *this;
        after.next();
        return after.line();
    }

private:
    void locate() {
        if (done()) return;
        const std::size_t lf = text_.find('\n', start_);
        end_ = lf == std::string_view::npos ? text_.size() : lf;
    }

    std::string_view text_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::size_t number_ = 1;
};

// Removes every "{\...}" override block; nullopt when there is none. Once an opener has no
// closing brace after it, no later opener has one either.
std::optional<std::string> removeOverrideBlocks(std::string_view s) {
    std::string out;
    std::size_t copied = 0;
    while (true) {
        const std::size_t open = s.find("{\\", copied);
        if (open == std::string_view::npos) break;
        const std::size_t close = s.find('}', open + 2);
        if (close == std::string_view::npos) break;
        out.append(s.substr(copied, open - copied));
        copied = close + 1;
    }
    if (copied == 0) return std::nullopt;
    out.append(s.substr(copied));
    return out;
}

// Removes every markup tag: "<", an optional "/", a letter, anything up to ">"; nullopt when
// there is none. "5 < 6" is not a tag. Once a tag has no ">" after it, no later one has
// either.
std::optional<std::string> removeMarkupTags(std::string_view s) {
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t lt = s.find('<', from);
        if (lt == std::string_view::npos) break;
        std::size_t letter = lt + 1;
        if (letter < s.size() && s[letter] == '/' && letter + 1 < s.size() &&
            isAsciiAlpha(s[letter + 1]))
            ++letter;
        if (letter >= s.size() || !isAsciiAlpha(s[letter])) {
            from = lt + 1;
            continue;
        }
        const std::size_t gt = s.find('>', letter + 1);
        if (gt == std::string_view::npos) break;
        out.append(s.substr(copied, lt - copied));
        copied = from = gt + 1;
    }
    if (copied == 0) return std::nullopt;
    out.append(s.substr(copied));
    return out;
}

// A cue's text lines (LF-joined) as plain text: markup gone, each line trimmed, empty lines
// dropped.
std::string cleanCueText(std::string_view joined) {
    const std::optional<std::string> unblocked = removeOverrideBlocks(joined);
    const std::string_view withoutBlocks = unblocked ? std::string_view(*unblocked) : joined;
    const std::optional<std::string> untagged = removeMarkupTags(withoutBlocks);
    const std::string_view text = untagged ? std::string_view(*untagged) : withoutBlocks;
    std::string out;
    for (LineCursor lines(text); !lines.done(); lines.next()) {
        const std::string_view trimmed = jsTrim(lines.line());
        if (trimmed.empty()) continue;
        if (!out.empty()) out += '\n';
        out.append(trimmed);
    }
    return out;
}

}  // namespace

std::optional<SubtitleFormat> subtitleFormat(std::string_view nameOrPath) {
    const std::string name = asciiLower(jsTrimEnd(nameOrPath));
    if (name.ends_with(".srt")) return SubtitleFormat::Srt;
    if (name.ends_with(".vtt") || name.ends_with(".webvtt")) return SubtitleFormat::Vtt;
    return std::nullopt;
}

std::vector<SubtitleCue> parseSubtitles(std::string_view raw, SubtitleFormat format) {
    std::string storage;
    const std::string_view text = normalizeText(raw, storage);
    const bool vtt = format == SubtitleFormat::Vtt;
    if (vtt && !jsTrimStart(text).starts_with("WEBVTT"))
        throw SubtitleParseError("not a WebVTT file — the WEBVTT header is missing");

    std::vector<SubtitleCue> cues;
    LineCursor lines(text);
    while (!lines.done()) {
        if (isBlank(lines.line())) {
            lines.next();
            continue;
        }
        if (vtt && startsVttSkipBlock(lines.line())) {
            while (!lines.done() && !isBlank(lines.line())) lines.next();
            continue;
        }
        const std::size_t firstLine = lines.number();
        std::optional<Timing> timing = matchTiming(lines.line());
        if (!timing) {
            if (const auto following = lines.following()) timing = matchTiming(*following);
            if (!timing)
                throw SubtitleParseError("malformed cue timing at line " +
                                         std::to_string(firstLine));
            lines.next();
        }
        lines.next();
        // The text lines are contiguous in `text`: joined with LF, they are that stretch.
        const char* from = lines.done() ? nullptr : lines.begin();
        const char* to = from;
        for (; !lines.done() && !isBlank(lines.line()); lines.next()) to = lines.end();
        std::string cueText =
            cleanCueText(std::string_view(from, static_cast<std::size_t>(to - from)));
        if (cueText.empty()) continue;
        if (!(timing->end > timing->start))
            throw SubtitleParseError(
                "cue at line " + std::to_string(firstLine) + " ends at or before it starts (" +
                formatNumber(timing->start) + "s -> " + formatNumber(timing->end) + "s)");
        cues.push_back({std::move(cueText), timing->start, timing->end});
    }
    if (cues.empty()) throw SubtitleParseError("the file contains no captions");
    std::stable_sort(cues.begin(), cues.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
    return cues;
}

}  // namespace reelmint
