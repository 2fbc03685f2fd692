/*
 * Turns a timeline into the complete ffmpeg argument list for an export, along with the subtitle
 * files, fonts, stills and warnings that go with it. The timeline is resolved to a plan in
 * seconds, then a graph builder walks the plan's clips from bottom to top and adds filter chains,
 * each taking the label of the composite so far and leaving a new one. Text clips are gathered
 * into bands and burnt in just before the next video above them, so stacking order holds. Audio
 * chains are built on the side and mixed at the end. Delivery scaling, branding and encoder
 * options follow, and input order must match the indices already written into the chains.
 */
#include "timeline/render/render_command.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "timeline/edit/media_kind.h"
#include "timeline/model/animation.h"
#include "timeline/model/time_units.h"
#include "timeline/plan/render_plan.h"
#include "timeline/render/ass_writer.h"
#include "timeline/render/audio_filters.h"
#include "timeline/render/branding.h"
#include "timeline/render/color_filters.h"
#include "timeline/render/effect_filters.h"
#include "timeline/render/filter_values.h"
#include "timeline/render/video_yuv.h"

namespace reelmint {

namespace {

// A null value with static lifetime, so the lookups below can return a reference even when nothing
// was found.
const Json NO_VALUE;

// Every side given to scale, crop or pad is even and at least 2: the composite is 4:2:0.
int evenSide(double n) {
    // 405.4 gives 202.7, rounded to 203, so 406; zero and negative sizes give 2.
    return static_cast<int>(std::max(2.0, jsRound(n / 2) * 2));
}

// The result refers into `object` and lives as long as it does. A parent that is not an object
// yields NO_VALUE, so nested lookups such as transform, position, x need no checks in between.
const Json& member(const Json& object, std::string_view key) {
    if (!object.is_object()) return NO_VALUE;
    const auto it = object.find(key);
    return it == object.end() ? NO_VALUE : *it;
}

// Bridges lookups that return a pointer to helpers that take a reference; null becomes NO_VALUE.
const Json& orNone(const Json* value) {
    return value == nullptr ? NO_VALUE : *value;
}

// None, rather than 0, for a missing or non-finite value, so each caller picks its own default: 0
// for a source in, 1 for a speed.
std::optional<double> numberOf(const Json& value) {
    if (!isNum(value)) return std::nullopt;
    const double x = value.get<double>();
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

// `enable` windows close half a frame early and open half a frame early: a six-decimal
// bound can round onto the wrong side of a frame's own time.
std::string window(double from, double to, double halfFrame) {
    // `between` includes both ends, so the shift also makes the end exclusive. At 30 fps a window
    // from 1 to 2 becomes 0.983333 to 1.983333: the frame at 1.0 shows and the frame at 2.0 does
    // not.
    return "between(t," + detail::fixed6(from - halfFrame) + "," + detail::fixed6(to - halfFrame) +
           ")";
}

// A timestamp offset that lands on the intended frame; a six-decimal offset divided by
// the time base truncates to the frame before.
std::string ptsOffset(double seconds) {
    // With a time base of 1/30, a third of a second is written 0.333333, which is 9.99999 ticks;
    // rounding makes it 10 where truncation would give 9.
    return "round(" + detail::fixed6(seconds) + "/TB)";
}

// A bare name such as "ov3"; callers add the square brackets where the graph needs them.
std::string label(std::string_view prefix, std::size_t i) {
    return std::string(prefix) + std::to_string(i);
}

// The composite's own size, rate and length, before any delivery scaling or change of frame rate.
// `fps` must stay at least 1 because times are divided by it.
struct Output {
    int cw = 2;
    int ch = 2;
    int fps = 1;
    double duration = 0;
    std::string size() const { return std::to_string(cw) + "x" + std::to_string(ch); }
    double halfFrame() const { return 0.5 / fps; }
};

// The clip's box on the canvas and how the overlay places it.
struct Placement {
    // Top-left corner, used by the overlay when `centre` is false.
    int x = 0;
    int y = 0;
    // The fixed box in pixels, both sides even; ignored by the scale stage when the size is
    // keyframed.
    int w = 0;
    int h = 0;
    // Set when position or size is animated; the overlay then works from the centre, because a
    // changing size would move a fixed corner.
    bool centre = false;
    std::string cx;  // centre expressions (centre mode)
    std::string cy;
    // Set together with `sizeH` even if one axis is animated, so testing this one is enough.
    std::optional<std::string> sizeW;  // keyframed size expressions, in pixels
    std::optional<std::string> sizeH;
};

// Without any transform the clip fills the canvas. Otherwise positions are fractions of the canvas
// for the clip's centre and scales are fractions of its sides. On 1920x1080, scale 0.5 at (0.75,
// 0.5) gives a 960x540 box with x = 1440 - 480 = 960 and y = 540 - 270 = 270.
Placement placementOf(const Clip& clip, const Output& out, double tin, double speed) {
    Placement p;
    p.w = out.cw;
    p.h = out.ch;
    const Json& transform = orNone(clip.find("transform"));
    const Json& position = member(transform, "position");
    const Json& px = member(position, "x");
    const Json& py = member(position, "y");
    const Json& scale = member(transform, "scale");
    // A scale for one axis wins over the common `scale`, so a clip may set one axis and inherit
    // the other.
    const Json& scaleX =
        hasVal(member(transform, "scale_x")) ? member(transform, "scale_x") : scale;
    const Json& scaleY =
        hasVal(member(transform, "scale_y")) ? member(transform, "scale_y") : scale;
    // An empty position object counts as a transform too, but the defaults of 0.5 and 1 lead back
    // to the full canvas.
    const bool hasTransform = position.is_object() || hasVal(member(transform, "scale")) ||
                              hasVal(member(transform, "scale_x")) ||
                              hasVal(member(transform, "scale_y"));
    if (!hasTransform) return p;
    // Sampled at time 0, which gives the box when only the position moves.
    const double sx = sampleAnim(scaleX, 0, 1);
    const double sy = sampleAnim(scaleY, 0, 1);
    p.w = evenSide(sx * out.cw);
    p.h = evenSide(sy * out.ch);
    p.x = static_cast<int>(jsRound(sampleAnim(px, 0, 0.5) * out.cw - p.w / 2.0));
    p.y = static_cast<int>(jsRound(sampleAnim(py, 0, 0.5) * out.ch - p.h / 2.0));
    const bool sizeKeyed = isAnimated(scaleX) || isAnimated(scaleY);
    // A keyed size forces centre mode even for a still position, so the clip grows and shrinks
    // around its centre.
    p.centre = isAnimated(px) || isAnimated(py) || sizeKeyed;
    if (!p.centre) return p;
    // A fixed axis is written as a number and a moving one as a curve. The overlay runs on
    // timeline time, so the curve's origin is `tin`.
    const auto centre = [&](const Json& value, int side) {
        if (!isAnimated(value)) return detail::fixed6(sampleAnim(value, 0, 0.5) * side);
        return "(" + compileAnim(value, "t", tin, 0.5) + ")*" + std::to_string(side);
    };
    p.cx = centre(px, out.cw);
    p.cy = centre(py, out.ch);
    if (sizeKeyed) {
        // The scale stage runs on source time, before the clip is retimed onto the
        // timeline: curve time is source time over the speed.
        const std::string time =
            std::abs(speed - 1) < 1e-6 ? std::string("t") : "(t/" + detail::fixed6(speed) + ")";
        // At speed 2 the time reads "(t/2.000000)": source second 4 is read from the curve at
        // second 2. The pixel result is made even later, inside the scale filter.
        const auto size = [&](const Json& value, int side) {
            return "(" + compileAnim(value, time, 0, 1) + ")*" + std::to_string(side);
        };
        p.sizeW = size(scaleX, out.cw);
        p.sizeH = size(scaleY, out.ch);
    }
    return p;
}

// Luma and chroma are passed through and the expression computes just the alpha plane, so the
// input must already have one. The single quotes keep the commas in the expression from ending the
// filter.
std::string geqAlpha(const std::string& alpha) {
    return "geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='" + alpha + "'";
}

// Outside the window the filter passes frames through unchanged. The quotes are needed because the
// condition contains commas.
std::string withEnable(std::string filter, const std::string& when) {
    return filter + ":enable='" + when + "'";
}

// A fade filter ramps from the first frame at or after its start, so it equals the
// per-pixel ramp only when the ramp starts and lasts whole frames (and does not start
// before 0, which it refuses).
bool onFrame(double seconds, int fps) {
    // At 30 fps, 0.5 s is 15 frames and passes; 0.51 s is 15.3 frames and does not. The tolerance
    // absorbs floating-point error in the product.
    const double frames = seconds * fps;
    return seconds >= 0 && std::abs(frames - jsRound(frames)) < 1e-6;
}

// A fade of the alpha plane from `start` over `length`, as the per-frame fade filter when
// it gives the same alpha, else per pixel and gated to the ramp (also where the clip's size
// changes per frame, which the fade filter refuses).
std::string alphaRamp(bool in, double start, double length, int fps, bool cheap) {
    // `cheap` is the caller's word that the frame size is constant; start and length must also
    // fall on frames.
    if (cheap && onFrame(start, fps) && onFrame(length, fps))
        return std::string("fade=t=") + (in ? "in" : "out") + ":st=" + detail::fixed6(start) +
               ":d=" + detail::fixed6(length) + ":alpha=1";
    // The incoming ramp rises from `start`, the outgoing one falls to 0 at `start + length`. With
    // start 2 and length 1, at 2.25 they give 0.25 and 0.75. The length is a divisor and must be
    // above 0.
    const std::string ramp =
        in ? "clip((T-" + detail::fixed6(start) + ")/" + detail::fixed6(length) + ",0,1)"
           : "clip((" + detail::fixed6(start + length) + "-T)/" + detail::fixed6(length) + ",0,1)";
    // Multiplying by the alpha already there keeps transparent padding and earlier opacity intact.
    // An incoming ramp can be switched off at its end, where its factor is 1, while an outgoing
    // one stays on so the clip remains invisible afterwards.
    return withEnable(
        geqAlpha("alpha(X,Y)*(" + ramp + ")"),
        in ? "between(t," + detail::fixed6(start) + "," + detail::fixed6(start + length) + ")"
           : "gte(t," + detail::fixed6(start) + ")");
}

// The incoming transition's alpha. Crossfades and dips are plain ramps; wipes and the whip
// need the per-pixel form, gated to the transition.
std::string transitionAlpha(const ResolvedTransition& t, double tin, int fps, bool sizeKeyed) {
    // The transition is centred on the cut: it runs from `tin - lead` to `tin + lead`, and the
    // clip's frames were extended by `lead` at the front to cover the first half.
    const double d = t.durSec;
    const double lead = d / 2;
    const std::string_view kind = t.kind;
    // A dip reveals the clip in the second half; the flat colour drawn by addVideo fills the
    // first. With a cut at 5 s and a length of 1 s, the colour rises from 4.5 to 5 and the clip
    // from 5 to 5.5.
    if (kind == "dip-to-black" || kind == "dip-to-white")
        return alphaRamp(true, tin, lead, fps, !sizeKeyed);
    // A crossfade ramps over the whole length, 4.5 to 5.5 in the same example, because the layers
    // below remain visible under it.
    if (kind == "crossfade" || kind == "custom")
        return alphaRamp(true, tin - lead, d, fps, !sizeKeyed);
    // Progress from 0 to 1 across the transition, shared by the wipes and the soft sweep.
    const std::string p =
        "clip((T-" + detail::fixed6(tin - lead) + ")/" + detail::fixed6(d) + ",0,1)";
    std::string a;
    if (kind == "wipe-l") {
        // The visible part grows from the left edge: at progress 0.25 the left quarter shows. X
        // and W are those of the clip's own box, not of the canvas.
        a = "alpha(X,Y)*lt(X,W*" + p + ")";
    } else if (kind == "wipe-r") {
        // The mirror image: the visible part grows from the right edge.
        a = "alpha(X,Y)*gt(X,W*(1-" + p + "))";
    } else {
        // Any other kind sweeps from the left with a soft edge 0.12 of the width wide, smoothed by
        // s*s*(3-2s). At progress 0.5, a pixel at 0.5 is fully visible, one at 0.56 has s = 0.5
        // and half alpha, and one at 0.62 is hidden. Adding 0.12 makes the right edge complete
        // when progress reaches 1.
        const std::string s = "clip((" + p + "-X/W+0.12)/0.12,0,1)";
        a = "alpha(X,Y)*(" + s + ")*(" + s + ")*(3-2*(" + s + "))";
    }
    return withEnable(geqAlpha(a), "between(t," + detail::fixed6(tin - lead) + "," +
                                       detail::fixed6(tin + lead) + ")");
}

// Fades in seconds. Two ramps multiply, which equals the lesser ramp only while they do
// not overlap; overlapping ramps, and clips whose size changes per frame, take the
// per-pixel minimum.
std::vector<std::string> fadeAlpha(double tin, double tout, double in, double out, int fps,
                                   bool sizeKeyed) {
    // A 2 s clip with fades of 1.5 s and 1 s overlaps. At 1.25 s the ramps are 0.833 and 0.75: the
    // minimum is 0.75, while a product would darken it to 0.625.
    if (in > 0 && out > 0 && (sizeKeyed || in + out > tout - tin)) {
        return {geqAlpha("alpha(X,Y)*(min(clip((T-" + detail::fixed6(tin) + ")/" +
                         detail::fixed6(in) + ",0,1),clip((" + detail::fixed6(tout) + "-T)/" +
                         detail::fixed6(out) + ",0,1)))")};
    }
    std::vector<std::string> filters;
    if (in > 0) filters.push_back(alphaRamp(true, tin, in, fps, !sizeKeyed));
    // Starts so that it reaches 0 exactly at `tout`; frames held after that stay transparent.
    if (out > 0) filters.push_back(alphaRamp(false, tout - out, out, fps, !sizeKeyed));
    return filters;
}

// An empty list gives an empty string, which callers must handle where ffmpeg expects a filter.
// Empty parts at the front add no separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Exact match on the family name. The loop binds by reference so the returned pointer leads into
// the table and not to a loop copy; null means there is no bundled file for the family.
const std::string_view* fontFileOf(std::string_view family) {
    for (const auto& [name, file] : FONT_FILES)
        if (name == family) return &file;
    return nullptr;
}

// Copies the look and position shared by all lines of a text clip. Text, times, raw markup and
// karaoke words are left for captionLines to fill, so a new style field has to be added here to
// reach the subtitle writer.
CaptionSpec captionBase(const ResolvedText& text) {
    CaptionSpec request;
    request.font = std::string(text.font);
    request.sizePx = text.sizePx;
    request.color = text.color;
    request.align = text.align;
    request.bold = text.bold;
    request.italic = text.italic;
    request.underline = text.underline;
    request.strike = text.strike;
    request.weight = text.weight;
    request.spacingPx = text.spacingPx;
    request.fadeInMs = text.fadeInMs;
    request.fadeOutMs = text.fadeOutMs;
    request.entranceMotion = text.entranceMotion;
    request.karaokeReveal = text.karaokeReveal;
    if (text.runs) request.runs = *text.runs;
    request.emphasisSpec = text.emphasis;
    request.outline = text.outline;
    request.shadow = text.shadow;
    request.box = text.box;
    request.cxPx = text.cxPx;
    request.cyPx = text.cyPx;
    request.wPx = text.wPx;
    return request;
}

// The caption lines of one text clip on its window [inSec, outSec].
std::vector<CaptionSpec> captionLines(const ResolvedText& text, double inSec, double outSec) {
    // Phrase chunks give one line each; otherwise the clip gives a single line for its whole
    // window, with karaoke words or with its text and raw markup. An empty chunk list counts as no
    // chunks.
    std::vector<CaptionSpec> lines;
    if (text.chunks && !text.chunks->empty()) {
        for (const PhraseChunk& chunk : *text.chunks) {
            // A blank phrase is dropped, so it leaves a gap on screen and no empty box.
            if (jsTrim(chunk.text).empty()) continue;
            CaptionSpec line = captionBase(text);
            line.text = chunk.text;
            // Chunk times are relative to the clip: with the clip at 10 s, a chunk from 1.5 to 2
            // shows from 11.5 to 12.
            line.startSec = inSec + chunk.relInSec;
            line.endSec = inSec + chunk.relOutSec;
            // Needs both a marked chunk and a style on the clip. The changes go to this line's own
            // copy, so the neighbouring phrases keep the plain look.
            if (chunk.emphasis && text.emphasis) {
                const EmphasisSpec& e = *text.emphasis;
                // Built for every kind, used by the two box kinds. The last value scales with the
                // text: 50 px gives 6.
                const TextBox heroBox{e.color.empty() ? "#ffd400" : e.color, 1,
                                      jsRound(text.sizePx * 0.12)};
                switch (e.kind) {
                    case EmphasisKind::Pop:
                        line.scalePct = e.scalePct;
                        break;
                    case EmphasisKind::Color:
                        line.color = e.color.empty() ? text.color : e.color;
                        break;
                    case EmphasisKind::Highlight:
                        line.box = heroBox;
                        // The outline is removed because the box now separates the text from the
                        // picture.
                        line.outline.reset();
                        break;
                    case EmphasisKind::BoxInvert:
                        line.box = heroBox;
                        line.outline.reset();
                        // Black text on the coloured box, whatever colour the clip's text has.
                        line.color = "#000000";
                        break;
                }
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }
    CaptionSpec line = captionBase(text);
    line.startSec = inSec;
    line.endSec = outSec;
    // Karaoke takes precedence over raw markup, which is not passed on in this branch.
    if (text.karaoke) {
        line.karaoke = *text.karaoke;
        // Without an emphasis colour the highlight falls back to the text's own colour.
        line.highlightColor =
            text.emphasis && !text.emphasis->color.empty() ? text.emphasis->color : text.color;
        line.text = text.text;
    } else {
        line.text = text.text;
        line.rawAss = text.rawAss;
    }
    lines.push_back(std::move(line));
    return lines;
}

// A run of text clips with no video between them, burnt by one subtitle filter. `ord` is the
// stacking position of the first clip in the run.
struct Band {
    int ord = 0;
    std::vector<CaptionSpec> specs;
};

// Builds the composite one layer at a time. `last_` names the newest composite, and each step that
// draws reads it, writes a new label and stores that label back. The plan, output and result are
// held by reference and must outlive the builder. Call build() once, then read the chains, inputs
// and last label.
class GraphBuilder {
public:
    GraphBuilder(const SecondsRenderPlan& plan, const Output& out, RenderPlan& result)
        : plan_(plan), out_(out), result_(result) {
        // An opaque black canvas as long as the timeline, so gaps between clips show black and a
        // timeline without pictures still has a video stream.
        chains_.push_back("color=c=black:s=" + out.size() + ":r=" + std::to_string(out.fps) +
                          ":d=" + detail::fixed6(out.duration) + ",format=yuv420p," +
                          std::string(OUTPUT_COLOUR_TAGS) + "[base]");
    }

    // Walks the clips in plan order, later ones on top. For text, text, video, text the positions
    // are 0 to 3: the first two share band 0, which is burnt before the video at 2, and the last
    // text opens band 3 above it.
    void build() {
        int ord = 0;
        std::optional<Band> open;
        for (const PlanClip& clip : plan_.clips) {
            // Audio takes no stacking position and does not close an open band.
            if (clip.kind == "audio") {
                addAudio(*clip.clipRef, clip.visibility);
                continue;
            }
            if (clip.kind == "text") {
                if (!clip.text) continue;
                const ResolvedText& text = *clip.text;
                const bool chunked = text.chunks && !text.chunks->empty();
                // Empty text takes no position either. Chunked clips skip this test because
                // captionLines drops blank phrases itself.
                if (!chunked && jsTrim(text.text).empty() && jsTrim(text.rawAss).empty()) continue;
                if (!open) open = Band{ord, {}};
                for (CaptionSpec& line :
                     captionLines(text, clip.visibility.inSec, clip.visibility.outSec))
                    open->specs.push_back(std::move(line));
                if (const auto* file = fontFileOf(text.font)) addFont(*file);
                ++ord;
                continue;
            }
            // A video ends the band, so text that follows it goes into a new band above it.
            if (open) {
                pending_.push_back(std::move(*open));
                open.reset();
            }
            addVideo(clip, ord++);
        }
        if (open) pending_.push_back(std::move(*open));
        // Burns the bands that have no video above them.
        burnBands(INT32_MAX);
    }

    // Final once build() has returned; "base" when nothing was drawn.
    const std::string& last() const { return last_; }
    const std::vector<std::string>& audioChains() const { return audioChains_; }
    // Mutable, because buildRenderCommand appends the mix, scaling and branding to the same list.
    std::vector<std::string>& chains() { return chains_; }
    std::vector<std::vector<std::string>>& inputArgs() { return inputArgs_; }

    // Registers a clip input and returns its index.
    int addInput(const Clip& clip, const VisibilityWindow& visibility, bool image) {
        // The index returned is ffmpeg's own input number, since inputs are written to the command
        // in this list's order. Reordering or removing entries later would make chains read the
        // wrong media.
        const std::string& path = mediaPath(clip);
        const double tin = visibility.inSec;
        const double tout = visibility.outSec;
        std::vector<std::string> args;
        if (image) {
            // A repeated still has no end of its own, so its length is bounded by the visible
            // window.
            const double length = std::max(0.0, tout - tin);
            const std::string ext = finalExtension(path);
            if (ext == ".gif" || ext == ".avif") {
                // These demuxers refuse -loop; the stream is repeated instead.
                args = {"-stream_loop", "-1", "-t", detail::fixed6(length)};
            } else {
                // A still named like a sequence pattern ("a%d.png") is read as it is named.
                args = {
                    "-f", "image2",     "-pattern_type",          "none", "-loop",
                    "1",  "-framerate", std::to_string(out_.fps), "-t",   detail::fixed6(length)};
            }
            // Each still is listed once, while `clipInputs` below gets one entry per clip, repeats
            // included.
            if (std::find(result_.stillImages.begin(), result_.stillImages.end(), path) ==
                result_.stillImages.end())
                result_.stillImages.push_back(path);
        } else {
            // Both bounds are positions in the source, so "-ss 2 -to 5" reads three seconds.
            // Standing before -i, they apply to this input alone.
            const double si = numberOf(orNone(clip.find("source_in"))).value_or(0);
            args = {"-ss", detail::fixed6(si), "-to",
                    detail::fixed6(sourceOut(clip, si, tin, tout, speedOf(clip)))};
        }
        args.push_back("-i");
        // The prefix stops ffmpeg from taking a path with a colon in it for a protocol.
        args.push_back("file:" + path);
        inputArgs_.push_back(std::move(args));
        result_.clipInputs.push_back(path);
        return static_cast<int>(inputArgs_.size()) - 1;
    }

    // The stored source out when it lies after `si`; a clip without a source window plays
    // its slot at its speed.
    static double sourceOut(const Clip& clip, double si, double tin, double tout, double speed) {
        // Without a usable stored value, a clip in slot 10 to 14 with source in 2 and speed 2 ends
        // at 2 + 4 * 2 = 10. A stored out at or before `si` is ignored, as it would leave nothing
        // to read.
        const auto stored = numberOf(orNone(clip.find("source_out")));
        return stored && *stored > si ? *stored : si + std::max(0.0, tout - tin) * speed;
    }

    static double speedOf(const Clip& clip) {
        // A missing, zero, negative or non-finite speed counts as 1, so later divisions by the
        // speed are defined.
        const auto speed = numberOf(orNone(clip.find("speed")));
        return speed && *speed > 0 ? *speed : 1;
    }

private:
    static const std::string& mediaPath(const Clip& clip) {
        // Lets a reference be returned when the clip has no string path; the path itself is not
        // copied.
        static const std::string none;
        const Json* ref = clip.find("media_ref");
        return ref != nullptr && ref->is_string() ? ref->get_ref<const std::string&>() : none;
    }

    // Fills the record that audioFilters turns into a chain and gives the chain its label. It
    // draws nothing, so `last_` is untouched.
    void addAudio(const Clip& clip, const VisibilityWindow& visibility) {
        const int input = addInput(clip, visibility, false);
        AudioRecord r;
        r.si = numberOf(orNone(clip.find("source_in"))).value_or(0);
        // The clip's own timeline bounds, while the input above was cut with the plan's visible
        // window.
        r.tin = numberOf(orNone(clip.find("timeline_in"))).value_or(0);
        r.tout = numberOf(orNone(clip.find("timeline_out"))).value_or(0);
        const double speed = speedOf(clip);
        r.so = sourceOut(clip, r.si, r.tin, r.tout, speed);
        r.tlSpan = std::max(0.0, r.tout - r.tin);
        r.srcSpan = std::max(0.0, r.so - r.si);
        r.volume = clip.find("volume");
        const Json& fade = orNone(clip.find("fade"));
        // Fades are stored in frames: 15 at 30 fps is 0.5 s. Negative values count as 0.
        r.fadeIn = std::max(0.0, numberOf(member(fade, "in")).value_or(0)) / out_.fps;
        r.fadeOut = std::max(0.0, numberOf(member(fade, "out")).value_or(0)) / out_.fps;
        const Json& loop = orNone(clip.find("loop"));
        // Looping an empty source would repeat nothing, so it needs a positive span.
        r.loop = loop.is_boolean() && loop.get<bool>() && r.srcSpan > 0;
        r.loopSpeed = speed;
        // The tempo comes from the two spans and not from the stored speed: 6 s of source in a 4 s
        // slot gives 1.5. Differences up to 0.1 ms are ignored, and a looped clip uses `loopSpeed`
        // instead.
        if (!r.loop && r.srcSpan > 0 && r.tlSpan > 0 && std::abs(r.srcSpan - r.tlSpan) > 1e-4)
            r.tempo = r.srcSpan / r.tlSpan;
        r.effects = clip.find("audio_effects");
        // The member's presence is enough for the warning, whatever its value.
        if (clip.find("duck") != nullptr) {
            result_.warnings.push_back("audio clip " + (clip.id().empty() ? "?" : clip.id()) +
                                       ": duck not rendered (scoped)");
        }
        // The count before the push gives the label, so labels run a0, a1 and on without gaps. The
        // mix in buildRenderCommand relies on that.
        audioChains_.push_back("[" + std::to_string(input) + ":a]" + audioFilters(r) + "[" +
                               label("a", audioChains_.size()) + "]");
    }

    void addFont(std::string_view file) {
        // Clips that share a font add its file once.
        if (std::find(result_.fonts.begin(), result_.fonts.end(), file) == result_.fonts.end())
            result_.fonts.emplace_back(file);
    }

    // Burns the waiting bands below the given position. Bands are queued in rising order, so
    // checking the front is enough.
    void burnBands(int belowOrd) {
        while (!pending_.empty() && pending_.front().ord < belowOrd) {
            const std::size_t k = result_.assFiles.size();
            // The subtitle file and the fonts folder are named relatively, so ffmpeg has to run in
            // the directory that holds them.
            const std::string name = "cap_band" + std::to_string(k) + ".ass";
            result_.assFiles.push_back(
                {name, buildBandAss(pending_.front().specs, AssCanvas{out_.cw, out_.ch})});
            const std::string next = label("capov", k);
            chains_.push_back("[" + last_ + "]ass=f=" + name + ":fontsdir=fonts[" + next + "]");
            last_ = next;
            // Erased last, since the band's captions are read from the front entry above.
            pending_.erase(pending_.begin());
        }
    }

    // Adds one picture clip in stages: geometry and timing, colour looks, transparency, optional
    // glow, then the overlay or blend onto the composite. The order matters, as later expressions
    // count on the timeline timestamps set by the earlier ones.
    void addVideo(const PlanClip& clip, int ord) {
        // Numbers the labels of this clip. It is kept apart from `ord`, which also counts text.
        const std::size_t i = videoCount_++;
        const Clip& source = *clip.clipRef;
        const bool image = clipKind(source) == "image";
        const int input = addInput(source, clip.visibility, image);
        // The picture covers `tin - lead` to `tout + hold`: half a transition before the cut, and
        // the held last frame after the clip's end.
        const double tin = clip.visibility.inSec;
        const double tout = source.timelineOut().value_or(0);
        const double hold = clip.visibility.holdSec;
        const double speed = speedOf(source);
        const std::optional<ResolvedTransition>& transition = clip.transition;
        const double lead = transition ? transition->durSec / 2 : 0;
        const Placement place = placementOf(source, out_, tin, speed);
        const bool sizeKeyed = place.sizeW.has_value();
        const MediaLook& media = clip.media;
        const std::string id = source.id().empty() ? "?" : source.id();

        if (transition && transition->kind == "custom")
            result_.warnings.push_back("transition at " + toFixed(tin, 2) +
                                       "s: custom expr not evaluated (rendered as a crossfade)");

        // Filters that leave the picture opaque apart from its padding. Cropping comes before
        // flipping, so the crop edges refer to the picture as stored.
        std::vector<std::string> opaque{"setsar=1"};
        const CropEdges& crop = media.crop;
        if (crop.left != 0 || crop.right != 0 || crop.top != 0 || crop.bottom != 0) {
            // With 0.1 off the left and 0.2 off the right, the width is iw*0.7 starting at iw*0.1.
            opaque.push_back("crop=iw*" + detail::fixed6(1 - crop.left - crop.right) + ":ih*" +
                             detail::fixed6(1 - crop.top - crop.bottom) + ":iw*" +
                             detail::fixed6(crop.left) + ":ih*" + detail::fixed6(crop.top));
        }
        if (media.flip.h) opaque.push_back("hflip");
        if (media.flip.v) opaque.push_back("vflip");
        const bool cover = media.fit == "cover";
        const std::string colours = std::string(ACCURATE) + std::string(TO_OUTPUT_COLOURS);
        if (sizeKeyed) {
            // Evaluated for every frame, with each side rounded to an even number of at least 2.
            // The box has no fixed size here, so no crop or pad follows and the overlay centres
            // whatever comes out.
            opaque.push_back("scale=w='max(2,round((" + *place.sizeW + ")/2)*2)':h='max(2,round((" +
                             *place.sizeH + ")/2)*2)':force_original_aspect_ratio=" +
                             (cover ? "increase" : "decrease") +
                             ":force_divisible_by=2:eval=frame" + colours);
            opaque.emplace_back(COMPOSITE_FORMATS);
        } else {
            const std::string wh = std::to_string(place.w) + ":" + std::to_string(place.h);
            if (cover) {
                // Fills the box and cuts off the excess: a square source in a 1920x1080 box is
                // scaled to 1920x1920, then cropped to 1080 lines around its centre.
                opaque.push_back("scale=" + wh + ":force_original_aspect_ratio=increase" + colours);
                opaque.emplace_back(COMPOSITE_FORMATS);
                opaque.push_back("crop=" + wh);
            } else {
                // Fits inside the box and pads the rest with transparent black: the same square
                // becomes 1080x1080 with 420 columns on its left. Any fit other than "cover" lands
                // here.
                opaque.push_back("scale=" + wh + ":force_original_aspect_ratio=decrease" + colours);
                opaque.emplace_back(COMPOSITE_FORMATS);
                // Even offsets whatever the picture's chroma layout, as the 4:2:0 overlay
                // and the preview place it.
                opaque.push_back("pad=" + wh +
                                 ":trunc((ow-iw)/4)*2:trunc((oh-ih)/4)*2:color=black@0");
            }
        }
        opaque.emplace_back(OUTPUT_COLOUR_TAGS);
        // Gives a constant rate before frames are cloned and timestamps rewritten.
        opaque.push_back("fps=" + std::to_string(out_.fps));
        if (lead > 0 || hold > 0) {
            std::vector<std::string> pad;
            if (lead > 0) {
                pad.push_back("start_mode=clone");
                // Multiplied by the speed because the timestamps are divided by it below: a lead
                // of 0.5 s at speed 2 needs 1 s of cloned frames here.
                pad.push_back("start_duration=" + detail::fixed6(lead * speed));
            }
            if (hold > 0) {
                pad.push_back("stop_mode=clone");
                pad.push_back("stop_duration=" + detail::fixed6(hold * speed));
            }
            opaque.push_back("tpad=" + joined(pad, ":"));
        }
        // Moves the stream onto the timeline. It starts at `tin - lead` and not at `tin`, because
        // the cloned frames now come first. The tolerance matches the one in placementOf.
        if (std::abs(speed - 1) < 1e-6)
            opaque.push_back("setpts=PTS-STARTPTS+" + ptsOffset(tin - lead));
        else
            opaque.push_back("setpts=(PTS-STARTPTS)/" + detail::fixed6(speed) + "+" +
                             ptsOffset(tin - lead));
        // Remembers where the looks begin, so the conversion back is added when at least one
        // filter was appended.
        const std::size_t looks = opaque.size();
        for (std::string& f : colorFilters(orNone(media.color))) opaque.push_back(std::move(f));
        for (std::string& f : effectFilters(orNone(media.effects), id, result_.warnings))
            opaque.push_back(std::move(f));
        // A filter that works in RGB hands back frames no longer tagged BT.709, which ffmpeg
        // would turn back into YUV as BT.601.
        if (opaque.size() > looks) appendBackToOutputColours(opaque, COMPOSITE_FORMATS);

        const Json& rotate = orNone(media.rotate);
        const Json& opacity = orNone(media.opacity);
        const Json& fade = orNone(source.find("fade"));
        const double fadeIn = std::max(0.0, numberOf(member(fade, "in")).value_or(0)) / out_.fps;
        const double fadeOut = std::max(0.0, numberOf(member(fade, "out")).value_or(0)) / out_.fps;
        const auto constOpacity = numberOf(opacity);
        const bool hasRotation = numberOf(rotate).has_value() || isAnimated(rotate);
        std::vector<std::string> alpha;
        // A clip that needs none of these skips the alpha stage and its cost.
        if (hasRotation || (constOpacity && *constOpacity < 1) || isAnimated(opacity) ||
            transition || fadeIn > 0 || fadeOut > 0) {
            alpha.push_back("format=yuva420p");
            if (hasRotation) {
                const std::string angle = isAnimated(rotate) ? compileAnim(rotate, "t", tin, 0)
                                                             : detail::fixed6(*numberOf(rotate));
                // Angles are in degrees. The frame keeps its size, so corners turned outside it
                // are cut and the uncovered area is transparent.
                alpha.push_back("rotate=a='(" + angle + ")*PI/180':c=black@0:ow=iw:oh=ih");
            }
            if (isAnimated(opacity)) {
                // `geq` names its time T, where rotate uses t. The curve is clipped because it may
                // overshoot the range from 0 to 1.
                alpha.push_back(
                    geqAlpha("alpha(X,Y)*clip((" + compileAnim(opacity, "T", tin, 1) + "),0,1)"));
            } else if (constOpacity && *constOpacity < 1) {
                // A constant opacity avoids the per-pixel expression. Values of 1 or more add no
                // filter, and negative ones count as 0.
                alpha.push_back("colorchannelmixer=aa=" +
                                detail::fixed4(std::max(0.0, *constOpacity)));
                // The mixer works in RGB.
                appendBackToOutputColours(alpha, "format=yuva420p");
            }
            // The transition and the fades each multiply the alpha left by the steps before, so
            // they combine with opacity and rotation.
            if (transition) alpha.push_back(transitionAlpha(*transition, tin, out_.fps, sizeKeyed));
            for (std::string& f : fadeAlpha(tin, tout, fadeIn, fadeOut, out_.fps, sizeKeyed))
                alpha.push_back(std::move(f));
        }

        // Must run before `last_` is read below: it burns the text that lies under this clip and
        // changes the label.
        burnBands(ord);
        const std::string v = label("v", i);
        const std::string in = "[" + std::to_string(input) + ":v]";
        // Glow works on the picture before transparency is applied. Luma above 200 is kept and the
        // rest set to black with neutral chroma, the result is blurred, and it is screened over
        // the luma of the untouched copy.
        if (const auto glow = clipGlow(orNone(media.glow), orNone(media.effects))) {
            const std::string g = label("g", i);
            chains_.push_back(in + joined(opaque, ",") + "[" + g + "]");
            chains_.push_back("[" + g + "]split=2[" + g + "a][" + g + "b]");
            chains_.push_back("[" + g +
                              "b]lutyuv=y='if(gt(val,200),val,16)':u=128:v=128,gblur=sigma=" +
                              detail::fixed4(glow->sigma) + "[" + g + "bl]");
            chains_.push_back("[" + g + "a][" + g + "bl]blend=c0_mode=screen:c0_opacity=" +
                              detail::fixed4(glow->opacity) + "[" + g + "o]");
            // A chain needs at least one filter between its labels, so "null" passes the frames on
            // when there is no alpha stage.
            chains_.push_back("[" + g + "o]" + (alpha.empty() ? "null" : joined(alpha, ",")) + "[" +
                              v + "]");
        } else {
            for (std::string& f : alpha) opaque.push_back(std::move(f));
            chains_.push_back(in + joined(opaque, ",") + "[" + v + "]");
        }

        const double half = out_.halfFrame();
        // The flash is laid on the composite before the clip, which then fades in on top of it. By
        // the time the flash is switched off at `tin + lead`, the clip's ramp has finished.
        if (transition &&
            (transition->kind == "dip-to-black" || transition->kind == "dip-to-white")) {
            // A colour flash, opaque by the cut, as long as the transition only.
            const std::string dip = label("dip", i);
            const std::string colour = transition->kind == "dip-to-white" ? "white" : "black";
            chains_.push_back(
                "color=c=" + colour + ":s=" + out_.size() + ":r=" + std::to_string(out_.fps) +
                ":d=" + detail::fixed6(transition->durSec) +
                ",format=yuva420p,setpts=PTS-STARTPTS+" + ptsOffset(tin - lead) + "," +
                alphaRamp(true, tin - lead, lead, out_.fps, true) + "[" + dip + "]");
            const std::string next = label("dipov", i);
            chains_.push_back("[" + last_ + "][" + dip + "]overlay=x=0:y=0:enable='" +
                              window(tin - lead, tin + lead, half) + "':eof_action=pass[" + next +
                              "]");
            last_ = next;
        }

        std::string x = std::to_string(place.x);
        std::string y = std::to_string(place.y);
        if (place.centre) {
            // Uses the overlay's actual width, so a clip whose size changes stays centred;
            // rounding keeps it on whole pixels.
            x = "'round((" + place.cx + ")-overlay_w/2)'";
            y = "'round((" + place.cy + ")-overlay_h/2)'";
        }
        const std::string when = window(tin - lead, tout + hold, half);
        const std::string ov = label("ov", i);
        const std::string_view blend = media.blend;
        // For other modes the clip is placed on a transparent canvas, blended with a copy of the
        // composite, given back the clip's alpha and laid over the composite. Areas outside the
        // clip therefore keep the composite's own pixels.
        if (blend != "normal") {
            // ffmpeg's blend filter calls this mode "addition"; other names are passed on as they
            // are.
            const std::string mode = blend == "add" ? "addition" : std::string(blend);
            const std::string b = label("bl", i);
            // Blended over the clip's window only, in planar RGB: blend has no packed RGBA
            // and would otherwise mix in YUV.
            const double from = tin - lead;
            const double length = std::max(0.0, tout + hold - from);
            // One copy is trimmed for blending, the other runs the whole length and receives the
            // result.
            chains_.push_back("[" + last_ + "]split=2[" + b + "ca][" + b + "cb]");
            chains_.push_back("color=c=black@0:s=" + out_.size() +
                              ":r=" + std::to_string(out_.fps) + ":d=" + detail::fixed6(length) +
                              ",format=gbrap,setpts=PTS-STARTPTS+" + ptsOffset(from) + "[" + b +
                              "ct]");
            chains_.push_back("[" + b + "ct][" + v + "]overlay=x=" + x + ":y=" + y + ":enable='" +
                              when + "':shortest=0:eof_action=pass:format=gbrp[" + b + "top]");
            // One copy supplies the colours to blend, the other the clip's shape as alpha.
            chains_.push_back("[" + b + "top]split=2[" + b + "ta][" + b + "tb]");
            // The bounds lie half a frame early so rounding cannot drop the first frame. Trimming
            // keeps the timestamps, which the blend needs in order to pair these frames with those
            // of the shifted canvas.
            chains_.push_back("[" + b + "ca]trim=start=" + detail::fixed6(from - half) + ":end=" +
                              detail::fixed6(tout + hold - half) + ",format=gbrap[" + b + "caf]");
            chains_.push_back("[" + b + "ta]format=gbrap[" + b + "taf]");
            chains_.push_back("[" + b + "caf][" + b + "taf]blend=all_mode=" + mode +
                              ":shortest=1[" + b + "blr]");
            chains_.push_back("[" + b + "tb]alphaextract[" + b + "bal]");
            std::vector<std::string> merged{"alphamerge"};
            // Merging the alpha happens in RGB, so the result is converted back before it meets
            // the YUV composite.
            appendBackToOutputColours(merged, "format=yuva420p");
            chains_.push_back("[" + b + "blr][" + b + "bal]" + joined(merged, ",") + "[" + b +
                              "brg]");
            chains_.push_back("[" + b + "cb][" + b + "brg]overlay=x=0:y=0:eof_action=pass[" + ov +
                              "]");
        } else {
            chains_.push_back("[" + last_ + "][" + v + "]overlay=x=" + x + ":y=" + y + ":enable='" +
                              when + "':eof_action=pass[" + ov + "]");
        }
        // Makes this layer the composite that the next clip, band or final stage builds on.
        last_ = ov;
    }

    const SecondsRenderPlan& plan_;
    const Output& out_;
    RenderPlan& result_;
    std::vector<std::string> chains_;
    std::vector<std::vector<std::string>> inputArgs_;
    std::vector<std::string> audioChains_;
    // Closed bands waiting to be burnt, in rising `ord`.
    std::vector<Band> pending_;
    // Label of the newest composite, without brackets.
    std::string last_ = "base";
    std::size_t videoCount_ = 0;
};

}  // namespace

// The length resolved the same way as for the export, without any end card; 0 for a null timeline.
double canvasDuration(const TimelinePtr& timeline) {
    if (!timeline) return 0;
    return resolveRenderPlan(toSecondsView(timeline)).durationSec;
}

// Runs in a fixed order: composite, mix, delivery size, branding, then arguments. `video` and
// `audioOut` hold the labels to be mapped, and each stage that adds a chain replaces them.
RenderPlan buildRenderCommand(const TimelinePtr& timeline, const std::string& outPath,
                              const ExportOptions& options) {
    RenderPlan result;
    const TimelinePtr seconds = toSecondsView(timeline);
    const SecondsRenderPlan plan = resolveRenderPlan(seconds);
    Output out;
    out.cw = evenSide(plan.canvas.w);
    out.ch = evenSide(plan.canvas.h);
    if (out.cw != plan.canvas.w || out.ch != plan.canvas.h) {
        const Json& canvas = seconds->canvas();
        // Shows the number as stored in the timeline, fractions included, and the plan's size when
        // none is stored.
        const auto side = [&](std::string_view key, int fallback) {
            const Json& value = member(canvas, key);
            return isNum(value) ? formatNumber(value.get<double>()) : std::to_string(fallback);
        };
        result.warnings.push_back("canvas " + side("width", plan.canvas.w) + "x" +
                                  side("height", plan.canvas.h) + " is not even; rendered at " +
                                  std::to_string(out.cw) + "x" + std::to_string(out.ch) +
                                  " (h264/yuv420p requires it)");
    }
    // Whole frames per second, cut and not rounded: 29.97 becomes 29, and anything below 1 becomes
    // 1.
    out.fps = std::max(1, static_cast<int>(std::trunc(plan.canvas.fps)));
    out.duration = plan.durationSec;

    // Keeps references to the three objects declared above, which is why they come first.
    GraphBuilder graph(plan, out, result);
    graph.build();
    std::vector<std::string>& chains = graph.chains();
    std::string video = graph.last();

    // The mix: one clip is mapped as it is; several are summed without level changes.
    const std::vector<std::string>& audio = graph.audioChains();
    chains.insert(chains.end(), audio.begin(), audio.end());
    std::optional<std::string> audioOut;
    // With no audio clips `audioOut` stays empty, and the output is written without a sound track.
    if (audio.size() == 1) {
        audioOut = "a0";
    } else if (audio.size() > 1) {
        std::string mix;
        for (std::size_t i = 0; i < audio.size(); ++i) mix += "[" + label("a", i) + "]";
        chains.push_back(mix + "amix=inputs=" + std::to_string(audio.size()) +
                         ":normalize=0[amix]");
        audioOut = "amix";
    }

    // Delivery size, inside the graph: ffmpeg refuses a separate video filter on a stream
    // a complex graph feeds.
    const std::optional<OutputSize> size = outputSize(out.cw, out.ch, options.resolution);
    // No value means the composite is delivered at its own size.
    if (size) {
        chains.push_back("[" + video + "]scale=" + std::to_string(size->w) + ":" +
                         std::to_string(size->h) + ":flags=lanczos[scaled]");
        video = "scaled";
    }
    const OutputSize delivered = size.value_or(OutputSize{out.cw, out.ch});
    // The delivery rate may differ from the composite's; all layer timing above was worked out at
    // the composite's rate.
    const int fps = outputFps(out.fps, options.fps);
    const std::string wh = std::to_string(delivered.w) + ":" + std::to_string(delivered.h);

    // The thread option goes to the front of each list because an input option must stand before
    // its -i. The branding inputs are added later and are not affected.
    std::vector<std::vector<std::string>>& inputs = graph.inputArgs();
    // Many inputs each hold a decoder open for the whole run; one thread apiece keeps the
    // memory of long timelines within bounds at the same CPU.
    if (inputs.size() >= MANY_INPUTS)
        for (std::vector<std::string>& input : inputs)
            input.insert(input.begin(), {"-threads", "1"});
    const std::optional<Branding>& branding = options.branding;
    if (branding) {
        // The watermark and end card come after the clips, as inputs w and w + 1, so indices
        // already used in the chains stay valid.
        const std::size_t w = inputs.size();
        // One frame, decoded and scaled once; the overlay repeats it under every frame. A
        // looped still would be decoded and scaled again for each of them.
        inputs.push_back(
            {"-f", "image2", "-pattern_type", "none", "-i", "file:" + branding->watermark});
        inputs.push_back({"-i", "file:" + branding->endcard});
        const std::string rate = std::to_string(fps);
        // The bundled marks sit in the bottom-right corner, inside the right quarter and the
        // bottom tenth; blending only that corner spares a full-frame blend per frame. Even
        // offsets keep the 4:2:0 chroma of the corner what it is in the whole picture.
        const int markX = delivered.w * 3 / 4 / 2 * 2;
        // At 1920x1080 the corner starts at 1440, 972 and measures 480x108. Integer division
        // followed by doubling makes the offsets even: a width of 1082 gives 811, then 810.
        const int markY = delivered.h * 9 / 10 / 2 * 2;
        const std::string corner = std::to_string(delivered.w - markX) + ":" +
                                   std::to_string(delivered.h - markY) + ":" +
                                   std::to_string(markX) + ":" + std::to_string(markY);
        // The mark is scaled to the full picture before cropping, so the corner lines up with the
        // same area of the video.
        chains.push_back("[" + std::to_string(w) + ":v]scale=" + wh + std::string(ACCURATE) +
                         std::string(TO_OUTPUT_COLOURS) + ",format=yuva420p,crop=" + corner +
                         "[wm]");
        chains.push_back("[" + video + "][wm]overlay=" + std::to_string(markX) + ":" +
                         std::to_string(markY) + ":format=auto:eof_action=repeat[branded]");
        // The clone keeps the composite's last frame through the rate change; the trim ends
        // the main part on the canvas's length exactly.
        chains.push_back("[branded]tpad=stop_mode=clone:stop=1,fps=" + rate + ",trim=duration=" +
                         detail::fixed6(out.duration) + ",format=yuv420p,setsar=1[mainv]");
        // Joining requires equal size and pixel shape in both parts, so the card gets the exact
        // delivered size, the same rate and square pixels.
        chains.push_back("[" + std::to_string(w + 1) + ":v]scale=" + wh + ":flags=lanczos" +
                         std::string(TO_OUTPUT_COLOURS) + ",fps=" + rate + ",format=yuv420p," +
                         std::string(OUTPUT_COLOUR_TAGS) + ",setsar=1[ecv]");
        chains.push_back("[mainv][ecv]concat=n=2:v=1:a=0[outv]");
        video = "outv";
        if (audioOut) {
            // Silence under the end card, to a fixed length: an open-ended pad never ends.
            chains.push_back("[" + *audioOut + "]apad=whole_dur=" +
                             detail::fixed6(out.duration + ENDCARD_SEC) + "[abrand]");
            audioOut = "abrand";
        }
    }

    result.filterComplex = joined(chains, ";");
    // Includes the end card, so progress is measured against the whole output.
    result.duration = out.duration + (branding ? ENDCARD_SEC : 0);
    std::vector<std::string>& args = result.args;
    // Progress goes to standard output as key and value lines, the stream that the progress parser
    // reads, and the usual status line is turned off.
    args = {"-y", "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:1"};
    for (const std::vector<std::string>& input : inputs)
        args.insert(args.end(), input.begin(), input.end());
    // A long graph would exceed the system's limit on command length, so it is returned as a file
    // under a relative name, to be written where ffmpeg runs.
    if (result.filterComplex.size() > INLINE_GRAPH_MAX) {
        result.graphScript = RenderFile{std::string(GRAPH_SCRIPT_NAME), result.filterComplex};
        args.insert(args.end(), {"-filter_complex_script", std::string(GRAPH_SCRIPT_NAME)});
    } else {
        args.insert(args.end(), {"-filter_complex", result.filterComplex});
    }
    // The brackets select a label inside the graph; a bare name would be read as an input stream.
    args.insert(args.end(), {"-map", "[" + video + "]"});
    if (audioOut) args.insert(args.end(), {"-map", "[" + *audioOut + "]"});
    // The colour tags describe what the graph produces; without them a player has to guess the
    // matrix and range.
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                             "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
                             "tv", "-r", std::to_string(fps)});
    if (options.preset) args.insert(args.end(), {"-preset", *options.preset});
    // Without a value the encoder keeps its own default quality.
    if (const auto crf = crfFor(options.quality))
        args.insert(args.end(), {"-crf", std::to_string(*crf)});
    // The preview conforms all audio to 48 kHz stereo; without a fixed output the mix
    // takes whatever ffmpeg negotiates first.
    if (audioOut)
        args.insert(args.end(), {"-c:a", "aac", "-ar", "48000", "-ac", "2"});
    else
        args.push_back("-an");
    // With branding, the trimmed main part, the card and the padded sound each have a set length,
    // so the shortest stream ends the file. `maxDurationSec` applies to exports without branding.
    if (branding) {
        args.push_back("-shortest");
    } else {
        // A 60 s timeline with a limit of 10 is written as 10 s; a limit above the length changes
        // nothing.
        double length = out.duration;
        if (options.maxDurationSec) length = std::min(length, *options.maxDurationSec);
        args.insert(args.end(), {"-t", detail::fixed6(length)});
    }
    // The output comes last because the options before it apply to it. The prefix guards against
    // colons in the path, as it does for the inputs.
    args.push_back("file:" + outPath);
    return result;
}

}  // namespace reelmint
