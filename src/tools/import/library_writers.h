// The one way a media file enters a project's library catalogue (internals/library.json):
// content-addressed rows, owned files placed in library/ before the catalogue is touched,
// and the placeholder rows of media still being generated.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "formats/media_formats.h"
#include "lib/json.h"
#include "project/run_project_mutation.h"
#include "storage/project_store_access.h"

namespace reelmint {

// A file already on disk, described without loading it.
struct StagedFile {
    ProjectStorePtr store;
    std::string path;
    // Staged by this program (a spool): discard deletes it. A linked file never is.
    bool owned = false;
    std::string id12;
    std::uint64_t size = 0;
    QByteArray head;  // at most DEFAULT_PROBE_HEAD_BYTES

    // Moves the file onto `dest` by a rename.
    QCoro::Task<void> commit(std::string dest) const;
    // Deletes an owned file; failures are ignored.
    QCoro::Task<void> discard() const;
};

// Describes the file through the store's streaming probe. Throws "this platform cannot
// import without loading the file" when the store cannot probe.
QCoro::Task<StagedFile> stageByPath(ProjectStorePtr store, std::string path, bool owned);

using LibraryBytes = std::variant<QByteArray, StagedFile>;

struct LibraryClipResult {
    std::string id;
    std::string path;
    std::string filename;
    MediaKind kind = MediaKind::Video;
    bool existed = false;
};

// Adds the row of these bytes, or finds the one already there (`existed`). `externalPath`,
// when not blank, links that file in place instead of copying it into library/. Throws on
// a refused image and on a refused commit (the gate's typed errors, or ProjectClosingError
// when the session ended under the write).
QCoro::Task<LibraryClipResult> registerLibraryClip(ProjectStorePtr store, LibraryBytes bytes,
                                                   std::string filename, MediaKind kind,
                                                   std::optional<Json> source = std::nullopt,
                                                   std::string externalPath = {},
                                                   MutationOptions opts = {});

// "media_gen_" and 12 random hex digits: stays the id from submission to completion.
std::string newPendingMediaId();

struct PendingClip {
    std::string id;
    std::string filename;
    MediaKind kind = MediaKind::Video;
    std::optional<double> durationS;
    std::optional<Json> source;
};

struct PendingClipResult {
    std::string id;
    std::string path;
};

QCoro::Task<PendingClipResult> registerPendingClip(ProjectStorePtr store, PendingClip clip,
                                                   MutationOptions opts = {});
// `meta` (an object) is merged into the row's source.
QCoro::Task<PendingClipResult> finalizePendingClip(ProjectStorePtr store, std::string id,
                                                   QByteArray bytes, Json meta = nullptr,
                                                   MutationOptions opts = {});
QCoro::Task<void> failPendingClip(ProjectStorePtr store, std::string id, std::string error,
                                  MutationOptions opts = {});
// Completes the placeholders whose bytes reached disk while their catalogue flip was
// refused; gives their ids.
QCoro::Task<std::vector<std::string>> reconcilePendingMedia(ProjectStorePtr store);

// The extension of a new row: the name's last extension of letters and digits, lower-cased,
// else the kind's default (".png", ".mp3", ".srt", ".mp4"). With its dot.
std::string libraryExtension(std::string_view filename, MediaKind kind);

}  // namespace reelmint
