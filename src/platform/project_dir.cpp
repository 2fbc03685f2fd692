#include "platform/project_dir.h"

#include <array>
#include <map>
#include <optional>
#include <stdexcept>

#include "lib/paths.h"
#include "platform/data_root.h"
#include "storage/local_fs.h"
#include "storage/project_key.h"
#include "storage/project_registry.h"

namespace reelmint {

namespace {

constexpr std::array<std::string_view, 4> RESERVED_NAMES = {"con", "prn", "aux", "nul"};

bool isReservedDeviceName(std::string_view id) {
    for (std::string_view name : RESERVED_NAMES)
        if (id == name) return true;
    return id.size() == 4 && (id.starts_with("com") || id.starts_with("lpt")) && id[3] >= '0' &&
           id[3] <= '9';
}

// Folder -> id of every project found away from its default folder; lives as long as the
// process and only projectDirFor fills it.
std::map<std::string, std::string, std::less<>>& boundIds() {
    static std::map<std::string, std::string, std::less<>> map;
    return map;
}

}  // namespace

bool isSafeProjectId(std::string_view id) {
    if (id.empty() || id.size() > MAX_PROJECT_ID_LENGTH) return false;
    for (char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) return false;
    }
    // Upper case never passes the character set, so comparing lower case covers every case.
    return !isReservedDeviceName(id);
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
        boundIds()[dir] = id;
    else if (const auto it = boundIds().find(dir); it != boundIds().end())
        boundIds().erase(it);
    co_return dir;
}

std::string boundProjectId(std::string_view dir) {
    const auto it = boundIds().find(projectDirKey(dir));
    return it == boundIds().end() ? std::string() : it->second;
}

}  // namespace reelmint
