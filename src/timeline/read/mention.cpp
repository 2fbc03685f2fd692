#include "timeline/read/mention.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/numbers.h"
#include "timeline/model/clip_fields.h"
#include "timeline/read/timecode.h"

namespace reelmint {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

struct FrameSpan {
    std::int64_t start;
    std::int64_t end;
};

FrameSpan normalizedSpan(double a, double b) {
    const std::int64_t x = wholeFrame(a);
    const std::int64_t y = wholeFrame(b);
    const std::int64_t start = std::max<std::int64_t>(0, std::min(x, y));
    return {start, std::max(start, std::max(x, y))};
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
    const std::int64_t at = std::max<std::int64_t>(0, wholeFrame(frame));
    return {at, fps, formatTimecode(static_cast<double>(at), fps)};
}

RangeMention buildRangeMention(double startFrame, double endFrame, double fps) {
    const FrameSpan s = normalizedSpan(startFrame, endFrame);
    const std::int64_t duration = s.end - s.start;
    return {s.start,
            s.end,
            duration,
            fps,
            formatTimecode(static_cast<double>(s.start), fps),
            formatTimecode(static_cast<double>(s.end), fps),
            formatTimecode(static_cast<double>(duration), fps)};
}

ClipMention buildClipMention(const Clip& clip, std::optional<std::string> trackId) {
    ClipMention mention{clip.id(), std::move(trackId), clipStart(clip), clipEnd(clip), {}, {}};
    if (const Json* ref = clip.find("media_ref"); ref != nullptr && ref->is_string()) {
        const auto& text = ref->get_ref<const std::string&>();
        if (!text.empty()) mention.source = text;
    }
    if (const Json* speed = clip.find("speed"); speed != nullptr && speed->is_number()) {
        const double value = speed->get<double>();
        if (value != 1) mention.speed = value;
    }
    return mention;
}

MediaMention buildMediaMention(std::string ref, std::string name, std::string mediaKind) {
    MediaMention mention{std::move(ref), {}, {}};
    if (!name.empty()) mention.name = std::move(name);
    if (!mediaKind.empty()) mention.mediaKind = std::move(mediaKind);
    return mention;
}

GapMention buildGapMention(std::string trackId, Gap gap, double fps) {
    const FrameSpan s = normalizedSpan(gap.start, gap.end);
    return {std::move(trackId),
            s.start,
            s.end,
            s.end - s.start,
            fps,
            formatTimecode(static_cast<double>(s.start), fps),
            formatTimecode(static_cast<double>(s.end), fps)};
}

std::string_view mentionKind(const Mention& mention) {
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
                       out["startFrame"] = m.startFrame;
                       out["endFrame"] = m.endFrame;
                       out["durationFrames"] = m.durationFrames;
                       out["fps"] = jsonNumber(m.fps);
                       out["startTimecode"] = m.startTimecode;
                       out["endTimecode"] = m.endTimecode;
                       out["durationTimecode"] = m.durationTimecode;
                       out["semantics"] = RANGE_SEMANTICS;
                   },
                   [&](const ClipMention& m) {
                       out["clipId"] = m.clipId;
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
                       out["startFrame"] = m.startFrame;
                       out["endFrame"] = m.endFrame;
                       out["durationFrames"] = m.durationFrames;
                       out["fps"] = jsonNumber(m.fps);
                       out["startTimecode"] = m.startTimecode;
                       out["endTimecode"] = m.endTimecode;
                       out["semantics"] = RANGE_SEMANTICS;
                   },
               },
               mention);
    return out;
}

}  // namespace reelmint
