/*
 * Turns listing nodes and import jobs into the short texts, icons and lists that the library's
 * widgets show. The functions keep no state; the view setting is read from and written to the
 * storage passed in. Media names are recognised by one shared pattern, while icons and mention
 * kinds go by the file's kind.
 */
#include "ui/files/library_items.h"

#include <QString>

#include "formats/media_formats.h"
#include "lib/local_storage.h"
#include "lib/numbers.h"
#include "store/editor/upload.h"
#include "store/import_jobs.h"

namespace reelmint {

// 1023 gives "1023B", 300000 gives "293K" and 5242880 gives "5.0M". There is no larger unit, so 2
// GiB reads "2048.0M".
std::string formatFileSize(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024;
    constexpr std::uint64_t MIB = KIB * KIB;
    if (bytes < KIB) return std::to_string(bytes) + "B";
    if (bytes < MIB) return std::to_string(roundToInt(static_cast<double>(bytes) / KIB)) + "K";
    return toFixed(static_cast<double>(bytes) / MIB, 1) + "M";
}

std::string_view kindIcon(std::string_view name) {
    if (const auto kind = kindOf(name)) {
        switch (*kind) {
            case MediaKind::Video:
                return "🎬";
            case MediaKind::Image:
                return "🖼";
            case MediaKind::Audio:
                return "🎵";
            case MediaKind::Subtitle:
                break;
        }
    }
    // Reached by subtitles and by names of no known kind.
    const std::string ext = extOf(name);
    if (ext == "json" || ext == "jsonl") return "🧾";
    return "📄";
}

bool isMediaName(std::string_view name) {
    return MEDIA_RE.match(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
        .hasMatch();
}

std::string mediaMentionKind(std::string_view name) {
    const auto kind = kindOf(name);
    // An empty kind compares unequal to both, so it is not dereferenced. Subtitles and unknown
    // names end as "video".
    if (kind == MediaKind::Image || kind == MediaKind::Audio)
        return std::string(mediaKindName(*kind));
    return "video";
}

namespace {

void collectMedia(const std::vector<FileNode>& nodes, std::vector<const FileNode*>& out) {
    for (const FileNode& node : nodes) {
        // A folder is descended into whatever its name, so one called "a.mp4" is not itself listed
        // as media.
        if (node.type == FileNodeType::Dir)
            collectMedia(node.children, out);
        else if (isMediaName(node.name))
            out.push_back(&node);
    }
}

}  // namespace

// The pointers lead into `nodes`, which must outlive the result and stay unchanged.
std::vector<const FileNode*> flattenMedia(const std::vector<FileNode>& nodes) {
    std::vector<const FileNode*> out;
    collectMedia(nodes, out);
    return out;
}

LibraryView readLibraryView(LocalStorage& storage) {
    try {
        return storage.getItem(LIBRARY_VIEW_KEY) == std::optional<std::string>("list")
                   ? LibraryView::List
                   : LibraryView::Thumbnails;
    } catch (...) {
        return LibraryView::Thumbnails;
    }
}

void storeLibraryView(LocalStorage& storage, LibraryView view) {
    try {
        storage.setItem(LIBRARY_VIEW_KEY, view == LibraryView::List ? "list" : "thumbnails");
    } catch (...) {
        // A view that is not remembered is no reason to refuse the switch.
    }
}

// Anything still offline takes precedence: (3, 2) gives "Relinked 3; 2 still offline.", (1, 0)
// "Relinked 1 file." and (0, 0) "Relinked 0 files."
std::string relinkMessage(std::size_t relinked, std::size_t remaining) {
    const std::string n = std::to_string(relinked);
    if (remaining > 0)
        return "Relinked " + n + "; " + std::to_string(remaining) + " still offline.";
    return "Relinked " + n + (relinked == 1 ? " file." : " files.");
}

// A fraction of 0.426 gives 43. The result is not clamped here; the bar does that when it draws.
std::optional<int> importPercent(const ImportJob& job) {
    if (!job.fraction) return std::nullopt;
    return static_cast<int>(roundToInt(*job.fraction * 100));
}

std::string importStatusText(const ImportJob& job) {
    const auto percent = importPercent(job);
    // The phase wins over a known fraction, so the text can say "analysing…" while the bar shows a
    // fill.
    if (job.phase == IMPORT_PHASE_ANALYSING || !percent) return "analysing…";
    return std::to_string(*percent) + "%";
}

}  // namespace reelmint
