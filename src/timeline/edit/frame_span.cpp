/*
 * Computes spans in project frames from two sources: a request entry, which is refused by
 * exception when incomplete or empty, and a range of source seconds, which is mapped through a
 * clip and cut to its edges.
 */
#include "timeline/edit/frame_span.h"

#include <algorithm>
#include <string>

#include "lib/numbers.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

FrameSpan spanFrames(const Json& entry, double fps) {
    const Json* start = givenMember(entry, "timeline_in");
    if (start == nullptr) throw OpError("each entry needs 'timeline_in'");
    const auto in = static_cast<double>(toFrames(*start, fps));
    double out = 0;
    if (const Json* end = givenMember(entry, "timeline_out")) {
        out = static_cast<double>(toFrames(*end, fps));
    } else if (const Json* duration = givenMember(entry, "duration")) {
        // The duration is converted by itself and then added to the converted start.
        out = in + static_cast<double>(toFrames(*duration, fps));
    } else {
        throw OpError("each entry needs 'timeline_out' or 'duration'");
    }
    if (out <= in)
        throw OpError("timeline_out must be after timeline_in (got in=" + formatNumber(in) +
                      ", out=" + formatNumber(out) + " frames)");
    return {in, out};
}

std::optional<FrameSpan> clipSpanToFrames(const Clip& clip, double startSeconds, double endSeconds,
                                          double fps) {
    const double clipIn = clip.timelineIn().value_or(0);
    const double clipOut = clip.timelineOut().value_or(0);
    const Json* sourceIn = clip.find("source_in");
    const double trim = sourceIn != nullptr && isNum(*sourceIn) ? sourceIn->get<double>() : 0;
    const Json* speedValue = clip.find("speed");
    double speed = speedValue != nullptr && isNum(*speedValue) ? speedValue->get<double>() : 1;
    // A speed of zero or below counts as 1, which keeps the division below defined and the mapping
    // in forward order.
    if (speed <= 0) speed = 1;

    // With the clip at frame 100, fps 30, source_in 60 and speed 2, second 4 lands on 100 + (120 -
    // 60) / 2 = 130.
    const auto toProject = [&](double seconds) { return clipIn + (seconds * fps - trim) / speed; };
    const double start = toProject(startSeconds);
    const double end = toProject(endSeconds);
    // A range that only touches an edge passes, and clamping then gives a span whose ends are
    // equal.
    if (end < clipIn || start > clipOut) return std::nullopt;
    const auto clamp = [&](double frame) { return std::min(std::max(frame, clipIn), clipOut); };
    return FrameSpan{jsRound(clamp(start)), jsRound(clamp(end))};
}

}  // namespace reelmint
