/*
 * Adds media probing to the local file system by running the blocking probe in the pool and
 * turning its runtime errors into FsError.
 */
#include "host/lib/probing_fs.h"

#include <stdexcept>

#include "host/lib/media_probe.h"
#include "lib/async.h"

namespace reelmint {

bool ProbingLocalFs::has(FsCapability op) const {
    // A probe reads the file's bytes, so it is offered exactly when ReadBytes is.
    if (op == FsCapability::ProbeMedia) return LocalFs::has(FsCapability::ReadBytes);
    return LocalFs::has(op);
}

QCoro::Task<MediaProbe> ProbingLocalFs::probeMedia(std::string path, std::uint64_t headBytes) {
    if (!has(FsCapability::ProbeMedia)) throwUnsupported(FsCapability::ProbeMedia);
    auto work = [path, headBytes] {
        try {
            return probeMediaBlocking(path, headBytes);
        } catch (const std::runtime_error& error) {
            throw FsError(FsErrorKind::Other, error.what());
        }
    };
    co_return co_await runInPool(std::move(work));
}

}  // namespace reelmint
