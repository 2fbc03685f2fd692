// Shared bits of the media library tests: catalogue rows and a readable form of a tree.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"
#include "media/catalogue_rows.h"
#include "media/library_tree.h"

namespace reelmint::test {

inline Json linkedRow(const std::string& id, const std::string& path,
                      const std::string& filename = "") {
    Json row{{"id", id}};
    if (!filename.empty()) row["filename"] = filename;
    row["path"] = path;
    row["kind"] = "video";
    row["external"] = true;
    return row;
}

inline Json ownedRow(const std::string& id, const std::string& rel) {
    return Json{
        {"id", id}, {"filename", rel.substr(rel.rfind('/') + 1)}, {"path", rel}, {"kind", "video"}};
}

inline std::string catalogueText(const std::vector<Json>& rows) {
    Json doc = emptyCatalogue();
    for (const Json& row : rows) doc["clips"].push_back(row);
    return toJsonText(doc);
}

// One line per node, depth first: "library/a/" for a folder, "library/a/b.mp4" for a file,
// "<name> @ <path>" when the name is not the path's last segment, " (offline)" when so.
inline void describeInto(const std::vector<FileNode>& nodes, std::vector<std::string>& out) {
    for (const FileNode& node : nodes) {
        const std::string last = node.path.substr(node.path.rfind('/') + 1);
        std::string line = node.name == last ? node.path : node.name + " @ " + node.path;
        if (node.type == FileNodeType::Dir) line += "/";
        if (node.offline) line += " (offline)";
        out.push_back(line);
        describeInto(node.children, out);
    }
}

inline std::vector<std::string> describe(const std::vector<FileNode>& nodes) {
    std::vector<std::string> out;
    describeInto(nodes, out);
    return out;
}

}  // namespace reelmint::test
