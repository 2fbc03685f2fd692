#include "media/catalogue_rows.h"

#include "lib/paths.h"

namespace reelmint {

std::string catalogueFilePath(std::string_view projectDir) {
    return joinPath(projectDir, INTERNAL_DIR, "library.json");
}

Json emptyCatalogue() {
    return Json{{"version", 1}, {"clips", Json::array()}, {"folders", Json::array()}};
}

std::string rowText(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isLinkedRow(const Json& row) {
    if (!row.is_object()) return false;
    const auto it = row.find("external");
    if (it == row.end()) return false;
    // Any truthy value counts, as the rest of the catalogue's readers take it.
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->is_null();
}

}  // namespace reelmint
