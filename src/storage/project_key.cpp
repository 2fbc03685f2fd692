#include "storage/project_key.h"

#include "lib/paths.h"

namespace reelmint {

std::string projectDirKey(std::string_view projectDir) {
    std::string key = normalizeSeparators(projectDir);
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace reelmint
