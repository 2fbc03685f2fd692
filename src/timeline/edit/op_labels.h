// The names edits commit under: the receipt's `op` and the undo entry's name.
#pragma once

#include <string_view>

namespace reelmint {

inline constexpr std::string_view OP_ADD_CLIPS = "add_clips";
inline constexpr std::string_view OP_INSERT_CLIPS = "insert_clips";
inline constexpr std::string_view OP_ADD_TEXT_CLIPS = "add_text_clips";
inline constexpr std::string_view OP_UPDATE_TEXT = "update_text";
inline constexpr std::string_view OP_MOVE_CLIPS = "move_clips";
// The Alt-drag duplicate and the duplicate in place alike.
inline constexpr std::string_view OP_DUPLICATE_CLIPS = "duplicate_clips";
inline constexpr std::string_view OP_TRIM_CLIPS = "trim_clips";
inline constexpr std::string_view OP_NUDGE_CLIPS = "nudge_clips";
inline constexpr std::string_view OP_SET_CLIP_ENABLED = "set_clip_enabled";
inline constexpr std::string_view OP_TRIM_TO_PLAYHEAD = "trim_to_playhead";

}  // namespace reelmint
