// The pixel sizes of media sources as the preview's decoders learned them, shared by every
// project for the application's life (a source's size does not change). The stage overlay
// reads them; callers degrade when a size is not known yet, they never guess. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/subscription.h"
#include "preview/scene.h"

namespace reelmint {

// Ignored when either side is not a positive number or the size is the one stored; else
// stores it, bumps the version and tells every listener.
void setAssetDims(const std::string& source, AssetDims dims);
std::optional<AssetDims> assetDims(std::string_view source);
// A new value means some size landed.
std::uint64_t assetDimsVersion();
[[nodiscard]] Subscription subscribeAssetDims(std::function<void()> fn);

}  // namespace reelmint
