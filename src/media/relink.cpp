/*
 * Points linked library items at files that have moved, and brings linked items into the project
 * as owned copies. Both public calls hand a commit coroutine to runProjectMutation; it reads the
 * catalogue afresh, edits the rows in memory and writes the whole file back, so returning before
 * the write discards the edits. A rejected mutation becomes an ordinary result, while other
 * exceptions reach the caller.
 */
#include "media/relink.h"

#include <exception>
#include <optional>

#include "lib/paths.h"
#include "media/catalogue_rows.h"
#include "project/errors.h"
#include "project/run_project_mutation.h"
#include "storage/atomic_write.h"

namespace reelmint {

namespace {

constexpr const char* RELINK_LABEL = "library.relink";
constexpr const char* COPY_IN_LABEL = "library.copy_in";
constexpr const char* CLOSED_BEFORE_RECORDED = "the project closed before the copy was recorded";

// The pointer leads into `catalogue` and holds only while that object lives and its array is not
// resized. Null covers a catalogue that is no object and "clips" that is absent or no array.
Json* clipsOf(Json& catalogue) {
    if (!catalogue.is_object()) return nullptr;
    const auto it = catalogue.find("clips");
    return it != catalogue.end() && it->is_array() ? &*it : nullptr;
}

Json* findRow(Json& catalogue, const std::string& mediaId) {
    Json* clips = clipsOf(catalogue);
    if (!clips) return nullptr;
    for (Json& row : *clips)
        if (row.is_object() && rowText(row, "id") == mediaId) return &row;
    return nullptr;
}

// Given to the catalogue writes as a callback, so liveness can be asked at the write itself rather
// than before the call.
WriteGuard sessionGuard(ProjectStorePtr store) {
    return [store] { return store->sessionLive(); };
}

// The rows are taken by value because the coroutine suspends at each lookup, when a reference to
// the caller's list could dangle. Owned rows are not counted, whether or not their files exist.
QCoro::Task<std::size_t> countOffline(ProjectStorePtr store, std::vector<Json> rows) {
    std::size_t offline = 0;
    for (const Json& row : rows) {
        if (!isLinkedClip(row)) continue;
        const std::string path = clipAbs(store->projectDir(), row);
        const bool present = co_await store->exists(path);
        if (!present) ++offline;
    }
    co_return offline;
}

// `relinked` lists the rows changed in memory, so it can be filled while `written` is still false;
// it counts as a result only once `written` is true.
struct RelinkPass {
    std::vector<std::string> relinked;
    std::vector<Json> rows;  // the catalogue's rows as written
    bool written = false;
};

QCoro::Task<RelinkPass> relinkCommit(ProjectStorePtr store, std::string mediaId, std::string picked,
                                     std::optional<std::string> folder, MutationContextPtr ctx) {
    const std::string file = catalogueFilePath(store->projectDir());
    Json catalogue = co_await store->readJsonForRewrite(file, emptyCatalogue());
    RelinkPass pass;
    Json* clips = clipsOf(catalogue);
    if (!clips) co_return pass;

    for (Json& row : *clips) {
        if (!isLinkedClip(row)) continue;
        const std::string id = rowText(row, "id");
        // The chosen row takes the new path even if its old file is still there, and without a
        // check that the new one exists. If it does not, the row is counted in `remaining`
        // afterwards.
        if (id == mediaId) {
            row["path"] = picked;
            pass.relinked.push_back(id);
            continue;
        }
        const std::string current = clipAbs(store->projectDir(), row);
        const bool present = co_await store->exists(current);
        // Other rows move only when their own file is missing. After picking "/new/a.mp4", an
        // offline row with filename "b.mp4" becomes "/new/b.mp4", provided that file exists.
        if (present || !folder) continue;
        // Matched by the name the file had when it was linked.
        std::string name(lastPathSegment(rowText(row, "filename")));
        if (name.empty()) name = lastPathSegment(rowText(row, "path"));
        if (name.empty()) continue;
        const std::string candidate = *folder + "/" + name;
        const bool found = co_await store->exists(candidate);
        if (!found) continue;
        row["path"] = candidate;
        pass.relinked.push_back(id);
    }
    if (pass.relinked.empty()) co_return pass;

    // Asked after the awaited lookups, right before the write, because an earlier answer could be
    // outdated by now. The commit is marked only once the write reports success.
    if (ctx) ctx->assertCanCommit();
    pass.written =
        co_await store->writeTextAtomic(file, toJsonText(catalogue), sessionGuard(store));
    if (pass.written && ctx) ctx->markCommitted();
    pass.rows.assign(clips->begin(), clips->end());
    co_return pass;
}

// Copies through a temp name and a rename, so the destination never holds a half-written
// file; without rename the copy goes straight to it.
QCoro::Task<void> stagedCopy(ProjectStorePtr store, std::string from, std::string dest) {
    if (!store->canRename()) {
        co_await store->copyFile(from, dest);
        co_return;
    }
    const std::string temp = bytesTempPath(dest);
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // temporary is removed after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await store->copyFile(from, temp);
        co_await store->rename(temp, dest);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        const bool leftover = co_await store->exists(temp);
        if (leftover) co_await store->remove(temp);
    } catch (...) {
        // The copy's own failure is the one to report.
    }
    std::rethrow_exception(failure);
}

CopyIntoResult copied(std::string path) {
    return CopyIntoResult{true, std::move(path), {}};
}

CopyIntoResult refused(std::string error) {
    return CopyIntoResult{false, {}, std::move(error)};
}

// An owned row is already in the project, as long as its path really stays there: a row
// the program did not write (a hand edit, an imported bundle) may point anywhere.
QCoro::Task<CopyIntoResult> alreadyInside(ProjectStorePtr store, Json row, std::string mediaId) {
    const std::optional<std::string> inside = co_await store->catalogueRowPath(row);
    if (!inside) co_return refused("media " + mediaId + " points outside the project");
    co_return copied(rowText(row, "path"));
}

QCoro::Task<CopyIntoResult> copyInCommit(ProjectStorePtr store, std::string mediaId,
                                         std::string rel, MutationContextPtr ctx) {
    const std::string file = catalogueFilePath(store->projectDir());
    // Read again rather than passed in: copying the bytes can take long, and writing back the rows
    // read before it would undo changes made meanwhile.
    Json catalogue = co_await store->readJsonForRewrite(file, emptyCatalogue());
    Json* row = findRow(catalogue, mediaId);
    // Removed meanwhile: the copied file is unreferenced and goes at the next close.
    if (!row) co_return refused("unknown media " + mediaId);
    // Copied in by someone else meanwhile.
    if (!isLinkedClip(*row)) {
        auto owned = alreadyInside(store, *row, mediaId);
        co_return co_await std::move(owned);
    }
    (*row)["path"] = rel;
    // The flag goes in the same write as the new path, so this commit does not store one change
    // without the other.
    row->erase("external");

    if (ctx) ctx->assertCanCommit();
    const bool written =
        co_await store->writeTextAtomic(file, toJsonText(catalogue), sessionGuard(store));
    // The bytes already lie in library/ here and only the record is missing; a later call that
    // still finds them skips the copying.
    if (!written) co_return refused(CLOSED_BEFORE_RECORDED);
    if (ctx) ctx->markCommitted();
    co_return copied(rel);
}

}  // namespace

