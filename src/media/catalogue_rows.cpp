/*
 * Gives the catalogue's place, its empty form and a tolerant way to read a row's text.
 */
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
    // A damaged row yields "" like a missing field, so callers need one test.
    if (!row.is_object()) return {};
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace reelmint
