#include "platform/platform.h"

#include <utility>

namespace reelmint {

namespace {
ApiBaseUrlSource& apiBaseUrlSource() {
    static ApiBaseUrlSource source;
    return source;
}
}  // namespace

std::string Platform::apiBaseUrl() const {
    const ApiBaseUrlSource& source = apiBaseUrlSource();
    return source ? source() : std::string();
}

Platform makePlatform(bool insideHost) {
    if (insideHost) return Platform{"desktop", {true, true}};
    return Platform{"web", {false, false}};
}

Platform detectPlatform() {
    return makePlatform(true);
}

const Platform& platform() {
    static const Platform detected = detectPlatform();
    return detected;
}

ApiBaseUrlSource setApiBaseUrlSource(ApiBaseUrlSource source) {
    return std::exchange(apiBaseUrlSource(), std::move(source));
}

}  // namespace reelmint
