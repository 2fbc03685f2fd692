#include "storage/project_registry.h"

#include "lib/json.h"
#include "lib/paths.h"
#include "storage/project_key.h"

namespace reelmint {

namespace {

std::optional<std::string> recordedDir(const std::string& registryText, const std::string& id) {
    const std::optional<Json> registry = parseJson(registryText);
    if (!registry || !registry->is_object()) return std::nullopt;
    const auto projects = registry->find("projects");
    if (projects == registry->end() || !projects->is_array()) return std::nullopt;
    for (const Json& entry : *projects) {
        if (!entry.is_object()) continue;
        const auto entryId = entry.find("id");
        if (entryId == entry.end() || !entryId->is_string() || *entryId != id) continue;
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) return std::nullopt;
        const std::string& text = path->get_ref<const std::string&>();
        if (!isAbsolutePath(text)) return std::nullopt;
        std::string dir = projectDirKey(text);
        // A bare root loses its only slash; it names no project folder.
        if (!isAbsolutePath(dir)) return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

}  // namespace

std::string registryFileIn(std::string_view dataRoot) {
    return joinPath(dataRoot, "projects.json");
}

QCoro::Task<std::optional<std::string>> registeredProjectDir(FsPtr fs, std::string dataRoot,
                                                             std::string id) {
    try {
        const std::string text = co_await fs->readTextFile(registryFileIn(dataRoot));
        co_return recordedDir(text, id);
    } catch (...) {
        co_return std::nullopt;  // no registry, or none that can be read
    }
}

}  // namespace reelmint
