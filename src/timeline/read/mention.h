// Mentions: what the chat composer attaches to a message to point at part of the edit (the
// playhead, a range, a clip, a library item, a gap on one track). Frames are authoritative;
// timecodes are derived for reading; ranges and gaps are half-open.
//
// A gap is empty space on ONE track while a range spans the timeline and usually holds
// material; the model must tell them apart, hence two kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.h"
#include "timeline/model/gaps.h"
#include "timeline/model/timeline.h"

namespace reelmint {

inline constexpr std::string_view RANGE_SEMANTICS = "startInclusiveEndExclusive";

struct PlayheadMention {
    std::int64_t frame = 0;
    double fps = 0;
    std::string timecode;
};

// The frames and timecodes a range and a gap share: a half-open span, normalised.
struct MentionSpan {
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::int64_t durationFrames = 0;
    double fps = 0;
    std::string startTimecode;
    std::string endTimecode;
};

struct RangeMention : MentionSpan {
    std::string durationTimecode;
};

struct ClipMention {
    std::string clipId;
    std::optional<std::string> trackId;
    double startFrame = 0;
    double endFrame = 0;
    std::optional<std::string> source;  // the clip's media_ref
    std::optional<double> speed;        // only a speed other than 1
};

struct MediaMention {
    std::string ref;
    std::optional<std::string> name;
    std::optional<std::string> mediaKind;
};

struct GapMention : MentionSpan {
    std::string trackId;
};

using Mention = std::variant<PlayheadMention, RangeMention, ClipMention, MediaMention, GapMention>;

// The playhead at max(0, round(frame)).
PlayheadMention buildPlayheadMention(double frame, double fps);
// The two ends in either order: start = max(0, round(min)), end = max(start, round(max)).
RangeMention buildRangeMention(double startFrame, double endFrame, double fps);
// The clip's id and span; `source` when its media_ref is a non-empty string, `speed` when
// it is a number other than 1.
ClipMention buildClipMention(const Clip& clip, std::optional<std::string> trackId = std::nullopt);
// Empty `name` and `mediaKind` are left out.
MediaMention buildMediaMention(std::string ref, std::string name = {}, std::string mediaKind = {});
// The gap's ends normalised as a range's are.
GapMention buildGapMention(std::string trackId, Gap gap, double fps);

// "playhead", "range", "clip", "media" or "gap".
std::string_view mentionKind(const Mention& mention);

// The chip text: "playhead 00:00:02:15", "range 00:00:01:00–00:00:03:00", "clip <id>", the
// media's name (else its ref), "gap <track id> <start>–<end>".
std::string mentionLabel(const Mention& mention);

// The identity that makes a repeated mention a no-op: "playhead:<frame>",
// "range:<start>-<end>", "clip:<id>", "media:<ref>", "gap:<track id>:<start>-<end>". Two gaps
// on one track are different subjects.
std::string mentionKey(const Mention& mention);

// The record as the message carries it: `kind`, then the fields in a fixed order.
Json mentionJson(const Mention& mention);

}  // namespace reelmint
