/*
 * Provides the platform record, fixed on first use, and the backend address, looked up through a
 * seam on each call.
 */
#include "platform/platform.h"

namespace reelmint {

Seam<ApiBaseUrlSource>& apiBaseUrlSeam() {
    static Seam<ApiBaseUrlSource> seam;
    return seam;
}

std::string Platform::apiBaseUrl() const {
    const ApiBaseUrlSource source = apiBaseUrlSeam().get();
    return source ? source() : std::string();
}

Platform makePlatform(bool insideHost) {
    // The two flags are localTools and fileSystem, in that order.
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

}  // namespace reelmint
