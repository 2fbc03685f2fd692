// Small seconds documents (no `units`) for the export command's tests.
#pragma once

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint::test {

inline TimelinePtr secondsDoc(Json tracks, double width, double height, double fps = 30) {
    return Timeline::fromJson(
        {{"canvas", {{"width", width}, {"height", height}, {"fps", fps}}}, {"tracks", tracks}});
}

inline Json renderTrack(const char* id, const char* kind, Json clips, double z = 0) {
    return {{"id", id}, {"kind", kind}, {"z", z}, {"clips", clips}};
}

}  // namespace reelmint::test
