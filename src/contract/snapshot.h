// The built-in snapshot of the tool contract: each tool's top-level parameter names and
// the required ones, as contract CONTRACT_SNAPSHOT_VERSION lists them. It holds no types or
// ranges, so only the unknown-parameter check can use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

// The tool's parameter names, alphabetical; nothing for a tool outside the snapshot.
std::optional<std::vector<std::string>> snapshotParams(std::string_view name);

// The required subset, alphabetical; nothing for a tool outside the snapshot.
std::optional<std::vector<std::string>> snapshotRequired(std::string_view name);

}  // namespace reelmint
