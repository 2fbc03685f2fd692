#include "timeline/render/captions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// A cap as a count, or "no cap" for absent, NaN and values of zero or below.
double capOf(const std::optional<double>& value) {
    if (!value || !(*value > 0)) return std::numeric_limits<double>::infinity();
    return std::floor(*value);
}

// ".", "!", "?" or "…" at the end, optionally followed by one closing quote or bracket.
bool endsSentence(std::string_view text) {
    if (!text.empty()) {
        const char last = text.back();
        if (last == '"' || last == '\'' || last == ')' || last == ']') text.remove_suffix(1);
    }
    if (text.ends_with("\xE2\x80\xA6")) return true;  // U+2026
    return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

}  // namespace

std::vector<CaptionPhrase> chunkWords(const std::vector<CaptionWord>& words,
                                      const ChunkOptions& options) {
    const double maxWords = capOf(options.maxWords);
    const double maxCharacters = capOf(options.maxCharacters);
    std::vector<CaptionPhrase> phrases;
    CaptionPhrase run;
    std::size_t runUnits = 0;
    auto close = [&] {
        if (run.words.empty()) return;
        run.start = run.words.front().start;
        run.end = run.words.back().end;
        phrases.push_back(std::move(run));
        run = CaptionPhrase{};
        runUnits = 0;
    };
    for (const CaptionWord& word : words) {
        const std::size_t units = utf16Length(word.text);
        if (!run.words.empty()) {
            const double width = static_cast<double>(runUnits + 1 + units);
            if (static_cast<double>(run.words.size() + 1) > maxWords || width > maxCharacters)
                close();
        }
        if (!run.words.empty()) {
            run.text += ' ';
            ++runUnits;
        }
        run.text += word.text;
        runUnits += units;
        run.words.push_back(word);
        if (endsSentence(word.text)) close();
    }
    close();
    return phrases;
}

std::vector<CaptionSpan> fitSpans(const std::vector<CaptionSpan>& spans,
                                  const FitOptions& options) {
    const double gap = std::max(0.0, std::floor(options.maxGapFrames));
    const double limit = options.limit;
    std::vector<CaptionSpan> kept;
    for (const CaptionSpan& span : spans) {
        double in = jsRound(span.in);
        double out = jsRound(span.out);
        // A span without a place on the timeline cannot be repaired.
        if (!std::isfinite(in) || !std::isfinite(out)) continue;
        if (out <= in) out = in + 1;
        // The caption already on screen gives way; spoken words are never moved. In
        // timeline order this cuts at most one span; the loop keeps the result free of
        // overlaps even when a caller's order is off.
        bool cut = false;
        while (!kept.empty() && in < kept.back().out) {
            cut = true;
            kept.back().out = in;
            if (kept.back().out > kept.back().in) break;
            kept.pop_back();
        }
        if (!cut && !kept.empty() && in - kept.back().out <= gap) kept.back().out = in;
        if (in >= limit) continue;
        out = std::min(out, limit);
        if (out <= in) continue;
        kept.push_back({in, out});
    }
    if (gap > 0 && !kept.empty()) kept.back().out = std::min(kept.back().out + gap, limit);
    return kept;
}

std::string applyCase(std::string_view text, std::string_view mode) {
    if (mode == "upper") return toUpper(text);
    if (mode == "lower") return toLower(text);
    return std::string(text);
}

}  // namespace reelmint
