// Files dropped on the window from the desktop, as the window's drop router reports them:
// "tovel:os-drop" {paths, target, element, x, y} and "tovel:os-drag-over" {target, x, y}, with
// no detail when the drag leaves. The target is the drop zone under the cursor ("library",
// "track", "chat"; empty for none), named by the zone's `tovelDrop` property.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/subscription.h"

namespace reelmint {

// The widget property that names a drop zone.
inline constexpr const char* TOVEL_DROP_PROPERTY = "tovelDrop";

// `fn` gets the paths of every drop aimed at `target` (entries that are not text left out).
[[nodiscard]] Subscription onOsDrop(std::string target,
                                    std::function<void(std::vector<std::string> paths)> fn);
// `fn` gets the target under a hovering drag, or nothing when the drag left the window.
[[nodiscard]] Subscription onOsDragOver(std::function<void(std::optional<std::string> target)> fn);

}  // namespace reelmint
