// The local file system with the host's streaming media probe, for the stores tools use.
#pragma once

#include <set>

#include "storage/local_fs.h"

namespace reelmint {

class ProbingLocalFs : public LocalFs {
public:
    explicit ProbingLocalFs(std::set<FsCapability> omit = {}) : LocalFs(std::move(omit)) {}

    bool has(FsCapability op) const override;
    // probeMediaBlocking on the thread pool; its failures come back as FsError.
    QCoro::Task<MediaProbe> probeMedia(std::string path, std::uint64_t headBytes) override;
};

}  // namespace reelmint
