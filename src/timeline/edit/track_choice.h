// Which track a clip lands on, and which tracks a ripple shifts along.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/frame_span.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

struct DefaultTracks {
    std::string_view audio;
    std::string_view text;
};

// Where audio and text clips land when no track is named.
inline constexpr DefaultTracks DEFAULT_TRACK{"music", "captions"};
// Where pictures land when no track is named: the starter video lane, so the first
// placement fills it instead of opening a lane beside it.
inline constexpr std::string_view DEFAULT_VISUAL_TRACK = "v1";

// The track kind a clip kind needs: "audio", "text", or "video" for everything else.
std::string_view trackKindFor(std::string_view clipKind);

// The index of the track a clip of `clipKind` lands on: `trackId`, else the default
// track for the kind. A track of another kind refuses; a missing one refuses unless
// `create`, which appends {id, kind, z: nextZ, clips: []}.
std::size_t resolveTrack(TimelineDraft& draft, const std::optional<std::string>& trackId,
                         std::string_view clipKind, bool create);

// The text track a whole caption group fits on: `trackId` when given (created when
// missing); else the first unlocked text track where no span overlaps a clip; else a new
// "captions", or the first free of "captions2", "captions3", ...
std::size_t resolveCaptionTrack(TimelineDraft& draft, const std::optional<std::string>& trackId,
                                const std::vector<FrameSpan>& spans);

// The tracks a ripple on `anchor` shifts along: every other track whose `sync_locked` is
// not false and whose id is not in `ignoreIds`.
std::vector<std::size_t> syncLockedTracks(const TrackList& tracks, std::size_t anchor,
                                          const std::vector<std::string>& ignoreIds = {});

}  // namespace reelmint
