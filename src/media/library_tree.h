// The project's file tree as the library panel shows it and the assistant offers it for
// mentions: the contents of library/, plus one entry per file linked in place.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/fs_like.h"
#include "storage/project_store_access.h"

namespace reelmint {

// Visible entries per walk, and the deepest folder whose contents are listed.
inline constexpr std::size_t MAX_ENTRIES = 4000;
inline constexpr int MAX_DEPTH = 8;

enum class FileNodeType { Dir, File };

struct FileNode {
    std::string name;
    // Relative to the walked folder with "/" separators (library/a.mp4); a linked file's
    // path is its media id.
    std::string path;
    FileNodeType type = FileNodeType::File;
    std::vector<FileNode> children;     // folders only
    bool offline = false;               // a linked file that is no longer there
    std::optional<std::uint64_t> size;  // files only, when the fs can tell

    bool operator==(const FileNode&) const = default;
};

// The tree under `root`: folders before files, then by lower-cased name; hidden are
// dotted names, anything named library.json, and at the top everything but "library".
// At most MAX_ENTRIES entries in all; folders below MAX_DEPTH are listed without
// contents; a folder that cannot be listed shows empty. [] when the fs cannot list.
QCoro::Task<std::vector<FileNode>> walkProjectDir(FsPtr fs, std::string root);

// The library panel's tree: the library folder's contents at the top level, plus a node
// per linked catalogue row (named after its file, path = media id, offline when the file
// is gone). `store` defaults to the editor's store when that project is the loaded one;
// [] without a store.
QCoro::Task<std::vector<FileNode>> listProjectFiles(std::string projectId,
                                                    ProjectStorePtr store = nullptr);

}  // namespace reelmint
