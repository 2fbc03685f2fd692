// The resolved look of a caption's parts, as the render plan hands it to both backends.
#pragma once

#include <optional>
#include <string>

namespace reelmint {

enum class TextAlign { Left, Center, Right };

struct TextOutline {
    double widthPx = 0;
    std::string color;
};

struct TextShadow {
    double depthPx = 0;
    std::string color;
};

// Never together with an outline.
struct TextBox {
    std::string color;
    double opacity = 1;  // 0..1
    double paddingPx = 0;
};

enum class EntranceKind { Pop, SlideUp, SlideLeft };

struct EntranceMotion {
    EntranceKind kind = EntranceKind::Pop;
    double ms = 0;
};

// How hero words or runs are marked.
enum class EmphasisKind { Pop, Color, Highlight, BoxInvert };

struct EmphasisSpec {
    EmphasisKind kind = EmphasisKind::Pop;
    std::string color;  // may be empty
    double scalePct = 120;
};

// One word of a karaoke build and how long its highlight takes, in centiseconds.
struct KaraokeWord {
    std::string word;
    double durCs = 0;
};

// One styled run of a multi-run caption, its full style after inheritance.
struct ResolvedRun {
    std::string text;
    std::string font;
    double sizePx = 0;
    std::string color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<double> weight;
    std::optional<TextOutline> outline;
    bool emphasis = false;  // a hero run
};

}  // namespace reelmint
