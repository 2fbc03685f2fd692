// The editor's file system: the local file service, with the trash and the streaming media
// probe going through the host's commands (trash_path, probe_media_file) like every other
// host service the editor uses. It holds no state; every call is independent.
#pragma once

#include <set>

#include "storage/local_fs.h"

namespace reelmint {

class HostFs final : public LocalFs {
public:
    explicit HostFs(std::set<FsCapability> omit = {});

    bool has(FsCapability op) const override;

    // The OS trash (the freedesktop trash here). A failure stays a failure: nothing is
    // deleted in its place.
    QCoro::Task<void> trash(std::string path) override;
    // Reports of how far the file has been read go, through a channel of this call's own, to
    // the import-progress sink as progress(path, read, total).
    QCoro::Task<MediaProbe> probeMedia(std::string path, std::uint64_t headBytes) override;

private:
    std::set<FsCapability> omit_;
};

}  // namespace reelmint
