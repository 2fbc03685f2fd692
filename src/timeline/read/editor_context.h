// Where the user is looking: the playhead and the selection the editor publishes for the
// agent's timeline read and for the mention picker.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelmint {

// A selected span, half-open [startFrame, endFrame).
struct FrameRange {
    double startFrame = 0;
    double endFrame = 0;
    bool operator==(const FrameRange&) const = default;
};

// A gap selection is the POINT the user clicked in empty space, resolved through `gapAt`
// at every use, so an edit that fills the space leaves nothing selected instead of a stale
// span that would point at material.
struct GapPoint {
    std::string trackId;
    double atFrame = 0;
    bool operator==(const GapPoint&) const = default;
};

// A list of clip ids shared with whoever made it: the editor publishes its selection (which
// may hold every clip of the project) without copying it.
using SharedIds = std::shared_ptr<const std::vector<std::string>>;

inline SharedIds sharedIds(std::vector<std::string> ids) {
    return std::make_shared<const std::vector<std::string>>(std::move(ids));
}

// The editor's latest published state for one project.
struct EditorContext {
    std::string projectId;                // the project whose editor published it
    std::optional<double> playheadFrame;  // project frames; none without a timeline
    SharedIds selectedClipIds;            // null or empty: nothing selected
    std::optional<FrameRange> selectedRange;
    std::optional<GapPoint> selectedGap;
};

}  // namespace reelmint
