/*
 * Keeps one process-wide map from a source to its pixel size, with a counter and listeners that
 * report changes. Readers look a source up, or compare the counter with the value they saw last.
 */
#include "preview/asset_dims.h"

#include <cmath>
#include <map>

#include "lib/listeners.h"

namespace reelmint {

namespace {

struct Registry {
    std::map<std::string, AssetDims, std::less<>> sizes;
    std::uint64_t version = 0;
    Listeners<> listeners;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool positive(double v) {
    return std::isfinite(v) && v > 0;
}

}  // namespace

void setAssetDims(const std::string& source, AssetDims dims) {
    if (!positive(dims.w) || !positive(dims.h)) return;
    Registry& r = registry();
    const auto it = r.sizes.find(source);
    // A repeated report of the same size stops here, so listeners do not run for nothing.
    if (it != r.sizes.end() && it->second.w == dims.w && it->second.h == dims.h) return;
    r.sizes[source] = dims;
    ++r.version;
    // Listeners run last so that they read the new size and version.
    r.listeners.notify();
}

std::optional<AssetDims> assetDims(std::string_view source) {
    const Registry& r = registry();
    const auto it = r.sizes.find(source);
    if (it == r.sizes.end()) return std::nullopt;
    return it->second;
}

std::uint64_t assetDimsVersion() {
    return registry().version;
}

Subscription subscribeAssetDims(std::function<void()> fn) {
    return registry().listeners.add(std::move(fn));
}

}  // namespace reelmint
