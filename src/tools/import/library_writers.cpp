/*
 * Keeps the project's catalogue and its library files in step. Every change to a row runs inside
 * runProjectMutation, which re-reads the catalogue, edits it and writes it back under a session
 * guard. Files are placed before the row that names them is committed, and an import that fails
 * removes its own file unless a row or a parallel import may need it. Generated media goes through
 * a pending row that is later finalized, failed or reconciled with what is on disk.
 */
#include "tools/import/library_writers.h"

#include <QCryptographicHash>
#include <chrono>
#include <map>
#include <stdexcept>
#include <utility>

#include "lib/paths.h"
#include "lib/random.h"
#include "lib/text.h"
#include "media/catalogue_rows.h"
#include "project/errors.h"
#include "storage/json_file.h"
#include "tools/image_dims.h"

namespace reelmint {

namespace {

constexpr const char* IMPORT_LABEL = "library.import";
constexpr const char* NO_PROBE = "this platform cannot import without loading the file";
constexpr const char* IMPORT_ABANDONED = "library.import abandoned — the project session ended";
constexpr const char* LIBRARY_ABANDONED = "library write abandoned — the project session ended";

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The guard holds its own reference to the store and asks about the session when called, not when
// it is made.
WriteGuard sessionGuard(const ProjectStorePtr& store) {
    return [store] { return store->sessionLive(); };
}

// The catalogue as an object with a clips list, whatever the file held.
Json normalizedCatalogue(Json doc) {
    // A document that isn't an object is replaced by an empty catalogue, and a "clips" value that
    // isn't a list by an empty list, so later code can loop and append without checking.
    if (!doc.is_object()) doc = emptyCatalogue();
    if (!doc.contains("clips") || !doc["clips"].is_array()) doc["clips"] = Json::array();
    return doc;
}

QCoro::Task<Json> readCatalogueForRewrite(ProjectStorePtr store) {
    Json doc = co_await store->readJsonForRewrite(catalogueFilePath(store->projectDir()),
                                                  emptyCatalogue());
    co_return normalizedCatalogue(std::move(doc));
}

// The pointer leads into doc, so it is good only until the clips list grows or doc is moved.
// Entries that aren't objects are skipped, and the first match wins.
Json* findRow(Json& doc, const std::string& id) {
    for (Json& row : doc["clips"]) {
        if (row.is_object() && rowText(row, "id") == id) return &row;
    }
    return nullptr;
}

// Writes the catalogue as the final step of a gated commit; `abandoned` is thrown when the
// session's guard refuses it.
QCoro::Task<void> writeCatalogue(ProjectStorePtr store, Json doc, MutationContextPtr ctx,
                                 const char* abandoned) {
    // The check comes right before the write, and the commit is marked only once the write has
    // succeeded, so a refused write is never recorded as committed.
    if (ctx) ctx->assertCanCommit();
    const std::string path = catalogueFilePath(store->projectDir());
    std::string text = toJsonText(doc);
    const bool written = co_await store->writeTextAtomic(path, text, sessionGuard(store));
    // A false result means the guard refused because the session had ended; the caller's text says
    // which kind of work was dropped.
    if (!written) throw ProjectClosingError(abandoned);
    // The next commit reads this text back; it takes the document instead of parsing it.
    keepWrittenJson(path, std::move(text), std::move(doc));
    if (ctx) ctx->markCommitted();
}

std::string sha256Prefix(const QByteArray& bytes) {
    // Keeps 12 hex digits, that is 48 bits of the hash.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
        .toHex()
        .left(12)
        .toStdString();
}

// Imports of one content address running in each project, so a failed one never deletes a
// file that a concurrent one found in place and kept instead of its own copy.
std::map<std::string, int>& importsInFlight() {
    // One map serves all projects, so keys must include the project folder. It has no lock, so its
    // users have to stay on one thread.
    static std::map<std::string, int> running;
    return running;
}

// Counts an import for as long as the object lives, so the count drops on every way out of the
// coroutine, exceptions included.
class InFlight {
public:
    explicit InFlight(std::string key) : key_(std::move(key)) { ++importsInFlight()[key_]; }
    ~InFlight() {
        // The last one out erases the key, which keeps the map from growing with each file
        // imported.
        if (--importsInFlight()[key_] == 0) importsInFlight().erase(key_);
    }
    // A copy would lower the count twice for one raise.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    // True when this object is the only one holding its key. The answer can change at the next
    // co_await, so ask right before acting on it.
    bool alone() const { return importsInFlight()[key_] == 1; }

private:
    std::string key_;
};

QCoro::Task<void> removeQuietly(ProjectStorePtr store, std::string path) {
    try {
        co_await store->remove(std::move(path));
    } catch (...) {
        // A leftover is collected by the close-time sweep.
    }
}

struct ImportCommit {
    std::string id;
    std::string path;
    std::string filename;
    bool existed = false;
};

// Runs inside the mutation and reads the catalogue afresh, so it sees rows committed while the
// file was being placed.
QCoro::Task<ImportCommit> importCommit(ProjectStorePtr store, Json row, MutationContextPtr ctx) {
    Json doc = co_await readCatalogueForRewrite(store);
    const std::string id = row["id"];
    // The same bytes were imported before, so the existing row stays untouched and nothing is
    // written. Its path and filename are returned, with the new row's values filling in for blank
    // ones.
    if (Json* found = findRow(doc, id)) {
        const std::string path = rowText(*found, "path");
        const std::string filename = rowText(*found, "filename");
        co_return ImportCommit{id, path.empty() ? std::string(row["path"]) : path,
                               filename.empty() ? std::string(row["filename"]) : filename, true};
    }
    ImportCommit made{id, row["path"], row["filename"], false};
    doc["clips"].push_back(std::move(row));
    co_await writeCatalogue(store, std::move(doc), std::move(ctx), IMPORT_ABANDONED);
    co_return made;
}

// Deletes the owned file of a failed import unless a committed row names its id.
QCoro::Task<void> cleanUpOwned(ProjectStorePtr store, std::string id, std::string dest) {
    // Reads the catalogue again because a commit can fail after its row has reached the disk;
    // deleting the file then would leave that row pointing at nothing.
    try {
        Json doc = co_await readCatalogueForRewrite(store);
        if (findRow(doc, id)) co_return;
    } catch (...) {
        co_return;  // unsure whether a row names it: keep the file
    }
    co_await removeQuietly(store, dest);
}

}  // namespace

QCoro::Task<void> StagedFile::commit(std::string dest) const {
    // Moves the file by renaming it, so the old path is gone after success and a later discard has
    // nothing left to remove.
    co_await store->rename(path, std::move(dest));
}

QCoro::Task<void> StagedFile::discard() const {
    // A borrowed file, such as a linked original, is left alone, which lets callers discard
    // without checking ownership first.
    if (!owned || !store) co_return;
    co_await removeQuietly(store, path);
}

QCoro::Task<StagedFile> stageByPath(ProjectStorePtr store, std::string path, bool owned) {
    // One probe supplies the content id, the size and the first bytes, so a large file never has
    // to be held in memory. No result means the store can't do this, and it throws.
    std::optional<MediaProbe> probe = co_await store->probeMedia(path, DEFAULT_PROBE_HEAD_BYTES);
    if (!probe) throw std::runtime_error(NO_PROBE);
    co_return StagedFile{store,       std::move(path),       owned, std::move(probe->id12),
                         probe->size, std::move(probe->head)};
}

std::string libraryExtension(std::string_view filename, MediaKind kind) {
    // A plain alphanumeric extension is kept in lower case, so "MOV" becomes ".mov". Anything else
    // gives way to a default for the kind, which keeps odd characters out of library paths.
    const std::string ext = extOf(filename);
    bool plain = !ext.empty();
    for (char c : ext) plain = plain && isAsciiAlnum(c);
    if (plain) return "." + asciiLower(ext);
    switch (kind) {
        case MediaKind::Image:
            return ".png";
        case MediaKind::Audio:
            return ".mp3";
        case MediaKind::Subtitle:
            return ".srt";
        case MediaKind::Video:
            break;
    }
    return ".mp4";
}

QCoro::Task<LibraryClipResult> registerLibraryClip(ProjectStorePtr store, LibraryBytes bytes,
                                                   std::string filename, MediaKind kind,
                                                   std::optional<Json> source,
                                                   std::string externalPath, MutationOptions opts) {
    // Exactly one of these pointers is set, and the code below tests staged to tell which. Both
    // point into bytes, which must stay unmoved.
    const StagedFile* staged = std::get_if<StagedFile>(&bytes);
    const QByteArray* data = std::get_if<QByteArray>(&bytes);
    const QByteArray head = staged ? staged->head : *data;
    const std::uint64_t size = staged ? staged->size : std::uint64_t(data->size());

    // Checked before anything is placed or catalogued, so a picture that is too large leaves
    // neither file nor row. Other kinds skip the test.
    if (kind == MediaKind::Image) {
        if (auto reason = undecodableImageReason(std::string_view(head.data(), head.size()))) {
            if (staged) co_await staged->discard();
            throw std::runtime_error("'" + (filename.empty() ? std::string("image") : filename) +
                                     "' can't be used as media: " + *reason + ".");
        }
    }

    // The id comes from the content, so importing the same bytes twice gives the same id and the
    // second import finds the first one's row.
    const std::string id = "media_" + (staged ? staged->id12 : sha256Prefix(*data));
    const std::string ext = libraryExtension(filename, kind);
    const std::string dir = store->projectDir();
    // Held until the coroutine ends, through both the placing and the commit, since a parallel
    // import can come to depend on this file at any point between.
    const InFlight running(normalizeSeparators(dir) + "\n" + id);
    // An external path of blanks alone counts as none and leads to an owned copy.
    const bool linked = !jsTrim(externalPath).empty();

    std::string rowPath;
    std::string dest;
    bool created = false;
    if (linked) {
        rowPath = normalizeSeparators(externalPath);
        // The row will use the original's own path, so an owned staging copy isn't needed; for a
        // borrowed file this does nothing.
        if (staged) co_await staged->discard();
    } else {
        rowPath = "library/" + id + ext;
        dest = joinPath(dir, rowPath);
        const bool there = co_await store->exists(dest);
        // The name is built from the content id, so a file already there is kept and the staged
        // copy dropped. created stays false, and this import will not delete that file later.
        if (there) {
            if (staged) co_await staged->discard();
        } else if (staged) {
            // The rename error is carried out of the handler because the discard has to be
            // awaited; the caller then gets the original error.
            std::exception_ptr failed;
            try {
                co_await staged->commit(dest);
            } catch (...) {
                failed = std::current_exception();
            }
            if (failed) {
                co_await staged->discard();
                std::rethrow_exception(failed);
            }
            created = true;
        } else {
            co_await store->writeBytesAtomic(dest, *data);
            created = true;
        }
    }

    // With no filename the row shows the id and extension. The kind is stored by name, not by
    // number.
    Json row{{"id", id},
             {"filename", filename.empty() ? id + ext : filename},
             {"path", rowPath},
             {"kind", std::string(mediaKindName(kind))}};
    if (linked) row["external"] = true;
    row["size_bytes"] = size;
    row["added_by"] = linked ? "import_reference" : "import_media";
    row["added_at"] = nowSeconds();
    if (source) row["source"] = *source;

    // Captures the store and row by value, so the commit doesn't depend on this function's locals.
    auto commit = [store, row](MutationAuthorityPtr, MutationContextPtr ctx) {
        return importCommit(store, row, std::move(ctx));
    };
    std::exception_ptr failure;
    try {
        auto mutation = runProjectMutation(dir, IMPORT_LABEL, std::move(commit), std::move(opts));
        ImportCommit done = co_await std::move(mutation);
        // The row found names another file (the same bytes linked in place): the copy just
        // placed is referenced by nothing.
        if (created && done.existed && done.path != rowPath && running.alone())
            co_await removeQuietly(store, dest);
        // The id, path and filename come from the row that won, but kind is the one this call was
        // given.
        co_return LibraryClipResult{std::move(done.id), std::move(done.path),
                                    std::move(done.filename), kind, done.existed};
    } catch (...) {
        failure = std::current_exception();
    }
    // Another import of these bytes may have found this file and dropped its own copy.
    if (created && running.alone()) co_await cleanUpOwned(store, id, dest);
    std::rethrow_exception(failure);
}

// Generated media has no bytes to hash yet, so the id is random: the dashes are dropped from a
// UUID and 12 digits kept. The longer prefix sets it apart from content ids.
std::string newPendingMediaId() {
    std::string hex;
    for (char c : randomUuid()) {
        if (c != '-') hex += c;
    }
    return "media_gen_" + hex.substr(0, 12);
}

QCoro::Task<PendingClipResult> registerPendingClip(ProjectStorePtr store, PendingClip clip,
                                                   MutationOptions opts) {
    const std::string ext = libraryExtension(clip.filename, clip.kind);
    // The path is fixed now, before the file exists, and finalizing later writes to whatever path
    // the row holds.
    const std::string path = "library/" + clip.id + ext;
    auto commit = [store, clip, path, ext](MutationAuthorityPtr,
                                           MutationContextPtr ctx) -> QCoro::Task<void> {
        Json doc = co_await readCatalogueForRewrite(store);
        // A row that already has this id is left as it is, so a repeated call adds no duplicate,
        // though the catalogue is still written.
        if (!findRow(doc, clip.id)) {
            Json row{{"id", clip.id},
                     {"filename", clip.filename.empty() ? clip.id + ext : clip.filename},
                     {"path", path},
                     {"kind", std::string(mediaKindName(clip.kind))},
                     {"status", "generating"},
                     {"added_by", "generation"},
                     {"added_at", nowSeconds()}};
            if (clip.durationS) row["duration_s"] = *clip.durationS;
            if (clip.source) row["source"] = *clip.source;
            doc["clips"].push_back(std::move(row));
        }
        co_await writeCatalogue(store, std::move(doc), std::move(ctx), LIBRARY_ABANDONED);
    };
    auto mutation = runProjectMutation(store->projectDir(), "library.pending", std::move(commit),
                                       std::move(opts));
    co_await std::move(mutation);
    co_return PendingClipResult{clip.id, path};
}

QCoro::Task<PendingClipResult> finalizePendingClip(ProjectStorePtr store, std::string id,
                                                   QByteArray bytes, Json meta,
                                                   MutationOptions opts) {
    const std::string missing = "no pending media " + id;
    // An early read outside the mutation, enough to check the row and find its path before the
    // bytes are written.
    Json first = co_await readCatalogueForRewrite(store);
    const Json* row = findRow(first, id);
    if (!row) throw std::runtime_error(missing);
    // Refused before the write, so the row keeps its pending status until the caller fails it or
    // tries again.
    if (rowText(*row, "kind") == "image") {
        if (auto reason = undecodableImageReason(std::string_view(bytes.data(), bytes.size())))
            throw std::runtime_error("generated image can't be used as media: " + *reason + ".");
    }
    const std::string path = rowText(*row, "path");
    // The row's path names the file, so it must stay inside the project.
    const std::optional<ResolvedPath> target = co_await store->resolveWritable(path);
    // A linked row names the user's own file, which must not be overwritten with generated bytes.
    if (!target || isLinkedClip(*row))
        throw std::runtime_error("pending media " + id + " cannot be written at '" + path + "'");
    // Taken now, because bytes is moved away by the write below.
    const std::uint64_t size = std::uint64_t(bytes.size());
    // Bytes first: a crash before the catalogue flip leaves an unreferenced file, never a
    // row that promises a missing one.
    co_await store->writeBytesAtomic(target->str(), std::move(bytes));

    auto commit = [store, id, missing, size, meta](MutationAuthorityPtr,
                                                   MutationContextPtr ctx) -> QCoro::Task<void> {
        // Read again inside the mutation, as the catalogue may have changed during the write. A
        // row removed meanwhile makes this throw, with the bytes already on disk.
        Json doc = co_await readCatalogueForRewrite(store);
        Json* found = findRow(doc, id);
        if (!found) throw std::runtime_error(missing);
        // A finished clip is marked by having no status at all. Clearing the error as well lets a
        // clip that failed earlier be finalized.
        found->erase("status");
        found->erase("error");
        (*found)["size_bytes"] = size;
        if (meta.is_object()) {
            // Indexing creates a missing "source" as null, which the next line turns into an
            // object. Keys from meta replace equal ones and the rest stay, so details saved with
            // the pending row survive.
            Json& source = (*found)["source"];
            if (!source.is_object()) source = Json::object();
            for (const auto& [key, value] : meta.items()) source[key] = value;
        }
        co_await writeCatalogue(store, std::move(doc), std::move(ctx), LIBRARY_ABANDONED);
    };
    auto mutation = runProjectMutation(store->projectDir(), "library.finalize", std::move(commit),
                                       std::move(opts));
    co_await std::move(mutation);
    co_return PendingClipResult{id, path};
}

QCoro::Task<void> failPendingClip(ProjectStorePtr store, std::string id, std::string error,
                                  MutationOptions opts) {
    auto commit = [store, id, error](MutationAuthorityPtr,
                                     MutationContextPtr ctx) -> QCoro::Task<void> {
        Json doc = co_await readCatalogueForRewrite(store);
        Json* found = findRow(doc, id);
        // A row that is gone has nothing to mark, so this ends quietly without a write, where
        // finalizing would throw.
        if (!found) co_return;
        (*found)["status"] = "failed";
        (*found)["error"] = error;
        co_await writeCatalogue(store, std::move(doc), std::move(ctx), LIBRARY_ABANDONED);
    };
    auto mutation =
        runProjectMutation(store->projectDir(), "library.fail", std::move(commit), std::move(opts));
    co_await std::move(mutation);
}

namespace {

// The "generating" rows of the catalogue whose file is on disk.
QCoro::Task<std::vector<std::string>> landedPlaceholders(ProjectStorePtr store, Json doc) {
    std::vector<std::string> landed;
    for (const Json& row : doc["clips"]) {
        // Failed and finished rows are passed over, so reconciling never revives a clip marked as
        // failed.
        if (!row.is_object() || rowText(row, "status") != "generating") continue;
        std::optional<std::string> file = co_await store->catalogueRowPath(row);
        // A row whose path can't be resolved stays pending.
        if (!file) continue;
        const bool there = co_await store->exists(*file);
        if (there) landed.push_back(rowText(row, "id"));
    }
    co_return landed;
}

}  // namespace

QCoro::Task<std::vector<std::string>> reconcilePendingMedia(ProjectStorePtr store) {
    Json doc = co_await readCatalogueForRewrite(store);
    // A first look outside the mutation, so the common case with nothing to repair takes no turn
    // in the queue and writes nothing.
    std::vector<std::string> landed = co_await landedPlaceholders(store, std::move(doc));
    if (landed.empty()) co_return landed;

    auto commit = [store](MutationAuthorityPtr,
                          MutationContextPtr ctx) -> QCoro::Task<std::vector<std::string>> {
        Json current = co_await readCatalogueForRewrite(store);
        // Worked out again from the fresh catalogue, because a clip may have been finalized,
        // failed or removed since the first look. The ids returned are these, not the earlier
        // ones.
        std::vector<std::string> ids = co_await landedPlaceholders(store, current);
        if (ids.empty()) co_return ids;
        for (const std::string& id : ids) {
            // Not tested for null: the ids were just taken from current, and no rows have been
            // removed from it since.
            Json* row = findRow(current, id);
            row->erase("status");
            row->erase("error");
        }
        co_await writeCatalogue(store, std::move(current), std::move(ctx), LIBRARY_ABANDONED);
        co_return ids;
    };
    auto mutation = runProjectMutation(store->projectDir(), "library.reconcile", std::move(commit));
    co_return co_await std::move(mutation);
}

}  // namespace reelmint
