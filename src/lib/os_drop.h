// The name of the widget property that marks a drop zone for files dragged in from the
// desktop ("library", "track", "chat"); the window's router (ui/os_drop.h) reads it.
#pragma once

namespace reelmint {

inline constexpr const char* TOVEL_DROP_PROPERTY = "tovelDrop";

}  // namespace reelmint
