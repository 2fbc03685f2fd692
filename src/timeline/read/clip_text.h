// The words a text clip shows, read the same way by the timeline read and its summaries.
#pragma once

#include <string>

#include "timeline/model/timeline.h"

namespace reelmint {

// `content` when it is a string; the runs' string `text` values joined by a space when it
// is a list; else the legacy `text` string; else "".
std::string clipText(const Clip& clip);

}  // namespace reelmint
