// Where the media probe of an import reports how far it has read a file. The import jobs
// store installs the sink; with none installed the reports are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/seam.h"

namespace reelmint {

// Main thread: bytes of `path` read so far out of `total`.
using ImportProgressSink =
    std::function<void(const std::string& path, std::uint64_t read, std::uint64_t total)>;

Seam<ImportProgressSink>& importProgressSeam();

}  // namespace reelmint
