/*
 * Reads a clip's times, speed and link group with fixed fallbacks, and builds the two values edits
 * derive from them: the source end and a moved copy. The straddle test rests on the start and end
 * readers, and the derived source end on the speed reader. No state is kept, and the input clip is
 * left as it was.
 */
#include "timeline/model/clip_fields.h"

#include <cmath>
#include <string_view>

#include "lib/json.h"
#include "lib/numbers.h"
#include "timeline/model/time_units.h"

namespace reelmint {

double clipStart(const Clip& clip) {
    return clip.timelineIn().value_or(0);
}

double clipEnd(const Clip& clip) {
    return clip.timelineOut().value_or(0);
}

bool clipStraddles(const Clip& clip, double at) {
    return clipStart(clip) < at && at < clipEnd(clip);
}

double clipSpeed(const Clip& clip) {
    const Json* speed = clip.find("speed");
    if (speed == nullptr || !speed->is_number()) return 1;
    const double value = speed->get<double>();
    // Only zero and NaN fall back here; a negative speed is returned as stored.
    return value == 0 || std::isnan(value) ? 1 : value;
}

std::optional<double> derivedSourceOut(const Clip& clip) {
    const auto isTrue = [&](std::string_view key) {
        const Json* value = clip.find(key);
        return value != nullptr && value->is_boolean() && value->get<bool>();
    };
    if (!clip.isObject() || isTrue("loop") || isTrue("stretch")) return std::nullopt;
    const Json* sourceIn = clip.find("source_in");
    const std::optional<double> in = clip.timelineIn();
    const std::optional<double> out = clip.timelineOut();
    if (sourceIn == nullptr || !isNum(*sourceIn) || !in || !out || !isNum(*in) || !isNum(*out))
        return std::nullopt;
    // Only the scaled span is rounded, so a fractional source_in stays fractional. With source_in
    // 10, span 61 and speed 1.25, 76.25 rounds to 76 and the result is 86.
    return sourceIn->get<double>() + jsRound((*out - *in) * clipSpeed(clip));
}

const std::string* clipLinkGroup(const Clip& clip) {
    const std::string& group = clip.linkGroup();
    return group.empty() ? nullptr : &group;
}

ClipPtr shiftedClip(const Clip& clip, double delta) {
    return clip.edited([&](Json& json) {
        for (const char* key : {"timeline_in", "timeline_out"}) {
            const auto it = json.find(key);
            if (it != json.end() && it->is_number()) *it = jsonNumber(it->get<double>() + delta);
        }
    });
}

}  // namespace reelmint
