// Where the editor runs and what it may therefore do. "desktop" is the editor inside the
// native host: it runs local tools (outside programs) and reaches the file system directly.
// "web" is the editor without a host, where neither exists.
#pragma once

#include <functional>
#include <string>

#include "lib/seam.h"

namespace reelmint {

struct PlatformCapabilities {
    bool localTools = false;
    bool fileSystem = false;
};

struct Platform {
    std::string name;  // "desktop" or "web"
    PlatformCapabilities capabilities;

    // The backend server address in use, asked afresh each time since the user may change
    // it while the editor runs; empty until the backend connection supplies it.
    std::string apiBaseUrl() const;
};

// The record for an editor inside the native host or without one.
Platform makePlatform(bool insideHost);

// The editor and the native host are one program here, so the host is always present and
// there is no bridge to look for: the answer is always "desktop". The "web" record stays
// for code that must behave as it would without a host.
Platform detectPlatform();

// Decided once, on first use, by detectPlatform.
const Platform& platform();

// What Platform::apiBaseUrl reads; the backend connection installs it.
using ApiBaseUrlSource = std::function<std::string()>;
Seam<ApiBaseUrlSource>& apiBaseUrlSeam();

}  // namespace reelmint
