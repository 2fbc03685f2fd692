// The one way media comes into a project by hand: the menu's Import Media, the library's
// add button, the file picker, drops from the desktop or another program onto the library,
// the timeline or the assistant pane, and pastes. Files with a path on disk are linked in
// place, never copied; bytes without a path (a paste, a drop of data) are spooled into the
// project's library/ in pieces, never held whole. Every landed file raises
// "tovel:files-changed"; failures are reported once per batch as the project notice, since
// silence here looks exactly like a dead button.
#pragma once

#include <qcoro/qcorotask.h>

#include <QIODevice>
#include <QMimeData>
#include <QRegularExpression>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/seam.h"
#include "storage/project_store_access.h"

namespace reelmint {

inline constexpr const char* NO_PROJECT_STORE =
    "no project store: media import requires the desktop client";
inline constexpr const char* IMPORT_PROJECT_DELETED = "import stopped: the project was deleted";
// Spooled bytes are appended in writes of at least this much (the last one excepted).
inline constexpr std::int64_t SPOOL_CHUNK_BYTES = 8388608;

struct Uploaded {
    std::string path;  // the file on disk
    std::string name;  // its base name
    std::string rel;   // the catalogue row's path: project-relative, or absolute when linked
    std::string id;    // the library id
    bool operator==(const Uploaded&) const = default;
};

// A name ending in "." and an accepted extension (video, image, audio or subtitle), any
// letter case: what drops and pastes accept.
extern const QRegularExpression MEDIA_RE;
// The video, image and audio extensions (no subtitles): the picker's filter.
extern const std::vector<std::string> MEDIA_EXTS;

// Bytes without a path on disk: a pasted or dropped piece of data.
struct BrowserFile {
    std::string name;  // may be empty
    std::string mime;
    std::shared_ptr<QIODevice> device;  // open for reading
};

// One entry of a paste's or a drop's data.
struct DataItem {
    std::string kind = "file";
    std::string mime;
    std::optional<BrowserFile> file;  // none: the item yields no file
};

// The media files the items carry, named with real extensions: items of kind "file" with an
// image, video or audio type; a name that is not a media name becomes
// "paste-<epoch ms>-<index><extension of its type>" (dropped when the type has none).
// Anything but stills is preferred; the stills come only when nothing else yields a file
// (the preview still beside a copied video). `nowMs` gives the epoch milliseconds.
std::vector<BrowserFile> filesFromItems(std::vector<DataItem> items,
                                        std::function<std::int64_t()> nowMs = nullptr);

// What a paste or drop carries: local files with a media name (to link in place) and the
// image, video and audio data it holds as items. Other links (http, https, data) are never
// fetched; data without bytes gives no file.
struct MimeMedia {
    std::vector<std::string> paths;
    std::vector<DataItem> items;
};
MimeMedia mediaFromMimeData(const QMimeData& data);

// Raises "tovel:files-changed".
void notifyFilesChanged();

// Copies one file of bytes into the library. `store` defaults to the project's desktop
// store; throws NO_PROJECT_STORE without one, and the import's reason on a failure.
QCoro::Task<Uploaded> importFile(std::string projectId, BrowserFile file,
                                 ProjectStorePtr store = nullptr);
// Links one file on disk in place (hashed once for its id, never copied).
QCoro::Task<Uploaded> importFileByReference(std::string projectId, std::string absPath,
                                            ProjectStorePtr store = nullptr);
// Import one item after another; a failure is recorded and the batch goes on; afterwards
// one project notice names what failed. Give what landed, in order. Each path shows as an
// import job while it runs.
QCoro::Task<std::vector<Uploaded>> uploadFiles(std::string projectId,
                                               std::vector<BrowserFile> files);
QCoro::Task<std::vector<Uploaded>> importPaths(std::string projectId,
                                               std::vector<std::string> paths);

// Asks the user for files to link: the picked paths in order, or none when cancelled.
using MediaFilePicker = std::function<QCoro::Task<std::vector<std::string>>(std::string title)>;
// The application installs the window's picker at start-up.
Seam<MediaFilePicker>& mediaFilePickerSeam();

// Opens the picker and links what was picked; nullopt without a picker, an empty list when
// cancelled (nothing is reported then).
QCoro::Task<std::optional<std::vector<Uploaded>>> importViaDialog(std::string projectId,
                                                                  std::string title);

}  // namespace reelmint
