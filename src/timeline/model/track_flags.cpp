/*
 * Reduces a JSON value to on or off and reads a track's key that way, a missing key being off.
 */
#include "timeline/model/track_flags.h"

#include <cmath>
#include <string>

namespace reelmint {

bool jsonTruthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const double number = value.get<double>();
        return number != 0 && !std::isnan(number);
    }
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    // Arrays and objects end up here, so even empty ones count as true.
    return true;
}

bool trackFlag(const Track& track, std::string_view key) {
    const Json* value = track.find(key);
    return value != nullptr && jsonTruthy(*value);
}

}  // namespace reelmint
