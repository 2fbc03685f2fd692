// Spoken words grouped into caption-sized phrases, and a run of caption spans made
// placeable on one track. Pure: no files, no processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

// One spoken word; times in source seconds.
struct CaptionWord {
    std::string text;
    double start = 0;
    double end = 0;
};

// Words joined by single spaces, from the first word's start to the last word's end.
struct CaptionPhrase {
    std::string text;
    double start = 0;
    double end = 0;
    std::vector<CaptionWord> words;
};

// Caps per phrase. Absent, zero, negative or NaN means no cap; other values are floored.
// Characters are UTF-16 code units, spaces included.
struct ChunkOptions {
    std::optional<double> maxWords;
    std::optional<double> maxCharacters;
};

// A caption's span in project frames.
struct CaptionSpan {
    double in = 0;
    double out = 0;
    friend bool operator==(const CaptionSpan&, const CaptionSpan&) = default;
};

// maxGapFrames: the longest silence closed by holding the earlier caption (and how long the
// last caption is held); limit: the frame no caption may pass.
struct FitOptions {
    double maxGapFrames = 0;
    double limit = 0;
};

// Every word survives, in order: a run is closed before a word that would pass a cap (so a
// word longer than the character cap stands alone) and after a word that ends a sentence.
std::vector<CaptionPhrase> chunkWords(const std::vector<CaptionWord>& words,
                                      const ChunkOptions& options = {});

// Spans in timeline order made whole, at least one frame long, non-overlapping and inside
// `limit`: a caption still on screen is cut where the next one starts (spoken words never
// move), short silences are bridged, and the last caption is held by the gap.
std::vector<CaptionSpan> fitSpans(const std::vector<CaptionSpan>& spans, const FitOptions& options);

// "upper" or "lower" changes the case (Unicode-aware); any other mode keeps the text.
std::string applyCase(std::string_view text, std::string_view mode);

}  // namespace reelmint
