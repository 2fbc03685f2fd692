/*
 * Turns editor positions, clips, media and gaps into mention values, then reads any such value
 * back as a kind, a label, a key or JSON. The builders do the normalising: spans and playheads
 * become whole, non-negative frames with matching timecodes, and empty or neutral details are left
 * unset. The readers only dispatch on the variant's alternative and trust what the builder stored,
 * so a mention must be built before it is labelled, keyed or serialised. They keep no state
 * between calls.
 */
#include "timeline/read/mention.h"

#include <algorithm>
#include <utility>

#include "timeline/model/clip_fields.h"
#include "timeline/read/timecode.h"

namespace reelmint {

namespace {

// Merges several lambdas into one visitor. The using-declaration brings every base's call operator
// into one overload set; without it, a call would be ambiguous between the bases.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets `Overloaded{...}` deduce its bases from the lambdas, whose types cannot be spelled out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// start = max(0, round(min)), end = max(start, round(max)).
MentionSpan mentionSpan(double a, double b, double fps) {
    // Each end is rounded before the subtraction, so the duration always equals the difference of
    // the two frames shown: 10.4 and 20.6 become 10 and 21, lasting 11, although the raw
    // difference is 10.2.
    const std::int64_t x = wholeFrame(a);
    const std::int64_t y = wholeFrame(b);
    // The ends may come in either order, as from a backwards drag: 120 and -30 give 0 to 120. When
    // both are negative, such as -50 and -20, the span collapses to 0 to 0 and never runs
    // backwards.
    const std::int64_t start = std::max<std::int64_t>(0, std::min(x, y));
    const std::int64_t end = std::max(start, std::max(x, y));
    return {start,
            end,
            end - start,
            fps,
            formatTimecode(static_cast<double>(start), fps),
            formatTimecode(static_cast<double>(end), fps)};
}

void writeSpan(Json& out, const MentionSpan& m) {
    out["startFrame"] = m.startFrame;
    out["endFrame"] = m.endFrame;
    out["durationFrames"] = m.durationFrames;
    out["fps"] = jsonNumber(m.fps);
    out["startTimecode"] = m.startTimecode;
    out["endTimecode"] = m.endTimecode;
}

std::string span(std::int64_t start, std::int64_t end) {
    return std::to_string(start) + "-" + std::to_string(end);
}

// Start and end timecodes joined by an en dash.
std::string timecodeSpan(const std::string& start, const std::string& end) {
    return start + "\u2013" + end;
}

}  // namespace

PlayheadMention buildPlayheadMention(double frame, double fps) {
    // The timecode below is formatted from this rounded, clamped frame, not from the raw input, so
    // the two cannot disagree.
    const std::int64_t at = std::max<std::int64_t>(0, wholeFrame(frame));
    return {at, fps, formatTimecode(static_cast<double>(at), fps)};
}

RangeMention buildRangeMention(double startFrame, double endFrame, double fps) {
    RangeMention mention{mentionSpan(startFrame, endFrame, fps), {}};
    // Filled in second because it needs the duration that mentionSpan has just worked out.
    mention.durationTimecode = formatTimecode(static_cast<double>(mention.durationFrames), fps);
    return mention;
}

ClipMention buildClipMention(const Clip& clip, std::optional<std::string> trackId) {
    // Unlike spans, the clip's start and end are kept as read, with no rounding or clamping here.
    ClipMention mention{clip.id(), std::move(trackId), clipStart(clip), clipEnd(clip), {}, {}};
    if (const Json* ref = clip.find("media_ref"); ref != nullptr && ref->is_string()) {
        const auto& text = ref->get_ref<const std::string&>();
        if (!text.empty()) mention.source = text;
    }
    if (const Json* speed = clip.find("speed"); speed != nullptr && speed->is_number()) {
        const double value = speed->get<double>();
        // Normal speed stays unset, so a speed of 2 reaches the JSON while 1, a missing field or a
        // non-number adds no key.
        if (value != 1) mention.speed = value;
    }
    return mention;
}

MediaMention buildMediaMention(std::string ref, std::string name, std::string mediaKind) {
    // The reference is kept even when empty. An empty name or kind becomes unset instead, which
    // lets mentionLabel fall back to the reference and mentionJson drop the key.
    MediaMention mention{std::move(ref), {}, {}};
    if (!name.empty()) mention.name = std::move(name);
    if (!mediaKind.empty()) mention.mediaKind = std::move(mediaKind);
    return mention;
}

GapMention buildGapMention(std::string trackId, Gap gap, double fps) {
    return {mentionSpan(gap.start, gap.end, fps), std::move(trackId)};
}

std::string_view mentionKind(const Mention& mention) {
    // Every alternative needs its own lambda here, and in the visits below; a new mention type
    // without one does not compile. The views point at string literals, so they outlive the
    // mention.
    return std::visit(Overloaded{
                          [](const PlayheadMention&) { return std::string_view("playhead"); },
                          [](const RangeMention&) { return std::string_view("range"); },
                          [](const ClipMention&) { return std::string_view("clip"); },
                          [](const MediaMention&) { return std::string_view("media"); },
                          [](const GapMention&) { return std::string_view("gap"); },
                      },
                      mention);
}

std::string mentionLabel(const Mention& mention) {
    return std::visit(Overloaded{
                          [](const PlayheadMention& m) { return "playhead " + m.timecode; },
                          [](const RangeMention& m) {
                              return "range " + timecodeSpan(m.startTimecode, m.endTimecode);
                          },
                          [](const ClipMention& m) { return "clip " + m.clipId; },
                          [](const MediaMention& m) { return m.name ? *m.name : m.ref; },
                          [](const GapMention& m) {
                              return "gap " + m.trackId + " " +
                                     timecodeSpan(m.startTimecode, m.endTimecode);
                          },
                      },
                      mention);
}

// The key holds identity only: two mentions of one clip with different speeds or tracks share a
// key, as do equal frame ranges at different rates. Frames 30 to 90 give "range:30-90", and a gap
// adds its track before the span.
std::string mentionKey(const Mention& mention) {
    return std::visit(
        Overloaded{
            [](const PlayheadMention& m) { return "playhead:" + std::to_string(m.frame); },
            [](const RangeMention& m) { return "range:" + span(m.startFrame, m.endFrame); },
            [](const ClipMention& m) { return "clip:" + m.clipId; },
            [](const MediaMention& m) { return "media:" + m.ref; },
            [](const GapMention& m) {
                return "gap:" + m.trackId + ":" + span(m.startFrame, m.endFrame);
            },
        },
        mention);
}

Json mentionJson(const Mention& mention) {
    Json out = {{"kind", mentionKind(mention)}};
    std::visit(Overloaded{
                   [&](const PlayheadMention& m) {
                       out["frame"] = m.frame;
                       out["fps"] = jsonNumber(m.fps);
                       out["timecode"] = m.timecode;
                   },
                   [&](const RangeMention& m) {
                       writeSpan(out, m);
                       out["durationTimecode"] = m.durationTimecode;
                       out["semantics"] = RANGE_SEMANTICS;
                   },
                   [&](const ClipMention& m) {
                       out["clipId"] = m.clipId;
                       // Unset optional fields are omitted, not written as null; the same holds
                       // for the source, speed, name and media kind.
                       if (m.trackId) out["trackId"] = *m.trackId;
                       out["startFrame"] = jsonNumber(m.startFrame);
                       out["endFrame"] = jsonNumber(m.endFrame);
                       if (m.source) out["source"] = *m.source;
                       if (m.speed) out["speed"] = jsonNumber(*m.speed);
                   },
                   [&](const MediaMention& m) {
                       out["ref"] = m.ref;
                       if (m.name) out["name"] = *m.name;
                       if (m.mediaKind) out["mediaKind"] = *m.mediaKind;
                   },
                   [&](const GapMention& m) {
                       out["trackId"] = m.trackId;
                       writeSpan(out, m);
                       out["semantics"] = RANGE_SEMANTICS;
                   },
               },
               mention);
    return out;
}

}  // namespace reelmint
