/*
 * Builds the "file:" argument for outside programs and throws when the path is relative.
 */
#include "storage/resolved_path.h"

#include <stdexcept>

namespace reelmint {

std::string programFileArgument(const ResolvedPath& path) {
    if (!path.str().starts_with('/')) throw std::logic_error("not an absolute path: " + path.str());
    return "file:" + path.str();
}

}  // namespace reelmint
