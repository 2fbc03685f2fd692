// The one resolved look of a timeline that the exporter and the preview both draw from:
// which clips play and in which order, each clip's incoming transition and on-canvas
// window, every caption's complete style, and the closed media choices (fit, blend, crop,
// flip). Deciding these once keeps the two backends from reading a look two ways.
//
// resolveRenderPlan is pure and keeps no state, so the preview's thread and the main
// thread may call it at once. Every time in the plan is in seconds.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/plan/text_look.h"

namespace reelmint {

inline constexpr std::array<std::string_view, 2> FIT_KINDS{"contain", "cover"};
inline constexpr std::array<std::string_view, 5> BLEND_KINDS{"normal", "multiply", "screen",
                                                             "overlay", "add"};

// A next clip starting within this many seconds of a clip's end counts as touching it.
inline constexpr double HOLD_TOLERANCE_SEC = 1e-4;

// "cover" for a `fit` of "cover"; every other value is "contain".
std::string_view resolveFit(const Json& fit);

struct ResolvedTransition {
    std::string_view kind;  // one of TRANSITION_KINDS
    double durSec = 0;
    std::optional<std::string> expr;  // a custom transition's expression, carried through
};

struct VisibilityWindow {
    double inSec = 0;
    double outSec = 0;
    // How long the clip stays past outSec so that the next clip's centred incoming
    // transition has it underneath.
    double holdSec = 0;
};

// One chunk of a phrase-chunks caption, shown alone; times relative to the clip start and
// within the clip.
struct PhraseChunk {
    std::string text;
    double relInSec = 0;
    double relOutSec = 0;
    bool emphasis = false;
};

// A caption's resolved style and the box it is laid out in; each backend wraps the text in
// its own glyph metrics.
struct ResolvedText {
    std::string text;       // case transform applied
    std::string_view font;  // one of BUNDLED_FONTS
    double sizePx = 0;      // whole pixels
    std::string color;      // CSS colour as authored
    TextAlign align = TextAlign::Center;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<double> weight;  // 100..900; overrides `bold` when set
    double spacingPx = 0;
    double fadeInMs = 0;
    double fadeOutMs = 0;
    std::optional<EntranceMotion> entranceMotion;
    std::optional<TextOutline> outline;  // never together with a box
    std::optional<TextShadow> shadow;
    std::optional<TextBox> box;
    double cxPx = 0;
    double cyPx = 0;
    double wPx = 0;  // wrapping width
    double hPx = 0;  // box height: the canvas height
    std::optional<std::vector<PhraseChunk>> chunks;
    std::optional<EmphasisSpec> emphasis;
    std::optional<std::vector<KaraokeWord>> karaoke;
    bool karaokeReveal = false;  // unsung words hidden rather than dimmed
    std::optional<std::vector<ResolvedRun>> runs;
    std::string rawAss;
};

struct CropEdges {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
};

struct FlipAxes {
    bool h = false;
    bool v = false;
};

// The closed composite choices, and the clip's own grade, effects, glow and curves, which
// point into the clip's JSON (null when absent) and live as long as the plan clip.
struct MediaLook {
    std::string_view fit;    // one of FIT_KINDS
    std::string_view blend;  // one of BLEND_KINDS
    CropEdges crop;
    FlipAxes flip;
    const Json* color = nullptr;
    const Json* effects = nullptr;
    const Json* glow = nullptr;
    const Json* opacity = nullptr;  // sampled at (time - visibility.inSec)
    const Json* rotate = nullptr;
};

// One playing clip. The backends read what the plan does not resolve (transform, audio,
// fades) from clipRef.
struct PlanClip {
    std::string kind;  // "video" when absent
    ClipPtr clipRef;   // the seconds-view clip
    double trackZ = 0;
    std::string srcTrackId;
    // The clip's id, or "@<index in the track's whole clip list>" for a clip without one;
    // the preview keys on srcTrackId + "#" + srcClipId.
    std::string srcClipId;
    std::optional<ResolvedTransition> transition;
    VisibilityWindow visibility;
    std::optional<ResolvedText> text;  // text clips only
    MediaLook media;
};

struct PlanCanvas {
    int w = 0;
    int h = 0;
    double fps = 0;  // exactly the canvas rate, never truncated
};

struct SecondsRenderPlan {
    PlanCanvas canvas;
    // The largest out point of any clip on any track, playing or not; 0 for none.
    double durationSec = 0;
    std::vector<PlanClip> clips;  // in drawing order, then the audio of non-drawing tracks
    TimelinePtr timeline;         // the seconds view the clips point into
};

// The plan of `secondsView` (a timeline already in seconds, as toSecondsView makes it).
// Never throws: a malformed field falls back to its neutral value.
SecondsRenderPlan resolveRenderPlan(const TimelinePtr& secondsView);

}  // namespace reelmint