QCoro::Task<RelinkResult> relinkMedia(ProjectStorePtr store, std::string mediaId,
                                      std::string newPath) {
    // Backslashes have to be gone before the split below, which looks for "/" alone.
    const std::string picked = normalizeSeparators(newPath);
    const auto slash = picked.find_last_of('/');
    // A bare name has no folder to look for its siblings in ("" is the root folder).
    std::optional<std::string> folder;
    if (slash != std::string::npos) folder = picked.substr(0, slash);

    // The lambda is no coroutine itself: it passes its captures on as by-value parameters, so the
    // running commit does not depend on the lambda staying alive.
    auto commit = [store, mediaId, picked, folder](MutationAuthorityPtr, MutationContextPtr ctx) {
        return relinkCommit(store, mediaId, picked, folder, std::move(ctx));
    };
    std::optional<RelinkPass> pass;
    try {
        auto mutation = runProjectMutation(store->projectDir(), RELINK_LABEL, std::move(commit));
        pass = co_await std::move(mutation);
    } catch (...) {
        // A rejection leaves `pass` empty, which leads to the count over the stored rows below
        // with nothing reported as relinked.
        if (!isMutationRejected(std::current_exception())) throw;
    }

    RelinkResult result;
    if (pass && pass->written) {
        result.relinked = std::move(pass->relinked);
        auto count = countOffline(store, std::move(pass->rows));
        result.remaining = co_await std::move(count);
        co_return result;
    }
    // Nothing changed: count against the catalogue as it is stored.
    std::vector<Json> stored = co_await store->listClips();
    auto count = countOffline(store, std::move(stored));
    result.remaining = co_await std::move(count);
    co_return result;
}

// The bytes are copied before the row is changed, so a failure in between leaves an unreferenced
// file, not a row naming a file that was never made. The checks on the row made here are repeated
// in the commit, since it may change during the copy.
QCoro::Task<CopyIntoResult> copyIntoProject(ProjectStorePtr store, std::string mediaId) {
    const std::string dir = store->projectDir();
    Json catalogue = co_await store->readJson(catalogueFilePath(dir), emptyCatalogue());
    const Json* row = findRow(catalogue, mediaId);
    if (!row) co_return refused("unknown media " + mediaId);
    if (!isLinkedClip(*row)) {
        auto owned = alreadyInside(store, *row, mediaId);
        co_return co_await std::move(owned);
    }
    // The id names the copy's file: it must stay one name inside library/.
    if (!isSafePathSegment(mediaId))
        co_return refused("media id '" + mediaId + "' cannot name a file in the library");

    // The path is taken from the row as read above; a relink during the copy does not change which
    // file is copied.
    const std::string linked = clipAbs(dir, *row);
    const bool present = co_await store->exists(linked);
    if (!present)
        co_return refused("'" + std::string(lastPathSegment(linked)) +
                          "' is offline — relink it before copying it in");

    // Content-addressed: a file already at the destination holds these bytes.
    const std::string rel = "library/" + mediaId + finalExtension(lastPathSegment(linked));
    // The resolved path is used for the copying only; the catalogue gets `rel`, which stays valid
    // when the project folder moves.
    const std::optional<ResolvedPath> contained = co_await store->resolveWritable(rel);
    if (!contained) co_return refused("'" + rel + "' leads outside the project");
    const std::string dest = contained->str();
    const bool there = co_await store->exists(dest);
    if (!there) {
        auto copy = stagedCopy(store, linked, dest);
        co_await std::move(copy);
    }

    auto commit = [store, mediaId, rel](MutationAuthorityPtr, MutationContextPtr ctx) {
        return copyInCommit(store, mediaId, rel, std::move(ctx));
    };
    try {
        auto mutation = runProjectMutation(dir, COPY_IN_LABEL, std::move(commit));
        CopyIntoResult result = co_await std::move(mutation);
        co_return result;
    } catch (...) {
        if (!isMutationRejected(std::current_exception())) throw;
    }
    co_return refused(CLOSED_BEFORE_RECORDED);
}

}  // namespace reelmint
