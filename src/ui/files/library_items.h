// What the library panel shows of a listing, apart from any widget: file sizes, kind icons,
// the media files of a tree in grid order, and the words of its messages and import cards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/library_tree.h"

namespace reelmint {

class LocalStorage;
struct ImportJob;

// The storage key of the panel's view, and its two views.
inline constexpr std::string_view LIBRARY_VIEW_KEY = "tovel:libview";
enum class LibraryView { Thumbnails, List };

// "<n>B" under 1024 bytes, "<n>K" rounded under 1 MiB, else megabytes with one decimal.
std::string formatFileSize(std::uint64_t bytes);

// Video "🎬", image "🖼", audio "🎵", ".json"/".jsonl" "🧾", anything else "📄".
std::string_view kindIcon(std::string_view name);

// Whether the name is one the library imports and places (the import's media pattern).
bool isMediaName(std::string_view name);

// The kind a mention of the file names: "video", "image" or "audio"; "video" when the name
// says nothing better.
std::string mediaMentionKind(std::string_view name);

// Every media file of the tree, depth first, as the grid lays them out.
std::vector<const FileNode*> flattenMedia(const std::vector<FileNode>& nodes);

// A list row's folder starts open only at the top level.
inline bool folderOpenByDefault(int depth) {
    return depth == 0;
}

// The stored view: "list" is the list, anything else (or nothing, or a failing store) the
// thumbnails. Writing ignores a failing store.
LibraryView readLibraryView(LocalStorage& storage);
void storeLibraryView(LocalStorage& storage, LibraryView view);

// "Relinked <n> file(s)." or "Relinked <n>; <remaining> still offline.".
std::string relinkMessage(std::size_t relinked, std::size_t remaining);

// An import card's right-hand text: "analysing…" while analysing or before the first
// report, else the rounded percentage; and its bar's fill in percent (none: pulsing).
std::optional<int> importPercent(const ImportJob& job);
std::string importStatusText(const ImportJob& job);

}  // namespace reelmint
