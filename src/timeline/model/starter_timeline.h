// New documents: the empty timeline a project starts from and its two starter lanes.
#pragma once

#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

// {units "frames", canvas {width, height, fps} each truncated to an integer, tracks [],
// failures []}. Valid as it stands: an empty timeline is a legal editing state.
TimelinePtr emptyTimeline(double width = DEFAULT_CANVAS.width,
                          double height = DEFAULT_CANVAS.height, double fps = DEFAULT_CANVAS.fps);

// The two empty starter lanes: video "v1" (where the first placement lands) and audio "a1".
std::vector<TrackPtr> starterTracks();

}  // namespace reelmint
