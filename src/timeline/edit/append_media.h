// Placing one media clip, and the linked audio of a video with sound.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// A placement resolved before the edit: what to store and where, in project frames.
struct MediaSpec {
    std::string source;  // the media_ref to store
    std::string kind;    // "video", "image", "audio" or "lottie" (detectKind's names)
    double tin = 0;
    double tout = 0;
    std::optional<double> sIn{};  // source frames
    std::optional<double> sOut{};
    bool hasAudio = false;
    bool loop = false;     // audio only
    bool stretch = false;  // audio only
    std::optional<std::string> trackId{};
    // What the preflight did differently from the request, in sentences.
    std::optional<std::string> note{};
};

// One clip a placement created. `linkedTo` names the video a linked audio clip belongs to.
struct CreatedClip {
    std::string clipId;
    std::string kind;
    std::string trackId;
    std::optional<std::string> linkedTo;

    // {clip_id, kind, track_id, linked_to?}
    Json toJson() const;
};

// Builds the clip and places it on its track (resolveTrack, creating it when missing);
// with `overwrite`, whatever occupies its span there is cleared first. A video with
// sound also gets a linked audio clip, on the first audio lane other than "music" that is
// free over its span (a new a1, a2, ... when none is); that lane is never cleared.
// Returns the created clips, the placed one first.
std::vector<CreatedClip> appendMediaClip(TimelineDraft& draft, const MediaSpec& placement,
                                         bool overwrite = false);

}  // namespace reelmint
