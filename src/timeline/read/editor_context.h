// Where the user is looking: the playhead and the selection the editor publishes for the
// agent's timeline read and for the mention picker.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reelmint {

// A selected span, half-open [startFrame, endFrame).
struct FrameRange {
    double startFrame = 0;
    double endFrame = 0;
};

// A gap selection is the POINT the user clicked in empty space, resolved through `gapAt`
// at every use, so an edit that fills the space leaves nothing selected instead of a stale
// span that would point at material.
struct GapPoint {
    std::string trackId;
    double atFrame = 0;
};

// The editor's latest published state for one project.
struct EditorContext {
    std::string projectId;                // the project whose editor published it
    std::optional<double> playheadFrame;  // project frames; none without a timeline
    std::vector<std::string> selectedClipIds;
    std::optional<FrameRange> selectedRange;
    std::optional<GapPoint> selectedGap;
};

}  // namespace reelmint
