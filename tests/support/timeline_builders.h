// Small timeline documents for tests: clips, tracks and a frames document around them.
#pragma once

#include <functional>
#include <random>
#include <string>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint::test {

// {id, timeline_in, timeline_out} plus `extra`.
Json clip(const std::string& id, double in, double out, Json extra = Json::object());
// {id, kind, z: 0, <extra>, clips}
Json track(const std::string& id, const std::string& kind, Json clips, Json extra = Json::object());
// A frames document (1080×1920) at `fps` with these tracks.
TimelinePtr doc(Json tracks, double fps = 30);

// The legacy form of a frames document: `units` "seconds" and its times in seconds. With
// `jitter`, each clip's own times also move by less than half a frame, so converting the
// document back to frames must give `frames` again.
TimelinePtr legacySeconds(const TimelinePtr& frames, std::mt19937* jitter = nullptr);

// The message of the OpError `action` throws, or "(no refusal)".
std::string refusal(const std::function<void()>& action);

}  // namespace reelmint::test
