// Out-of-range scalar knobs (opacity, volume, glow, crop, ducking, fades) are pulled to the
// nearest bound rather than refused, and every change is reported as a note such as
// "opacity 1.4->1". Only plain numbers are clamped: curves, strings and other shapes are
// left for validation and the renderer. Nodes that need no change come back as the very
// same pointers, so a clamped document still shares what it did not change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

struct ClipClamp {
    ClipPtr clip;
    std::vector<std::string> notes;  // "<field> <old>-><new>"
};

struct TrackClamp {
    TrackPtr track;
    std::vector<std::string> notes;  // "<track id>.clips[<index>]: <field> <old>-><new>"
};

struct TimelineClamp {
    TimelinePtr timeline;
    std::vector<std::string> notes;  // as TrackClamp's, track after track
};

// `frames` limited to 0..max(0, spanFrames), not rounded: a fractional fade is legal. The
// fade handle of the timeline panel stops where this clamp would.
double clampFadeFrames(double frames, double spanFrames);

// One clip. Fades are clamped only when its span (timeline_out - timeline_in, in frames)
// is known.
ClipClamp clampClipValues(const ClipPtr& clip, std::optional<double> spanFrames);

// Every clip of a track, each with its own span. Notes name the track ("?" without an id).
TrackClamp clampTrackValues(const TrackPtr& track);

// Every clip of every track. Tracks and clips that are not objects are skipped.
TimelineClamp clampTimelineValues(const TimelinePtr& timeline);

}  // namespace reelmint
