#include "host/lib/data_folder_migration.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <vector>

#include "host/lib/host_log.h"
#include "host/lib/qt_text.h"
#include "lib/paths.h"
#include "lib/unique_fd.h"

namespace reelmint {

using detail::qtText;

namespace {

bool isFolder(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any entry at all, even a file or a dangling link: the name is taken.
bool isTaken(const std::string& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::error_code moveFolderNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        // EINVAL: the file system has no no-replace rename; ENOSYS: the kernel has none. The
        // caller saw `to` free a moment ago.
        if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
        if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    }
    // Make the new name durable; the move itself has happened either way.
    const std::string parent = parentOf(to);
    const UniqueFd folder(
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return {};
}

void migrateDataFolderIn(const std::string& data, const FolderMove& move) {
    const std::string_view current = IDENTITY.dataFolder;
    const std::string target = joinPath(data, current);

    std::vector<std::string_view> legacy;
    for (const std::string_view name : LEGACY_DATA_FOLDERS)
        if (isFolder(joinPath(data, name))) legacy.push_back(name);

    if (isTaken(target)) {
        for (const std::string_view name : legacy)
            qCWarning(hostLog).noquote()
                << QStringLiteral("project data exists under both %1 and %2; leaving %1 untouched")
                       .arg(qtText(name), qtText(current));
        return;
    }
    if (legacy.empty()) return;

    // Only the first: a later name is never moved, even when this move fails.
    const std::string_view name = legacy.front();
    if (const std::error_code ec = move(joinPath(data, name), target))
        qCCritical(hostLog).noquote()
            << QStringLiteral("could not move project data from %1 to %2: %3")
                   .arg(qtText(name), qtText(current), qtText(ec.message()));
    else
        qCInfo(hostLog).noquote() << QStringLiteral("moved project data from %1 to %2")
                                         .arg(qtText(name), qtText(current));
}

}  // namespace reelmint
