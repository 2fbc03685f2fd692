/*
 * Builds the file tree by a depth-first walk over a folder, with listing and sizing passed in as
 * functions so that a plain file system and a project store share the walk. A Walk object shared
 * by all levels carries those functions and the running entry count. listProjectFiles walks the
 * project, lifts the contents of library/ to the top, then adds a node for each linked catalogue
 * row and sorts again. Listing and measuring errors cost only the affected node's contents or
 * size.
 */
#include "media/library_tree.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <memory>

#include "lib/paths.h"
#include "media/catalogue_rows.h"
#include "platform/desktop_store.h"

namespace reelmint {

namespace {

constexpr std::string_view LIBRARY_DIR = "library";

using Lister = std::function<QCoro::Task<std::vector<DirEntry>>(std::string dir)>;
using Sizer = std::function<QCoro::Task<std::optional<std::uint64_t>>(std::string path)>;

// Held by shared_ptr and passed to each level, so the count covers the whole tree and not one
// folder.
struct Walk {
    Lister list;
    Sizer size;  // none: sizes are not asked for
    std::size_t counted = 0;
};

// Folders first, then by lower-cased name in UTF-16 code unit order.
template <class T, class NameOf, class IsDir>
void sortEntries(std::vector<T>& items, NameOf nameOf, IsDir isDir) {
    // Each key is lower-cased once and paired with its item's index, which spares the comparator a
    // conversion per comparison.
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(QString::fromStdString(nameOf(items[i])).toLower(), i);
    // Stable, so "A.mp4" and "a.mp4", whose keys are equal, keep the order they came in. The
    // comparator looks into `items`, so nothing may be moved out of it until the sort ends.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const bool aDir = isDir(items[a.second]);
        const bool bDir = isDir(items[b.second]);
        if (aDir != bDir) return aDir;
        return a.first < b.first;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in `keys`, so no item is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

bool isHidden(const DirEntry& entry, int depth) {
    if (entry.name.starts_with('.') || entry.name == "library.json") return true;
    // The top level shows only the library; internals/ and every metadata file stay out.
    return depth == 0 && entry.name != LIBRARY_DIR;
}

QCoro::Task<std::vector<FileNode>> walkDir(std::shared_ptr<Walk> walk, std::string dir,
                                           std::string relDir, int depth) {
    std::vector<FileNode> nodes;
    // The root is depth 0, so folders at depth 8 are still listed; one found inside them gets a
    // node, but its walk at depth 9 returns here with no children.
    if (depth > MAX_DEPTH) co_return nodes;
    std::vector<DirEntry> entries;
    try {
        auto listing = walk->list(dir);
        entries = co_await std::move(listing);
    } catch (...) {
        co_return nodes;  // an unlistable folder shows empty; the rest of the tree stands
    }
    // Sorted before entries are counted, so the cap drops the end of the display order and not
    // whatever the file system listed last.
    sortEntries(
        entries, [](const DirEntry& e) -> const std::string& { return e.name; },
        [](const DirEntry& e) { return e.isDirectory; });

    for (const DirEntry& entry : entries) {
        // Tested before the count, so hidden entries use up none of MAX_ENTRIES.
        if (isHidden(entry, depth)) continue;
        // Once the cap is reached inside a subfolder, the parent levels stop at their next visible
        // entry too, because they read the same count. What was gathered so far is kept.
        if (walk->counted >= MAX_ENTRIES) break;
        ++walk->counted;
        FileNode node;
        node.name = entry.name;
        // At the root the name stands alone, giving "library"; one level down it becomes
        // "library/a.mp4".
        node.path = relDir.empty() ? entry.name : relDir + "/" + entry.name;
        node.type = entry.isDirectory ? FileNodeType::Dir : FileNodeType::File;
        if (entry.isDirectory) {
            auto below = walkDir(walk, joinPath(dir, entry.name), node.path, depth + 1);
            std::vector<FileNode> children = co_await std::move(below);
            node.children = std::move(children);
        } else if (walk->size) {
            try {
                // The call is inside the try together with the await, so an error from either
                // leaves the size unset.
                auto sizing = walk->size(joinPath(dir, entry.name));
                node.size = co_await std::move(sizing);
            } catch (...) {
                // The size is only shown; a file that cannot be measured is listed without.
            }
        }
        nodes.push_back(std::move(node));
    }
    co_return nodes;
}

QCoro::Task<std::vector<FileNode>> walkWith(Lister list, std::string root, Sizer size = {}) {
    auto walk = std::make_shared<Walk>();
    walk->list = std::move(list);
    walk->size = std::move(size);
    auto top = walkDir(walk, std::move(root), std::string(), 0);
    std::vector<FileNode> nodes = co_await std::move(top);
    co_return nodes;
}

// The linked file's name as the tree shows it: its recorded file name, else the last
// segment of its path, else its id.
std::string linkedName(const Json& row) {
    std::string name = rowText(row, "filename");
    // With no recorded name, a path of "/v/b.mov" shows as "b.mov".
    if (name.empty()) name = std::string(lastPathSegment(rowText(row, "path")));
    if (name.empty()) name = rowText(row, "id");
    return name;
}

}  // namespace

QCoro::Task<std::vector<FileNode>> walkProjectDir(FsPtr fs, std::string root) {
    if (!fs || !fs->has(FsCapability::ReadDir)) co_return std::vector<FileNode>{};
    // The lambda holds its own FsPtr, which keeps the file system alive across the walk's
    // suspensions.
    Lister list = [fs](std::string dir) { return fs->readDir(std::move(dir)); };
    // No sizer is passed, so sizes stay unset in this tree.
    auto walk = walkWith(std::move(list), std::move(root));
    std::vector<FileNode> nodes = co_await std::move(walk);
    co_return nodes;
}

QCoro::Task<std::vector<FileNode>> listProjectFiles(std::string projectId, ProjectStorePtr store) {
    // The id serves only to find a default store; a store passed in is used whatever the id says.
    if (!store) store = desktopStore(projectId);
    if (!store) co_return std::vector<FileNode>{};

    Lister list = [store](std::string dir) { return store->readDir(std::move(dir)); };
    Sizer size = [store](std::string path) { return store->byteSize(std::move(path)); };
    auto walk = walkWith(std::move(list), store->projectDir(), std::move(size));
    std::vector<FileNode> tree = co_await std::move(walk);

    std::vector<FileNode> top;
    for (FileNode& node : tree)
        if (node.type == FileNodeType::Dir && node.name == LIBRARY_DIR) {
            // Only the level is lifted: the children's paths still begin with "library/". Without
            // such a folder `top` stays empty and may still gain linked files.
            top = std::move(node.children);
            break;
        }

    // Linked media has no file under library/; the catalogue is its only record.
    const std::vector<Json> rows = co_await store->listClips();
    // The walk already sorted `top`, so a second sort is needed only when linked nodes were
    // appended at its end.
    bool linkedAny = false;
    for (const Json& row : rows) {
        // Rows that are not linked add no node here; the walk lists files under library/ from
        // disk.
        if (!isLinkedClip(row)) continue;
        const std::string linkedPath = clipAbs(store->projectDir(), row);
        bool present = false;
        try {
            present = co_await store->exists(linkedPath);
        } catch (...) {
            // A file that cannot be checked cannot be played either.
        }
        FileNode node;
        node.name = linkedName(row);
        // The id stands in for a path because the file may lie outside the walked folder.
        node.path = rowText(row, "id");
        node.offline = !present;
        if (present) {
            try {
                // Asked only for a file that was found; if measuring fails, the node is still
                // added, without a size.
                node.size = co_await store->byteSize(linkedPath);
            } catch (...) {
            }
        }
        // Linked nodes are added after the walk and do not count towards MAX_ENTRIES, so a full
        // library cannot crowd them out.
        top.push_back(std::move(node));
        linkedAny = true;
    }
    if (linkedAny)
        sortEntries(
            top, [](const FileNode& n) -> const std::string& { return n.name; },
            [](const FileNode& n) { return n.type == FileNodeType::Dir; });
    co_return top;
}

}  // namespace reelmint
