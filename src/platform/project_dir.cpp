#include "platform/project_dir.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "brand/brand.h"
#include "lib/paths.h"
#include "platform/data_root.h"
#include "storage/local_fs.h"
#include "storage/project_key.h"
#include "storage/project_registry.h"

namespace reelmint {

namespace {

// Folder -> id of every project found away from its default folder; lives as long as the
// process and only projectDirFor fills it.
std::map<std::string, std::string, std::less<>>& boundIds() {
    static std::map<std::string, std::string, std::less<>> map;
    return map;
}

}  // namespace

ProjectRegistry forProjectDir(std::string_view /*projectDir*/, FsPtr fs) {
    std::vector<std::string> legacy(IDENTITY.legacyDataFolders.begin(),
                                    IDENTITY.legacyDataFolders.end());
    return ProjectRegistry(projectsRoot(), registryPath(), std::move(fs), std::move(legacy));
}

std::string safeProjectDir(std::string_view id) {
    if (!isSafeProjectId(id)) throw std::invalid_argument("unsafe project id: " + std::string(id));
    return joinPath(projectsRoot(), id);
}

QCoro::Task<std::string> projectDirFor(std::string id, FsPtr fs) {
    const std::string fallback = safeProjectDir(id);
    if (!fs) fs = std::make_shared<LocalFs>();

    // No registry, or none that can be read: the default folder answers.
    std::optional<std::string> recorded;
    try {
        recorded = co_await registeredProjectDir(fs, dataRoot(), id);
    } catch (...) {
        // Nor when the data root itself cannot be found.
    }

    const std::string dir = recorded.value_or(fallback);
    if (dir != fallback)
        boundIds()[projectDirKey(dir)] = id;
    else if (const auto it = boundIds().find(projectDirKey(dir)); it != boundIds().end())
        boundIds().erase(it);
    co_return dir;
}

std::string boundProjectId(std::string_view dir) {
    const auto it = boundIds().find(projectDirKey(dir));
    return it == boundIds().end() ? std::string() : it->second;
}

}  // namespace reelmint
