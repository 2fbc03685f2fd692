// A project packed into one self-contained ZIP archive for moving or sharing: its settings,
// the timeline as the editor holds it, every catalogued media file (media linked in place
// included) under library/, the catalogue rewritten to match, and the thumbnail.
//
// The archive streams from the media files while it is written, so memory does not grow
// with the media. It is written beside the destination and renamed onto it only once whole:
// a failure, a cancel or a crash leaves an earlier bundle of that name as it was.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/abort.h"
#include "lib/json.h"
#include "project/project_aggregate.h"
#include "storage/project_store_access.h"

namespace reelmint {

// The largest total of media bytes a bundle may hold: 2 GiB.
inline constexpr std::uint64_t MAX_PACK_BYTES = 2147483648ULL;

// "this project's media is too large to bundle (over <limit in GB, one decimal> GB). ..."
std::string tooLargeToBundle(std::uint64_t limit = MAX_PACK_BYTES);

struct MissingMedia {
    std::string id;
    std::string path;  // as the catalogue stores it
};

struct PackReport {
    std::size_t clips = 0;      // catalogue rows considered
    std::size_t collected = 0;  // rows linked in place that were pulled into the bundle
    std::vector<MissingMedia> missing;
    std::uint64_t bytes = 0;  // media bytes packed
};

struct PackResult {
    PackReport report;
    std::string name;  // the bundle's file name
};

struct PackedBundle {
    std::string path;
    PackReport report;
};

struct PackOptions {
    std::uint64_t maxBytes = MAX_PACK_BYTES;
};

// "<name>.<PACKAGE_EXT>": the project's name (trimmed), else its folder's last segment, else
// "project"; every run of characters other than ASCII letters, digits, "_", ".", "-" and
// space made "_", trimmed, "project" when nothing is left.
std::string bundleName(const ProjectAggregate& aggregate);

// Packs the project into `destination`, replacing what is there only once the archive is
// whole. Media that is gone or unreadable is reported in `missing`; media over the budget
// fails the pack before anything is read or written. Throws AbortError when `signal`
// aborts, else std::runtime_error with the reason.
QCoro::Task<PackResult> packProject(ProjectStorePtr store, std::string destination,
                                    AbortSignalPtr signal = nullptr, PackOptions options = {});

// packProject into the Downloads folder (the project folder when the file system cannot
// tell) under the bundle's name. Refused for a project deleted meanwhile.
QCoro::Task<PackedBundle> packProjectToDownloads(ProjectStorePtr store,
                                                 AbortSignalPtr signal = nullptr,
                                                 PackOptions options = {});

}  // namespace reelmint
