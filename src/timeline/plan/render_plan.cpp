/*
 * Flattens a timeline measured in seconds into the list of clips to render, with defaults filled
 * in and malformed fields replaced. `resolveRenderPlan` takes the canvas and total duration first,
 * asks the output gate which tracks count, then resolves each playing clip's transition, hold,
 * text and media look. Small readers over the JSON let missing or wrongly typed fields fall
 * through to defaults, so the resolvers need no checks of their own. Clips come out in the gate's
 * track order and, within a track, in list order. Some results point into the clip's JSON, so the
 * plan also carries the clip and the timeline.
 */
#include "timeline/plan/render_plan.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/model/time_units.h"
#include "timeline/model/transitions.h"
#include "timeline/model/visibility.h"
#include "timeline/plan/caption_style.h"

namespace reelmint {

namespace {

// Stands for an absent key. Its address is what counts: a null stored in the document compares
// equal to it but lives elsewhere.
const Json NO_VALUE;

// Accepts a non-object and answers `NO_VALUE`, so nested lookups can be chained without checking
// each level. The result refers into `object` and is valid only as long as that is.
const Json& field(const Json& object, std::string_view key) {
    if (!object.is_object()) return NO_VALUE;
    const auto it = object.find(key);
    return it == object.end() ? NO_VALUE : *it;
}

// Null only when the key is absent; a stored null gives a pointer to that null.
const Json* pointer(const Json& object, std::string_view key) {
    const Json& value = field(object, key);
    return &value == &NO_VALUE ? nullptr : &value;
}

std::optional<double> number(const Json& value) {
    if (!isNum(value)) return std::nullopt;
    return value.get<double>();
}

double numberOr(const Json& value, double fallback) {
    return number(value).value_or(fallback);
}

const std::string* string(const Json& value) {
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// Strict: 1 and "true" do not count as true.
bool isTrue(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

// A key holding null counts as present, which lets a run switch off a mark it would otherwise
// inherit.
bool has(const Json& object, std::string_view key) {
    return pointer(object, key) != nullptr;
}

// The magnitude limit keeps the cast within the range of int, where an overflow would be
// undefined. Fractions are cut off, not rounded: 1080.9 becomes 1080.
int canvasSide(const Json& canvas, std::string_view key, double fallback) {
    const auto side = number(field(canvas, key));
    if (!side || !std::isfinite(*side) || std::abs(*side) > 1e9) return static_cast<int>(fallback);
    return static_cast<int>(std::trunc(*side));
}

std::string_view clipKind(const Clip& clip) {
    return clip.kind().empty() ? std::string_view("video") : std::string_view(clip.kind());
}

// An unknown kind still gives a transition of the parsed duration, shown as a crossfade. `expr` is
// read from the raw JSON whatever the kind.
std::optional<ResolvedTransition> resolveTransition(const Clip& clip) {
    const auto parsed = parseTransitionIn(clip);
    if (!parsed) return std::nullopt;
    ResolvedTransition out;
    out.kind = "crossfade";
    for (std::string_view kind : TRANSITION_KINDS)
        if (kind == parsed->kind) out.kind = kind;
    out.durSec = parsed->duration;
    if (const std::string* expr = string(field(field(clip.json(), "transition_in"), "expr")))
        out.expr = *expr;
    return out;
}

// How long the clip at `index` stays past `outSec` under the next picture clip's
// transition. The next clip counts whether or not it plays.
double holdAfter(const std::vector<ClipPtr>& clips, std::size_t index, double outSec) {
    for (std::size_t i = index + 1; i < clips.size(); ++i) {
        const Clip& next = *clips[i];
        const std::string_view kind = clipKind(next);
        // Sound and captions may sit between two picture clips in the list without breaking the
        // transition between them.
        if (kind == "audio" || kind == "text") continue;
        const auto transition = parseTransitionIn(next);
        if (!transition) return 0;
        const double tin = next.timelineIn().value_or(0);
        // A gap wider than the tolerance means the clips do not meet, so there is nothing to hold
        // for.
        if (tin - outSec > HOLD_TOLERANCE_SEC) return 0;
        // The hold runs to the middle of the transition's length, counted from the next clip's
        // start. With an end at 5, a next start at 5 and a duration of 1, that is 0.5 seconds; a
        // next start at 4.8 gives 0.3.
        return std::max(0.0, tin + transition->duration / 2 - outSec);
    }
    return 0;
}

std::string applyCaseMode(std::string_view text, std::string_view mode) {
    if (mode == "upper") return toUpper(text);
    if (mode == "lower") return toLower(text);
    return std::string(text);
}

// An item's words as a string: numbers as JavaScript prints them, anything else empty.
std::string itemText(const Json& item) {
    const Json& text = field(item, "text");
    if (const std::string* s = string(text)) return *s;
    if (isNum(text)) return formatNumber(text.get<double>());
    return {};
}

// A weight outside 100 to 900 is dropped rather than clamped, so callers see it as not set.
std::optional<double> weightOf(const Json& style) {
    const auto weight = number(field(style, "weight"));
    if (!weight || *weight < 100 || *weight > 900) return std::nullopt;
    return jsRound(*weight);
}

// A width of zero means no outline at all, as in the "boxed" preset.
std::optional<TextOutline> outlineOf(const Json& style) {
    const Json& outline = field(style, "outline");
    const auto width = number(field(outline, "width"));
    if (!width || !(*width > 0)) return std::nullopt;
    const std::string* color = string(field(outline, "color"));
    return TextOutline{*width, color ? *color : "black"};
}

std::optional<TextShadow> shadowOf(const Json& style) {
    const Json& shadow = field(style, "shadow");
    const auto depth = number(field(shadow, "depth"));
    if (!depth || !(*depth > 0)) return std::nullopt;
    const std::string* color = string(field(shadow, "color"));
    return TextShadow{*depth, color ? *color : "black"};
}

// A box needs a string colour; without one there is none, whatever else is set. Padding defaults
// to a fifth of the type size: 84 gives 16.8, rounded to 17.
std::optional<TextBox> boxOf(const Json& style, double sizePx) {
    const Json& box = field(style, "box");
    const std::string* color = string(field(box, "color"));
    if (!box.is_object() || !color) return std::nullopt;
    const double opacity = std::clamp(numberOr(field(box, "opacity"), 1.0), 0.0, 1.0);
    const double padding = numberOr(field(box, "padding"), jsRound(sizePx * 0.2));
    return TextBox{*color, opacity, padding};
}

// "fade" is deliberately not a motion here; `resolveText` turns it into a fade length instead.
std::optional<EntranceKind> entranceKind(const Json& value) {
    const std::string* kind = string(value);
    if (!kind) return std::nullopt;
    if (*kind == "pop") return EntranceKind::Pop;
    if (*kind == "slide-up") return EntranceKind::SlideUp;
    if (*kind == "slide-left") return EntranceKind::SlideLeft;
    return std::nullopt;
}

std::optional<EmphasisSpec> emphasisOf(const Json& animation) {
    const Json& emphasis = field(animation, "emphasis");
    const std::string* kind = string(field(emphasis, "kind"));
    if (!kind) return std::nullopt;
    EmphasisSpec out;
    if (*kind == "pop") {
        out.kind = EmphasisKind::Pop;
    } else if (*kind == "color") {
        out.kind = EmphasisKind::Color;
    } else if (*kind == "highlight") {
        out.kind = EmphasisKind::Highlight;
    } else if (*kind == "box-invert") {
        out.kind = EmphasisKind::BoxInvert;
    } else {
        return std::nullopt;
    }
    if (const std::string* color = string(field(emphasis, "color"))) out.color = *color;
    const auto scale = number(field(emphasis, "scale"));
    // A scale of 1.35 becomes 135 percent; without one the emphasis is 120.
    out.scalePct = scale ? jsRound(*scale * 100) : 120;
    return out;
}

// A fade length: `ms` when numeric (never negative), else 300.
double lengthMs(const Json& ms) {
    return std::max(0.0, numberOr(ms, 300));
}

// What the chunk, karaoke and run builders share. `content` is a reference into the clip's JSON,
// and the builders index it as an array, so they are called only once it is known to hold items.
// `explicitTiming` decides whether the items' stored times are used.
struct Caption {
    const Json& content;
    std::string_view caseMode;
    bool explicitTiming;
    double durSec;
};

// The end of item `i`: its own `t_out`, else the next item's `t_in`, else the clip's end.
double itemEnd(const Json& items, std::size_t i, double durSec) {
    if (const auto out = number(field(items[i], "t_out"))) return *out;
    // Only the very next item is consulted; if it has no numeric `t_in`, the end is the clip's.
    if (i + 1 < items.size())
        if (const auto next = number(field(items[i + 1], "t_in"))) return *next;
    return durSec;
}

std::vector<PhraseChunk> phraseChunks(const Caption& c) {
    const std::size_t n = c.content.size();
    std::vector<PhraseChunk> chunks;
    chunks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& item = c.content[i];
        PhraseChunk chunk;
        chunk.text = applyCaseMode(itemText(item), c.caseMode);
        chunk.emphasis = isTrue(field(item, "emphasis"));
        // Decided item by item: one without a numeric `t_in` takes its even share even when its
        // neighbours are timed.
        const auto tin = c.explicitTiming ? number(field(item, "t_in")) : std::nullopt;
        if (tin) {
            chunk.relInSec = *tin;
            chunk.relOutSec = itemEnd(c.content, i, c.durSec);
        } else {
            // Even split: three items in a 6 second clip run 0 to 2, 2 to 4 and 4 to 6.
            chunk.relInSec = c.durSec * static_cast<double>(i) / static_cast<double>(n);
            chunk.relOutSec = c.durSec * static_cast<double>(i + 1) / static_cast<double>(n);
        }
        // Stored times do not follow a trim: a chunk never shows outside its clip.
        chunk.relInSec = std::clamp(chunk.relInSec, 0.0, c.durSec);
        chunk.relOutSec = std::clamp(chunk.relOutSec, 0.0, c.durSec);
        // A chunk wholly past the end is kept with no length, so chunks still match items by
        // index: in a 3 second clip, 3.5 to 4 becomes 3 to 3.
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

std::vector<KaraokeWord> karaokeWords(const Caption& c) {
    const std::size_t n = c.content.size();
    std::vector<KaraokeWord> words;
    words.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& item = c.content[i];
        const auto tin = c.explicitTiming ? number(field(item, "t_in")) : std::nullopt;
        // Only a length is kept, in hundredths of a second and at least 1. A word from 1.2 to 1.55
        // gets 35; four untimed words in 2 seconds get 50 each.
        const double seconds =
            tin ? itemEnd(c.content, i, c.durSec) - *tin : c.durSec / static_cast<double>(n);
        words.push_back(
            {applyCaseMode(itemText(item), c.caseMode), std::max(1.0, jsRound(seconds * 100))});
    }
    return words;
}

// Gives one run per item, or nothing when no item has a style or emphasis, since the base look
// then covers the whole text. `base` must already have its font, size, colour, marks and outline,
// because runs inherit from it.
std::optional<std::vector<ResolvedRun>> styledRuns(const Caption& c, const ResolvedText& base,
                                                   double canvasHeight) {
    const bool styled = std::any_of(c.content.begin(), c.content.end(), [](const Json& item) {
        return item.is_object() && (item.contains("style") || isTrue(field(item, "emphasis")));
    });
    if (!styled) return std::nullopt;
    std::vector<ResolvedRun> runs;
    runs.reserve(c.content.size());
    for (const Json& item : c.content) {
        const Json style = mergeStyle(field(item, "style"));
        ResolvedRun run;
        run.text = applyCaseMode(itemText(item), c.caseMode);
        const std::string* font = string(field(style, "font"));
        // A missing or empty font inherits the base's. A named but unknown one goes through
        // `clampFont` and becomes the default family instead.
        run.font = font && !font->empty() ? clampFont(field(style, "font")) : base.font;
        run.sizePx = jsRound(resolveSizePx(style, canvasHeight, base.sizePx));
        const std::string* color = string(field(style, "color"));
        run.color = color ? *color : base.color;
        // A present key decides alone, and anything but true turns the mark off; only an absent
        // key inherits.
        const auto mark = [&](std::string_view key, bool inherited) {
            return has(style, key) ? isTrue(field(style, key)) : inherited;
        };
        run.bold = mark("bold", base.bold);
        run.italic = mark("italic", base.italic);
        run.underline = mark("underline", base.underline);
        run.strike = mark("strike", base.strike);
        const auto weight = weightOf(style);
        run.weight = weight ? weight : base.weight;
        // An `outline` of width 0 removes the inherited outline for this run.
        run.outline = has(style, "outline") ? outlineOf(style) : base.outline;
        run.emphasis = isTrue(field(item, "emphasis"));
        runs.push_back(std::move(run));
    }
    return runs;
}

// Resolves one caption. The order matters: the size comes before the box, whose padding derives
// from it, and the base look comes before the runs that inherit it.
ResolvedText resolveText(const Clip& clip, const PlanCanvas& canvas, double durSec) {
    const Json& json = clip.json();
    const double cw = canvas.w;
    const double ch = canvas.h;
    const Json style = mergeStyle(field(json, "style"));
    const Json& transform = field(json, "transform");
    ResolvedText out;

    const double scale = std::max(0.0, numberOr(field(transform, "scale"), 1));
    // The scale is applied before rounding: on a canvas 1920 high, a caption without a size at
    // scale 1.5 gives 115.2 × 1.5 = 172.8, so 173.
    out.sizePx = jsRound(resolveSizePx(style, ch, ch * DEFAULT_SIZE_FRACTION) * scale);
    const std::string* color = string(field(style, "color"));
    if (!color) color = string(field(style, "fontcolor"));
    out.color = color ? *color : "white";
    out.font = clampFont(field(style, "font"));
    const std::string* align = string(field(style, "align"));
    out.align = !align              ? TextAlign::Center
                : *align == "left"  ? TextAlign::Left
                : *align == "right" ? TextAlign::Right
                                    : TextAlign::Center;

    out.weight = weightOf(style);
    out.bold = isTrue(field(style, "bold"));
    out.italic = isTrue(field(style, "italic"));
    out.underline = isTrue(field(style, "underline"));
    out.strike = isTrue(field(style, "strike"));
    out.spacingPx = numberOr(field(style, "spacing"), 0);
    const std::string* caseField = string(field(style, "case"));
    // Views a string inside the local `style`, which outlives each use below. Other modes leave it
    // empty, and the text keeps its case.
    std::string_view caseMode;
    if (caseField && (*caseField == "upper" || *caseField == "lower")) caseMode = *caseField;

    out.box = boxOf(style, out.sizePx);
    // A box takes the place of the outline, so the two are never both set on the base look.
    if (!out.box) out.outline = outlineOf(style);
    out.shadow = shadowOf(style);

    const Json animation = mergeAnimation(field(json, "animation"));
    const std::string* entrance = string(field(animation, "entrance"));
    const std::string* exit = string(field(animation, "exit"));
    // An entrance sets either the fade length or the motion below, never both, because
    // `entranceKind` does not accept "fade".
    if (entrance && *entrance == "fade") out.fadeInMs = lengthMs(field(animation, "entrance_ms"));
    if (exit && *exit == "fade") out.fadeOutMs = lengthMs(field(animation, "exit_ms"));
    if (const auto kind = entranceKind(field(animation, "entrance")))
        out.entranceMotion = EntranceMotion{*kind, lengthMs(field(animation, "entrance_ms"))};
    out.emphasis = emphasisOf(animation);

    // Margins are 5 percent of each side: 54 and 96 on a 1080 by 1920 canvas, which leaves a text
    // width of 972.
    const double mx = jsRound(cw * 0.05);
    const double my = jsRound(ch * 0.05);
    const Json& position = field(transform, "position");
    const auto x = number(field(position, "x"));
    const auto y = number(field(position, "y"));
    double rawY = jsRound(ch / 2);
    out.cxPx = jsRound(cw / 2);
    // Both coordinates are needed; one alone leaves the caption centred.
    if (x && y) {
        out.cxPx = jsRound(*x * cw);
        rawY = jsRound(*y * ch);
    }
    // Only the vertical centre is kept inside the margins: y = 0.98 on a height of 1920 gives
    // 1882, pulled back to 1824.
    out.cyPx = std::max(my, std::min(rawY, ch - my));
    out.wPx = std::max(1.0, cw - 2 * mx);
    out.hPx = ch;

    const Json& content = field(json, "content");
    // A string `text` wins even when empty; `content` is read only without one.
    if (const std::string* text = string(field(json, "text"))) {
        out.text = *text;
    } else if (const std::string* text = string(content)) {
        out.text = *text;
    } else if (content.is_array()) {
        for (std::size_t i = 0; i < content.size(); ++i) {
            if (i > 0) out.text += ' ';
            out.text += itemText(content[i]);
        }
    }
    out.text = applyCaseMode(out.text, caseMode);

    const std::string* buildField = string(field(animation, "build"));
    const std::string_view build = buildField ? std::string_view(*buildField) : "";
    const std::string* timing = string(field(animation, "timing"));
    const Caption caption{content, caseMode,
                          timing && (*timing == "explicit" || *timing == "transcript"), durSec};
    // Stays 0 for string content, which keeps the item builders below from running on it.
    const std::size_t items = content.is_array() ? content.size() : 0;
    // A single phrase is not chunked, as it would simply fill the clip.
    if (build == "phrase-chunks" && items >= 2) out.chunks = phraseChunks(caption);
    const bool karaokeBuild = build == "word-highlight" || build == "word-by-word" ||
                              build == "append" || build == "typewriter";
    if (karaokeBuild && items >= 1) {
        out.karaoke = karaokeWords(caption);
        // True for the three karaoke builds other than "word-highlight".
        out.karaokeReveal = build != "word-highlight";
    }
    // Builds such as "word-by-word" can therefore carry both karaoke words and styled runs.
    if (build != "phrase-chunks" && build != "word-highlight" && items >= 1)
        out.runs = styledRuns(caption, out, ch);

    if (const std::string* raw = string(field(json, "raw_ass"))) out.rawAss = *raw;
    return out;
}

// The last five fields point straight into the clip's JSON and are null when the key is absent, so
// the look must not outlive the clip.
MediaLook resolveMedia(const Clip& clip) {
    const Json& json = clip.json();
    MediaLook media;
    media.fit = resolveFit(field(json, "fit"));
    media.blend = "normal";
    if (const std::string* blend = string(field(json, "blend")))
        for (std::string_view kind : BLEND_KINDS)
            if (kind == *blend) media.blend = kind;
    const Json& crop = field(json, "crop");
    const auto edge = [&](std::string_view key) {
        const auto value = number(field(crop, key));
        // A share outside the open range from 0 to 1 is ignored, not clamped: 1.2 crops nothing.
        return value && *value > 0 && *value < 1 ? *value : 0.0;
    };
    media.crop = {edge("left"), edge("right"), edge("top"), edge("bottom")};
    const Json& flip = field(json, "flip");
    media.flip = {isTrue(field(flip, "h")), isTrue(field(flip, "v"))};
    media.color = pointer(json, "color");
    media.effects = pointer(json, "effects");
    media.glow = pointer(json, "glow");
    media.opacity = pointer(json, "opacity");
    media.rotate = pointer(json, "rotate");
    return media;
}

}  // namespace

std::string_view resolveFit(const Json& fit) {
    return fit.is_string() && fit.get_ref<const std::string&>() == "cover" ? FIT_KINDS[1]
                                                                           : FIT_KINDS[0];
}

// Expects times already in seconds. A null timeline returns a plan with no clips.
SecondsRenderPlan resolveRenderPlan(const TimelinePtr& secondsView) {
    SecondsRenderPlan plan;
    plan.timeline = secondsView;
    if (!secondsView) return plan;
    const Timeline& timeline = *secondsView;
    const Json& canvas = timeline.canvas();
    plan.canvas = {canvasSide(canvas, "width", DEFAULT_CANVAS.width),
                   canvasSide(canvas, "height", DEFAULT_CANVAS.height), canvasFps(timeline)};

    // Every clip counts, even on hidden or muted tracks or when disabled, so switching something
    // off does not shorten the output.
    for (const TrackPtr& track : timeline.tracks())
        for (const ClipPtr& clip : track->clips())
            if (const auto out = clip->timelineOut())
                plan.durationSec = std::max(plan.durationSec, *out);

    const OutputGate gate = outputGate(timeline);
    std::size_t admitted = 0;
    // An upper bound, since clips that do not play or are not admitted are still skipped below.
    for (const TrackPtr& track : gate.tracks) admitted += track->clips().size();
    plan.clips.reserve(admitted);
    for (const TrackPtr& track : gate.tracks) {
        const Json* zField = track->find("z");
        const double z = zField ? numberOr(*zField, 0) : 0;
        const std::vector<ClipPtr>& clips = track->clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Clip& clip = *clips[i];
            // A list entry that is not an object is no clip; validation reports it.
            if (!clip.isObject() || !clipPlays(clip)) continue;
            const std::string_view kind = clipKind(clip);
            // Asked per clip because one track may mix kinds: a muted video track loses its audio
            // clips but keeps its pictures.
            if (!gate.admits(*track, kind)) continue;
            PlanClip out;
            out.kind = kind;
            out.clipRef = clips[i];
            out.trackZ = z;
            out.srcTrackId = track->id();
            // The fallback uses the position in the document's list, skipped entries included, so
            // it is unique among the unnamed clips of a track.
            out.srcClipId = clip.id().empty() ? "@" + std::to_string(i) : clip.id();
            out.transition = resolveTransition(clip);
            const double inSec = clip.timelineIn().value_or(0);
            const double outSec = clip.timelineOut().value_or(0);
            // The hold looks through the whole track list, so a disabled neighbour still counts.
            out.visibility = {inSec, outSec, holdAfter(clips, i, outSec)};
            // An end before the start gives a length of 0, which keeps the range used to clamp the
            // chunks valid.
            if (kind == "text")
                out.text = resolveText(clip, plan.canvas, std::max(0.0, outSec - inSec));
            out.media = resolveMedia(clip);
            plan.clips.push_back(std::move(out));
        }
    }
    return plan;
}

}  // namespace reelmint
