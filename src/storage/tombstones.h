// Project folders deleted in this run. While a folder is marked, every write of a
// ProjectStoreAccess bound to it is dropped, so a late background writer cannot recreate a
// deleted project. Memory only; main thread only.
#pragma once

#include <string>
#include <string_view>

namespace reelmint {

void markProjectDirDead(std::string_view dir);
void reviveProjectDir(std::string_view dir);
bool isProjectDirDead(std::string_view dir);

}  // namespace reelmint
