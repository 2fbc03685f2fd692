// The streaming media probe: content id, size and leading bytes of a file, read once with
// memory bounded by one 1 MiB buffer and the head, whatever the file's size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "storage/fs_like.h"

namespace reelmint {

// Bytes hashed so far and the file's size. Reports come at least 8 MiB apart and at most
// about 100 per file; a file that reported at all ends with {size, size}.
using ProbeProgress = std::function<void(std::uint64_t read, std::uint64_t total)>;

// Blocking. Refuses anything but a regular file, which is opened without waiting, so a
// FIFO or device named like media never holds the thread. Throws std::runtime_error: an
// unopenable file as "<path>: <OS error>", before any report.
MediaProbe probeMediaBlocking(const std::string& path, std::uint64_t headBytes,
                              const ProbeProgress& onProgress = nullptr);

}  // namespace reelmint
