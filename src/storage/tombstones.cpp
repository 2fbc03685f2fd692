/*
 * Holds the keys of deleted folders in one process-wide set; each call goes through projectDirKey,
 * so marking, reviving and asking compare the same form of a folder.
 */
#include "storage/tombstones.h"

#include <unordered_set>

#include "storage/project_key.h"

namespace reelmint {

namespace {
std::unordered_set<std::string>& deadDirs() {
    static std::unordered_set<std::string> dirs;
    return dirs;
}
}  // namespace

void markProjectDirDead(std::string_view dir) {
    deadDirs().insert(projectDirKey(dir));
}

void reviveProjectDir(std::string_view dir) {
    deadDirs().erase(projectDirKey(dir));
}

bool isProjectDirDead(std::string_view dir) {
    return deadDirs().contains(projectDirKey(dir));
}

}  // namespace reelmint
