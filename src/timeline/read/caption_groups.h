// A track's clips as the agent reads them: compact clips, with each caption group of more
// than one clip folded into a single row. Hundreds of caption clips would otherwise fill
// the model's reading with near-identical entries.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// A group row's text is cut to this many UTF-16 units, then "…" follows.
inline constexpr std::size_t CAPTION_GROUP_TEXT_UNITS = 240;

inline constexpr std::string_view CAPTION_GROUP_NOTE =
    "collapsed; restyle with update_text{caption_group}, or pass caption_detail:true for each "
    "clip";

// The clips as `compactClip` rows, in order, except that every `caption_group` (a
// non-empty string) held by more than one clip becomes one row at its first member:
// {kind "caption_group", caption_group, timeline_in (earliest start), timeline_out (latest
// end), count, text (the members' non-empty words joined by a space, cut), note}. A group
// of one stays a clip: a row would hide its id and save nothing.
Json collapseCaptionGroups(std::span<const ClipPtr> clips);

}  // namespace reelmint
