// The names edits commit under: the receipt's `op` and the undo entry's name.
#pragma once

#include <string_view>

namespace reelmint {

// Gives each edit name a single spelling as a compile-time constant, shared by the code that
// includes it. The views point at string literals, which last for the whole program, so a label
// can be kept without copying its text.
inline constexpr std::string_view OP_ADD_CLIPS = "add_clips";
inline constexpr std::string_view OP_INSERT_CLIPS = "insert_clips";
inline constexpr std::string_view OP_ADD_TEXT_CLIPS = "add_text_clips";
inline constexpr std::string_view OP_UPDATE_TEXT = "update_text";
inline constexpr std::string_view OP_MOVE_CLIPS = "move_clips";
// The Alt-drag duplicate and the duplicate in place alike.
inline constexpr std::string_view OP_DUPLICATE_CLIPS = "duplicate_clips";
// Compare labels whole: the prefix `trim_` would match this one and `trim_to_playhead` but miss
// `ripple_trim`.
inline constexpr std::string_view OP_TRIM_CLIPS = "trim_clips";
inline constexpr std::string_view OP_NUDGE_CLIPS = "nudge_clips";
inline constexpr std::string_view OP_SET_CLIP_ENABLED = "set_clip_enabled";
inline constexpr std::string_view OP_TRIM_TO_PLAYHEAD = "trim_to_playhead";
inline constexpr std::string_view OP_RIPPLE_TRIM = "ripple_trim";
inline constexpr std::string_view OP_ROLL_EDIT = "roll_edit";
inline constexpr std::string_view OP_SLIP_CLIP = "slip_clip";
inline constexpr std::string_view OP_SLIDE_CLIP = "slide_clip";
inline constexpr std::string_view OP_SPLIT_CLIPS = "split_clips";
inline constexpr std::string_view OP_PASTE_CLIPS = "paste_clips";
inline constexpr std::string_view OP_REMOVE_CLIPS = "remove_clips";
inline constexpr std::string_view OP_LINK_CLIPS = "link_clips";
inline constexpr std::string_view OP_UNLINK_CLIPS = "unlink_clips";
// One operation under two names: the assistant's and the inspector's.
inline constexpr std::string_view OP_SET_TRANSITION = "set_transition";
inline constexpr std::string_view OP_APPLY_TRANSITION = "apply_transition";
// Distinct from `remove_clips`, so code that handles deletions by label has to test for both.
inline constexpr std::string_view OP_RIPPLE_DELETE = "ripple_delete";
inline constexpr std::string_view OP_SET_CLIP_PROPERTIES = "set_clip_properties";
// Differs from the next label by one letter, and both have the same type, so the compiler can't
// catch a mix-up.
inline constexpr std::string_view OP_SET_TRACK = "set_track";
inline constexpr std::string_view OP_SET_TRACKS = "set_tracks";

}  // namespace reelmint
