// Small documents for the edit helper tests, and a compact picture of their lanes.
#pragma once

#include <map>
#include <string>

#include "lib/json.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline.h"

namespace reelmint::test {

// clip() with `n: id` before `extra`: `n` names the clip in lanes() and survives splits and
// copies, which get new ids.
Json namedClip(const std::string& id, double in, double out, Json extra = Json::object());

// Each track id to its clips by start: "A[0,30) B[30,60)g1", where g1, g2, ... number the
// link groups in order of first appearance across the whole document, and a clip without
// a name (one a helper built) shows as "new".
std::map<std::string, std::string> lanes(const TimelinePtr& timeline);

// The clip with this `n` name and this start; fails the test when absent.
ClipPtr clipNamed(const TimelinePtr& timeline, const std::string& name, double start);

// Every clip of `after` equal to the clip with its id in `before` is that very object, and
// every track whose content did not change is the very same track.
void expectUntouchedShared(const TimelinePtr& before, const TimelinePtr& after);

}  // namespace reelmint::test
