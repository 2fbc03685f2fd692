/*
 * Keeps folder paths in one normal form and answers questions about their nesting by comparing
 * text alone. The other functions expect paths that normalizeFolder has already shaped.
 */
#include "tools/library/library_folders.h"

#include <set>

#include "lib/paths.h"
#include "lib/text.h"

namespace reelmint {

std::string normalizeFolder(const Json& value) {
    if (value.is_null()) return {};
    // A value that is not text is taken as its JSON text, so the number 12 names the folder "12".
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    text = normalizeSeparators(jsTrim(text));
    std::string out;
    for (char c : text) {
        // Skips leading and doubled separators; the loop after it removes a trailing one. " /a//b/
        // " ends as "a/b".
        if (c == '/' && (out.empty() || out.back() == '/')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::vector<std::string> folderAncestors(std::string_view folder) {
    std::vector<std::string> out;
    if (folder.empty()) return out;
    for (std::size_t at = folder.find('/'); at != std::string_view::npos;
         at = folder.find('/', at + 1))
        out.emplace_back(folder.substr(0, at));
    out.emplace_back(folder);
    return out;
}

bool inFolder(std::string_view folder, std::string_view parent) {
    if (parent.empty() || folder == parent) return true;
    // The separator check keeps "ab" out of "a", and the size check makes that index valid.
    return folder.size() > parent.size() && folder.starts_with(parent) &&
           folder[parent.size()] == '/';
}

Json withFolder(const Json& folders, std::string_view folder) {
    std::set<std::string> all;
    if (folders.is_array())
        for (const Json& f : folders)
            if (f.is_string()) all.insert(f.get<std::string>());
    // The set sorts and removes duplicates. The root has no ancestors and so adds nothing.
    for (std::string& a : folderAncestors(folder)) all.insert(std::move(a));
    return Json(std::vector<std::string>(all.begin(), all.end()));
}

std::string rowFolder(const Json& row) {
    if (!row.is_object() || !row.contains("folder")) return {};
    return normalizeFolder(row["folder"]);
}

}  // namespace reelmint
