// A track's on/off keys (`hidden`, `mute`, `solo`, `locked`) read the way the document's
// other writers read them: any truthy value sets the flag, absent clears it.
#pragma once

#include <string_view>

#include "timeline/model/timeline.h"

namespace reelmint {

// False for null, false, 0, NaN and ""; true for anything else (JavaScript's reading).
bool jsonTruthy(const Json& value);

// jsonTruthy of the key; false when it is absent.
bool trackFlag(const Track& track, std::string_view key);

}  // namespace reelmint
