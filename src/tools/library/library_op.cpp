/*
 * Carries out the library actions on the project's catalogue file. Reads load the document and
 * answer directly, while changes run as work inside gated, which reads the catalogue again, edits
 * it, and writes it through one guarded path. Files are deleted only after the catalogue no longer
 * lists their rows, and only if nothing in the project still names them. Deleting a row also
 * removes the timeline clips that use it, with undo when a project document is open. Rescan hashes
 * the library's videos first and then reconciles files and rows in one commit.
 */
#include "tools/library/library_op.h"

#include <QFileInfo>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/media_formats.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "lib/text.h"
#include "media/catalogue_rows.h"
#include "project/errors.h"
#include "project/project_document.h"
#include "project/run_project_mutation.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "storage/json_file.h"
#include "tools/library/library_folders.h"
#include "tools/library/library_refs.h"
#include "tools/tool_args.h"

namespace reelmint {
namespace {

// A catalogue write the session-liveness guard abandoned.
struct NotWritten : std::runtime_error {
    NotWritten() : std::runtime_error("not written") {}
};

// Used both by gated and by the delete action, so a refused write reads the same wherever it was
// caught.
std::string notWritten(const std::string& action) {
    return action + ": not written — the project is closing";
}

std::string catalogueFile(const ProjectStorePtr& store) {
    return catalogueFilePath(store->projectDir());
}

// {version, clips, folders} whatever the file held; the parts are moved, not copied.
Json shaped(Json doc) {
    // Gives the fallback when the document is not an object, the key is missing, or a list was
    // expected and something else is there. {"clips": 5} therefore becomes version 1 with two
    // empty lists. Later code relies on this and treats clips and folders as arrays without
    // checking. Any other top-level key is left behind.
    const auto take = [&doc](const char* key, bool array, Json fallback) {
        if (!doc.is_object()) return fallback;
        const auto it = doc.find(key);
        if (it == doc.end() || (array && !it->is_array())) return fallback;
        return std::move(*it);
    };
    Json out = Json::object();
    out["version"] = take("version", false, Json(1));
    out["clips"] = take("clips", true, Json::array());
    out["folders"] = take("folders", true, Json::array());
    return out;
}

// For the list, get and resolve actions, which write nothing back. Work that will save the
// catalogue reads it through readForRewrite.
QCoro::Task<Json> readForRead(ProjectStorePtr store) {
    Json doc = co_await store->readJson(catalogueFile(store), emptyCatalogue());
    co_return shaped(std::move(doc));
}

QCoro::Task<Json> readForRewrite(ProjectStorePtr store) {
    Json doc = co_await store->readJsonForRewrite(catalogueFile(store), emptyCatalogue());
    co_return shaped(std::move(doc));
}

// A catalogue document with the text it is written as.
struct CatalogueText {
    // The two must describe the same content, because both are handed on together after the write.
    Json doc;
    std::string text;
};

CatalogueText serialised(Json doc) {
    // The text has to be made first, since the next line moves the document away.
    std::string text = toJsonText(doc);
    return {std::move(doc), std::move(text)};
}

QCoro::Task<void> writeCatalogueText(ProjectStorePtr store, CatalogueText catalogue,
                                     MutationContextPtr mctx) {
    // Commit permission is checked before the file is touched, and the commit is marked only after
    // the write has succeeded. A throw in between leaves the mutation unmarked. Without a context
    // both steps are skipped.
    if (mctx) mctx->assertCanCommit();
    const std::string path = catalogueFile(store);
    // The guard holds its own copy of the store pointer, so it does not depend on this function's
    // variables.
    WriteGuard guard = [store] { return store->sessionLive(); };
    auto writing = store->writeTextAtomic(path, catalogue.text, std::move(guard));
    const bool written = co_await std::move(writing);
    // A write that the guard stopped becomes an exception, so callers cannot go on to delete files
    // or report success.
    if (!written) throw NotWritten();
    // The next rewrite reads this text back; it takes the document instead of parsing it.
    keepWrittenJson(path, std::move(catalogue.text), std::move(catalogue.doc));
    if (mctx) mctx->markCommitted();
}

// For callers with nothing to do between serialising and writing; the delete action calls
// writeCatalogueText itself because it needs that gap.
QCoro::Task<void> writeCatalogueDoc(ProjectStorePtr store, Json doc, MutationContextPtr mctx) {
    auto writing = writeCatalogueText(store, serialised(std::move(doc)), std::move(mctx));
    co_await std::move(writing);
}

// Gives the first row with that id, as a pointer into the document. The pointer is lost when rows
// are added or erased or the document is moved, so callers copy the row before they do so.
Json* findRow(Json& doc, const std::string& id) {
    for (Json& row : doc["clips"])
        if (row.is_object() && rowText(row, "id") == id) return &row;
    return nullptr;
}

// Takes every row with that id out of a catalogue document.
void dropRows(Json& doc, const std::string& id) {
    // Needs a shaped document: get_ref throws when clips is not an array. Unlike findRow, this
    // acts on all rows with the id, not just the first.
    std::erase_if(doc["clips"].get_ref<Json::array_t&>(),
                  [&id](const Json& row) { return row.is_object() && rowText(row, "id") == id; });
}

// An absent argument and a blank one both come back as empty text, so callers need only one check.
std::string trimmedArg(const Json& args, const char* key) {
    const std::optional<std::string> value = argString(args, key);
    return value ? std::string(jsTrim(*value)) : std::string();
}

QCoro::Task<void> removeThumbnail(ProjectStorePtr store, std::string id) {
    // A catalogue from elsewhere must not name another file through its ids.
    if (!isSafePathSegment(id) || id.find("..") != std::string::npos) co_return;
    // A thumbnail that cannot be removed is ignored, because by this point the catalogue change
    // has already been written.
    try {
        co_await store->remove(store->artifactPath("thumbnails/" + id + ".jpg"));
    } catch (...) {
    }
}

// The owned file of `row` when it really lies in the project's library/ folder.
QCoro::Task<std::optional<std::string>> ownedLibraryFile(ProjectStorePtr store, Json row) {
    // Each test that fails gives nothing, which callers take as "do not delete". Linked rows go
    // first, since their file belongs to the user and not to the project.
    if (isLinkedClip(row)) co_return std::nullopt;
    const std::string path = normalizeSeparators(rowText(row, "path"));
    if (path.empty() || isAbsolutePath(path) || isUnsafeAgentRef(path)) co_return std::nullopt;
    const std::optional<std::string> file = co_await store->catalogueRowPath(row);
    if (!file) co_return std::nullopt;
    // The trailing separator matters: without it a sibling folder such as "library2" would pass
    // the prefix test.
    const std::string library = joinPath(store->projectDir(), "library") + "/";
    if (!normalizeSeparators(*file).starts_with(library)) co_return std::nullopt;
    // On disk, links resolved: a link in library/ may lead anywhere.
    const QFileInfo info(QString::fromStdString(*file));
    if (info.exists()) {
        const QString real = info.canonicalFilePath();
        // When the library folder itself cannot be resolved, canonicalFilePath is empty and root
        // becomes "/", which every absolute path on a Unix system starts with. The next line
        // refuses that case explicitly.
        const QString root = QFileInfo(QString::fromStdString(library)).canonicalFilePath() + "/";
        if (real.isEmpty() || root == "/" || !real.startsWith(root)) co_return std::nullopt;
    }
    co_return *file;
}

// Deletes the owned files of removed rows that nothing in the project names any more.
// Gives each row's deleted path (or nothing), and the rows whose file was kept.
struct Removal {
    std::map<std::string, std::string> removed;  // id -> project-relative path
    std::vector<std::string> kept;               // file names kept because still named
};

// Call this after the catalogue has been written without the rows. `remaining` is the list of rows
// that stay, so a removed row does not keep its own file alive, while another row naming the same
// file does.
QCoro::Task<Removal> removeUnusedFiles(ProjectStorePtr store, std::vector<Json> rows,
                                       Json remaining) {
    Removal out;
    auto gathering = gatherProjectReferences(store, std::move(remaining));
    const ProjectReferences refs = co_await std::move(gathering);
    for (const Json& row : rows) {
        const std::string id = rowText(row, "id");
        // The thumbnail belongs to the row and goes even when the media file is kept.
        co_await removeThumbnail(store, id);
        const std::optional<std::string> file = co_await ownedLibraryFile(store, row);
        if (!file) continue;
        const std::string rel = normalizeSeparators(rowText(row, "path"));
        // The file is looked for under both the row's id and its path, since a reference may use
        // either one.
        if (refs.mentions(id, rel)) {
            out.kept.emplace_back(lastPathSegment(rel));
            continue;
        }
        // A file that cannot be deleted appears in neither list, so the caller does not report it
        // as removed.
        try {
            co_await store->remove(*file);
            out.removed.emplace(id, rel);
        } catch (...) {
        }
    }
    co_return out;
}

// One gated commit labelled "library.<action>"; refusals and abandoned writes answer the
// closing text.
template <class Work>
QCoro::Task<ToolResult> gated(ClientToolContextPtr ctx, std::string action, Work work) {
    // A toolFailure returned by the work passes through here as an ordinary result. NotWritten and
    // rejected mutations fall out of their handlers to the closing text at the end, and other
    // exceptions go on to the caller.
    try {
        auto running =
            runProjectMutation(ctx->store->projectDir(), "library." + action, std::move(work),
                               MutationOptions{ctx->origin, ctx->signal});
        Json result = co_await std::move(running);
        co_return result;
    } catch (const NotWritten&) {
    } catch (const std::exception& e) {
        if (!isMutationRejected(e)) throw;
    }
    co_return toolFailure(notWritten(action));
}

// ---- reads ----

QCoro::Task<ToolResult> listAction(ClientToolContextPtr ctx, Json args) {
    Json doc = co_await readForRead(ctx->store);
    // An absent or null folder lists everything. An empty text names the root, which also lists
    // everything when recursive, but only the rows without a folder when not.
    const bool hasFolder = args.is_object() && args.contains("folder") && !args["folder"].is_null();
    const std::string folder = hasFolder ? normalizeFolder(args["folder"]) : std::string();
    const bool recursive = argBool(args, "recursive").value_or(true);
    Json clips = Json::array();
    std::vector<Json> linked;
    for (Json& row : doc["clips"]) {
        if (hasFolder) {
            const std::string at = rowFolder(row);
            // For the folder "a", rows in "a" and "a/b" are both listed by default; with recursive
            // false only the first is.
            if (recursive ? !inFolder(at, folder) : at != folder) continue;
        }
        // Rows can be moved out because this document is a private copy that is not written back.
        clips.push_back(std::move(row));
    }
    // Linked rows are probed together.
    std::vector<QCoro::Task<bool>> probes;
    // Holds the position in clips for each probe, since only linked rows have one: probe k belongs
    // to clips[at[k]].
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (!clips[i].is_object() || !isLinkedClip(clips[i])) continue;
        // A QCoro task starts running when it is created, so the checks are already under way
        // before the first is awaited below.
        probes.push_back(ctx->store->exists(rowText(clips[i], "path")));
        at.push_back(i);
    }
    for (std::size_t k = 0; k < probes.size(); ++k) {
        const bool there = co_await std::move(probes[k]);
        // The flag is put on the answer only; the catalogue file does not receive it.
        clips[at[k]]["offline"] = !there;
    }
    co_return Json{{"ok", true}, {"clips", std::move(clips)}};
}

QCoro::Task<ToolResult> getAction(ClientToolContextPtr ctx, Json args) {
    const std::string id = trimmedArg(args, "id");
    Json doc = co_await readForRead(ctx->store);
    const Json* row = findRow(doc, id);
    if (!row) co_return toolFailure("unknown clip id " + id);
    co_return Json{{"ok", true}, {"clip", *row}};
}

QCoro::Task<ToolResult> resolveAction(ClientToolContextPtr ctx, Json args) {
    // `id` wins over `id_or_path` when both are given.
    std::string ref = trimmedArg(args, "id");
    if (ref.empty()) ref = trimmedArg(args, "id_or_path");
    if (ref.empty()) co_return toolFailure("resolve: an id or path is required");
    // A "media_" reference is looked up only as a catalogue id and is not tried as a path
    // afterwards. The answer is the path as the row states it, or null if the row has none, with
    // no check that the file exists.
    if (ref.starts_with("media_")) {
        Json doc = co_await readForRead(ctx->store);
        const Json* row = findRow(doc, ref);
        if (!row) co_return toolFailure("resolve: unknown library id " + ref);
        co_return Json{{"ok", true}, {"path", (*row).value("path", Json())}};
    }
    const std::optional<ResolvedPath> found = co_await ctx->store->resolveMediaRef(ref);
    if (!found) co_return toolFailure("resolve: nothing matches " + ref);
    co_return Json{{"ok", true}, {"path", ctx->store->toRef(found->str())}};
}

// ---- writes ----

QCoro::Task<ToolResult> updateAction(ClientToolContextPtr ctx, Json args, std::string action) {
    const std::string id = trimmedArg(args, "id");
    const ProjectStorePtr store = ctx->store;
    auto work = [store, args, id, action](MutationAuthorityPtr,
                                          MutationContextPtr mctx) -> QCoro::Task<Json> {
        Json doc = co_await readForRewrite(store);
        Json* row = findRow(doc, id);
        if (!row) co_return toolFailure("update: unknown clip id " + id);
        if (action == "update") {
            // A blank filename is ignored, so a clip cannot lose its name this way.
            if (const std::optional<std::string> name = argString(args, "filename")) {
                const std::string trimmed(jsTrim(*name));
                if (!trimmed.empty()) (*row)["filename"] = trimmed;
            }
        }
        // Being present is enough here: a null folder is normalised to the empty path and moves
        // the clip to the root.
        if (args.contains("folder")) {
            const std::string folder = normalizeFolder(args["folder"]);
            (*row)["folder"] = folder;
            // Moving a clip to "a/b" lists both "a" and "a/b". The folder it came from stays
            // listed even if it is now empty.
            doc["folders"] = withFolder(doc["folders"], folder);
        }
        if (action == "update") {
            // The given list replaces the old tags as a whole. Blank entries are dropped and other
            // values become text, so [" x ", "", 7] is stored as ["x", "7"].
            if (const Json* tags = argArray(args, "tags")) {
                Json kept = Json::array();
                for (const Json& tag : *tags) {
                    const std::string text(
                        jsTrim(tag.is_string() ? tag.get<std::string>() : tag.dump()));
                    if (!text.empty()) kept.push_back(text);
                }
                (*row)["tags"] = std::move(kept);
            }
            // A null leaves the notes as they are, whereas an empty text clears them.
            if (args.contains("notes") && !args["notes"].is_null())
                (*row)["notes"] = args["notes"].is_string() ? args["notes"].get<std::string>()
                                                            : args["notes"].dump();
        }
        // Copied because row points into the document that the next line moves away.
        const Json clip = *row;
        co_await writeCatalogueDoc(store, std::move(doc), mctx);
        co_return Json{{"ok", true}, {"clip", clip}};
    };
    auto running = gated(ctx, action, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<ToolResult> createFolderAction(ClientToolContextPtr ctx, Json args) {
    const std::string folder =
        normalizeFolder(args.is_object() && args.contains("folder") ? args["folder"] : Json());
    if (folder.empty()) co_return toolFailure("create_folder: name is empty");
    const ProjectStorePtr store = ctx->store;
    auto work = [store, folder](MutationAuthorityPtr,
                                MutationContextPtr mctx) -> QCoro::Task<Json> {
        Json doc = co_await readForRewrite(store);
        // Creating a folder that is already listed is not an error: the set merges it and the
        // action still answers ok. Missing parents are added along with it.
        doc["folders"] = withFolder(doc["folders"], folder);
        // Copied for the answer before the document is moved into the write.
        const Json folders = doc["folders"];
        co_await writeCatalogueDoc(store, std::move(doc), mctx);
        co_return Json{{"ok", true}, {"folders", folders}};
    };
    auto running = gated(ctx, "create_folder", std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<ToolResult> renameFolderAction(ClientToolContextPtr ctx, Json args) {
    const auto folderArg = [&args](const char* key) {
        return normalizeFolder(args.is_object() && args.contains(key) ? args[key] : Json());
    };
    const std::string from = folderArg("old");
    const std::string to = folderArg("new");
    if (from.empty()) co_return toolFailure("rename_folder: old name is empty");
    if (to.empty()) co_return toolFailure("rename_folder: new name is empty");
    const ProjectStorePtr store = ctx->store;
    auto work = [store, from, to](MutationAuthorityPtr,
                                  MutationContextPtr mctx) -> QCoro::Task<Json> {
        Json doc = co_await readForRewrite(store);
        int moved = 0;
        Json folders = Json::array();
        // Drops the old folder and the names below it. The new names come from `to` and from the
        // rows' folders, which are collected in the loop below.
        for (const Json& f : doc["folders"])
            if (f.is_string() && !inFolder(normalizeFolder(f), from)) folders.push_back(f);
        folders = withFolder(folders, to);
        for (Json& row : doc["clips"]) {
            const std::string at = rowFolder(row);
            if (!at.empty() && inFolder(at, from)) {
                // Only the leading part is replaced: renaming "a" to "x" turns "a/b" into "x" +
                // "/b", and "a" itself into "x". A row in "ab" is untouched, because inFolder
                // compares whole path parts.
                row["folder"] = to + at.substr(from.size());
                ++moved;
            }
            // Reads the folder again after the change, so a moved row contributes its new path and
            // its ancestors.
            folders = withFolder(folders, rowFolder(row));
        }
        doc["folders"] = std::move(folders);
        co_await writeCatalogueDoc(store, std::move(doc), mctx);
        // An old name that no row uses is not refused: the count is then 0 and the new folder is
        // still listed.
        co_return Json{{"ok", true}, {"old", from}, {"new", to}, {"clips_moved", moved}};
    };
    auto running = gated(ctx, "rename_folder", std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<ToolResult> deleteFolderAction(ClientToolContextPtr ctx, Json args) {
    const std::string folder =
        normalizeFolder(args.is_object() && args.contains("folder") ? args["folder"] : Json());
    if (folder.empty()) co_return toolFailure("delete_folder: name is empty");
    const bool force = argBool(args, "force").value_or(false);
    const ProjectStorePtr store = ctx->store;
    auto work = [store, folder, force](MutationAuthorityPtr,
                                       MutationContextPtr mctx) -> QCoro::Task<Json> {
        Json doc = co_await readForRewrite(store);
        // The rows are split in two: members leave the catalogue, and rest is both what gets
        // written and what the file clean-up treats as still in use.
        std::vector<Json> members;
        Json rest = Json::array();
        for (const Json& row : doc["clips"]) {
            if (inFolder(rowFolder(row), folder) && !rowFolder(row).empty())
                members.push_back(row);
            else
                rest.push_back(row);
        }
        // This refusal comes before any change, so without force a folder that holds clips keeps
        // its rows and files. An empty folder needs no force.
        if (!members.empty() && !force)
            co_return toolFailure("delete_folder: " + folder + " contains " +
                                  std::to_string(members.size()) +
                                  " clip(s); move them out first or pass force=true.");
        Json folders = Json::array();
        for (const Json& f : doc["folders"])
            if (!f.is_string() || !inFolder(normalizeFolder(f), folder)) folders.push_back(f);
        // Copied, not moved, because removeUnusedFiles needs the same rows again after the write.
        doc["clips"] = rest;
        doc["folders"] = std::move(folders);
        // Catalogue first: a failed write leaves every row and file as it was.
        co_await writeCatalogueDoc(store, std::move(doc), mctx);
        auto removing = removeUnusedFiles(store, members, rest);
        const Removal removal = co_await std::move(removing);
        Json ids = Json::array();
        // Lists each removed row, whether or not its file was deleted.
        for (const Json& row : members) ids.push_back(rowText(row, "id"));
        Json result{{"ok", true}, {"folder", folder}, {"removed_clip_ids", std::move(ids)}};
        // The timeline is not edited by this action. A file it still names therefore stays on
        // disk, and the user is told through a warning.
        if (!removal.kept.empty()) {
            Json warnings = Json::array();
            for (const std::string& name : removal.kept)
                warnings.push_back("kept " + name + ": the project still refers to it");
            result["warnings"] = std::move(warnings);
        }
        co_return result;
    };
    auto running = gated(ctx, "delete_folder", std::move(work));
    co_return co_await std::move(running);
}

// One tag ties together the timeline edit, its possible revert and the undo companion of a single
// deletion. The random part separates two deletions of the same id within one millisecond.
std::string libdelTag(const std::string& id) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return "libdel:" + id + ":" + std::to_string(ms) + ":" + randomBase36(6);
}

// Builds a new timeline and leaves the given one unchanged, which the delete action relies on to
// restore it. Tracks that lose no clip are shared, not copied, and a track that loses them all
// stays in place, empty.
TimelinePtr withoutClips(const TimelinePtr& timeline, const std::set<std::string>& ids) {
    std::vector<TrackPtr> tracks;
    for (const TrackPtr& track : timeline->tracks()) {
        std::vector<ClipPtr> clips;
        for (const ClipPtr& clip : track->clips())
            if (!ids.contains(clip->id())) clips.push_back(clip);
        tracks.push_back(clips.size() == track->clips().size() ? track : track->withClips(clips));
    }
    return timeline->withTracks(std::move(tracks));
}

// Works in two ways once the using clips are known. If there are some and a project document is
// open, the clips go through a tagged edit, the media file stays on disk and the deletion can be
// undone. Otherwise the timeline file is rewritten if needed, the row is dropped, and the media
// file is deleted unless something still names it. In both ways the timeline changes first and is
// put back if the catalogue write fails.
QCoro::Task<ToolResult> deleteAction(ClientToolContextPtr ctx, Json args) {
    const std::string id = trimmedArg(args, "id");
    const ProjectStorePtr store = ctx->store;
    auto work = [store, id](MutationAuthorityPtr authority,
                            MutationContextPtr mctx) -> QCoro::Task<Json> {
        Json doc = co_await readForRewrite(store);
        const Json* found = findRow(doc, id);
        if (!found) co_return toolFailure("delete: unknown clip id " + id);
        // A copy, because the row is erased from the document below and is still needed for undo
        // and for the file clean-up.
        const Json row = *found;
        const bool linked = isLinkedClip(row);
        TimelinePtr timeline;
        try {
            timeline = co_await loadTimeline(store);
        } catch (...) {
        }
        // The clips using the row: its path, its id, or any reference resolving to its file.
        const std::string rowPath = rowText(row, "path");
        const std::optional<std::string> rowFile = co_await store->catalogueRowPath(row);
        // Indexed from the rows in hand, and only for a reference no row id answers.
        CataloguePtr index;
        std::set<std::string> usingIds;
        // Remembers the verdict for each reference text, so many clips with the same media_ref
        // cost one lookup.
        std::map<std::string, bool> matches;
        std::unordered_map<std::string, std::string> rowPaths;
        for (const Json& r : doc["clips"])
            if (r.is_object()) rowPaths.emplace(rowText(r, "id"), rowText(r, "path"));
        if (timeline) {
            for (const TrackPtr& track : timeline->tracks()) {
                for (const ClipPtr& clip : track->clips()) {
                    const Json* ref = clip->find("media_ref");
                    if (!ref || !ref->is_string()) continue;
                    const std::string& text = ref->get_ref<const std::string&>();
                    auto known = matches.find(text);
                    if (known == matches.end()) {
                        // The cheap text comparisons come first; resolving a path is the last
                        // resort.
                        bool same = text == rowPath || text == id;
                        // Another row's id names that row's file: the same file only when
                        // both rows give the same path.
                        const auto other = rowPaths.find(text);
                        if (!same && other != rowPaths.end()) {
                            // If the deleted row and another row both give "library/x.mp4", a clip
                            // that names the other row's id also counts as using the file. With
                            // different paths it does not.
                            same = other->second == rowPath;
                        } else if (!same && rowFile) {
                            if (!index) {
                                const Json& rows = doc["clips"];
                                // Built at most once, and before the row is dropped, so the index
                                // still covers the row being deleted.
                                index = std::make_shared<const CatalogueIndex>(
                                    store->projectDir(),
                                    std::vector<Json>(rows.begin(), rows.end()));
                            }
                            const std::optional<ResolvedPath> resolved =
                                co_await store->resolveDocumentRef(text, index);
                            same = resolved && resolved->str() == *rowFile;
                        }
                        known = matches.emplace(text, same).first;
                    }
                    if (known->second) usingIds.insert(clip->id());
                }
            }
        }
        // What is left of the catalogue is what gets written.
        dropRows(doc, id);

        // Null when the authority is something other than a project document; the code then takes
        // the route that writes the timeline file directly.
        const auto projectDoc = std::dynamic_pointer_cast<ProjectDocument>(authority);
        // The ids come out of a set, so the list is sorted and has no repeats.
        Json removedClips(std::vector<std::string>(usingIds.begin(), usingIds.end()));
        if (!usingIds.empty() && projectDoc) {
            // Serialised before the timeline changes: the change starts the timeline's save,
            // which would compete with it.
            CatalogueText next = serialised(std::move(doc));
            const std::string tag = libdelTag(id);
            // Holds its own copy of the ids. It looks before calling editClips, so tracks without
            // a using clip are not opened for editing.
            Mutate remove = [usingIds](TimelineDraft& draft) {
                for (std::size_t t = 0; t < draft.trackCount(); ++t) {
                    bool touches = false;
                    for (const ClipPtr& clip : draft.track(t).clips())
                        touches = touches || usingIds.contains(clip->id());
                    if (!touches) continue;
                    std::vector<ClipPtr>& clips = draft.editClips(t);
                    std::erase_if(clips,
                                  [&](const ClipPtr& c) { return usingIds.contains(c->id()); });
                }
            };
            // Nothing has been written to the catalogue yet, so a refused edit can return straight
            // away with no clean-up.
            auto applying = applyTaggedInGate(store, projectDoc, "library.delete", remove, tag);
            const TimelineTransitionResult applied = co_await std::move(applying);
            if (!applied.ok)
                co_return toolFailure("delete: could not remove using clips — " + applied.error);
            try {
                // The clips are already gone from the timeline here. Both handlers below therefore
                // revert the tagged edit before answering, or the row would remain without its
                // clips.
                co_await writeCatalogueText(store, std::move(next), mctx);
            } catch (const NotWritten&) {
                revertTaggedInGate(store, projectDoc, tag);
                co_return toolFailure(notWritten("delete"));
            } catch (const std::exception& e) {
                revertTaggedInGate(store, projectDoc, tag);
                if (isMutationRejected(e)) co_return toolFailure(notWritten("delete"));
                co_return toolFailure("delete: could not update the library catalog (" +
                                      std::string(e.what()) + ") — no changes were made");
            }
            co_await removeThumbnail(store, id);
            // Undo and redo read the catalogue as it stands at that moment and change only this
            // row, so other edits made since the deletion are kept.
            CompositeCompanion companion;
            companion.onUndo = [store, row, id](MutationContextPtr c) -> QCoro::Task<void> {
                Json now = co_await readForRewrite(store);
                // If the row is already back, adding it again would make a duplicate id.
                if (findRow(now, id)) co_return;
                now["clips"].push_back(row);
                co_await writeCatalogueDoc(store, std::move(now), c);
            };
            companion.onRedo = [store, id](MutationContextPtr c) -> QCoro::Task<void> {
                Json now = co_await readForRewrite(store);
                dropRows(now, id);
                co_await writeCatalogueDoc(store, std::move(now), c);
            };
            // Registered only after both the timeline and the catalogue have changed, under the
            // tag the timeline edit carries.
            projectDoc->registerComposite(tag, std::move(companion));
            // removed_file is null by design: the media stays on disk so that an undone deletion
            // finds it again.
            co_return Json{{"ok", true},
                           {"id", id},
                           {"removed_clips", std::move(removedClips)},
                           {"removed_file", nullptr},
                           {"unlinked_external", linked},
                           {"undoable", true}};
        }
        bool timelineWritten = false;
        if (!usingIds.empty()) {
            // withoutClips leaves `timeline` as it was loaded, which makes the restore further
            // down possible.
            const bool written =
                co_await overwriteTimeline(store, withoutClips(timeline, usingIds));
            if (!written) co_return toolFailure(notWritten("delete"));
            timelineWritten = true;
        }
        // Taken before the document is moved into the write; removeUnusedFiles needs these rows to
        // see which files are still used.
        const Json rest = doc["clips"];
        // The failure is kept in a variable because restoring the timeline needs co_await, which a
        // catch handler does not allow.
        std::optional<Json> failure;
        try {
            co_await writeCatalogueDoc(store, std::move(doc), mctx);
        } catch (const std::exception& e) {
            // The handler catches std::exception, so the guard's own type has to be picked out
            // here to get the closing text.
            if (dynamic_cast<const NotWritten*>(&e) || isMutationRejected(e))
                failure = toolFailure(notWritten("delete"));
            else
                failure = toolFailure("delete: could not update the library catalog (" +
                                      std::string(e.what()) + ") — no changes were made");
        }
        if (failure) {
            // The timeline goes back as it was, so nothing points at a row that stayed.
            if (timelineWritten) co_await overwriteTimeline(store, timeline);
            co_return *failure;
        }
        auto removing = removeUnusedFiles(store, {row}, rest);
        const Removal removal = co_await std::move(removing);
        // Nothing is found when the file was linked, still named elsewhere or could not be
        // deleted; removed_file is then null.
        const auto gone = removal.removed.find(id);
        co_return Json{
            {"ok", true},
            {"id", id},
            {"removed_clips", std::move(removedClips)},
            {"removed_file", gone == removal.removed.end() ? Json() : Json(gone->second)},
            {"unlinked_external", linked}};
    };
    auto running = gated(ctx, "delete", std::move(work));
    co_return co_await std::move(running);
}

// Hashes of library/'s stray videos, made before the lease.
struct Hashed {
    // The bare file name inside library/; the id is made from the content hash, and the size later
    // shows whether the file has changed.
    std::string name;
    std::string id;
    std::uint64_t size = 0;
};

// Runs before the gated commit, so the slow reading of files does not hold up other mutations. An
// unsupported rescan or an unreadable folder gives an empty list, and rescanAction still goes on
// to check the existing rows.
QCoro::Task<std::vector<Hashed>> hashLibraryVideos(ProjectStorePtr store) {
    std::vector<Hashed> out;
    if (!store->canRescanLibrary()) co_return out;
    std::vector<DirEntry> entries;
    try {
        entries = co_await store->readDir(joinPath(store->projectDir(), "library"));
    } catch (...) {
        co_return out;
    }
    for (const DirEntry& entry : entries) {
        // The kind is judged by file name, so stray audio, images and subfolders are passed over.
        if (entry.isDirectory || kindOf(entry.name) != MediaKind::Video) continue;
        // A file that cannot be probed is left out and does not stop the others.
        try {
            const std::optional<MediaProbe> probe =
                co_await store->probeMedia(joinPath(store->projectDir(), "library", entry.name));
            if (probe) out.push_back({entry.name, "media_" + probe->id12, probe->size});
        } catch (...) {
        }
    }
    co_return out;
}

// Goes through three stages: hash the videos, give uncatalogued ones a name and a row under the
// gate, then drop rows whose file is gone. The catalogue is written once, at the end.
QCoro::Task<ToolResult> rescanAction(ClientToolContextPtr ctx) {
    const ProjectStorePtr store = ctx->store;
    auto hashing = hashLibraryVideos(store);
    const std::vector<Hashed> hashed = co_await std::move(hashing);
    auto work = [store, hashed](MutationAuthorityPtr,
                                MutationContextPtr mctx) -> QCoro::Task<Json> {
        Json doc = co_await readForRewrite(store);
        Json added = Json::array();
        Json dups = Json::array();
        // A file a row names is catalogued already: it keeps its name and its row, whatever
        // its bytes hash to (a finished generation keeps its own id).
        std::set<std::string> rowFiles;
        for (const Json& row : doc["clips"]) {
            if (!row.is_object()) continue;
            const std::optional<std::string> file = co_await store->catalogueRowPath(row);
            // Both sides of the later comparison go through collapsePath, so two spellings of one
            // path still match.
            if (file) rowFiles.insert(collapsePath(*file));
        }
        // No rows are passed in, because files named by rows are already handled through rowFiles.
        auto gathering = gatherProjectReferences(store, Json::array());
        const ProjectReferences refs = co_await std::move(gathering);
        const Json& rows = doc["clips"];
        // The index copies the rows as they are now, so the rows added below do not affect how
        // references resolve.
        auto catalogue = std::make_shared<const CatalogueIndex>(
            store->projectDir(), std::vector<Json>(rows.begin(), rows.end()));
        auto resolving = referencedFiles(store, refs, catalogue);
        const std::set<std::string> clipFiles = co_await std::move(resolving);
        const std::string library = joinPath(store->projectDir(), "library");
        for (const Hashed& file : hashed) {
            const std::string path = joinPath(library, file.name);
            if (rowFiles.contains(collapsePath(path))) continue;
            // A file changed since it was hashed is left for the next rescan.
            const std::optional<std::uint64_t> size = co_await store->byteSize(path);
            if (!size || *size != file.size) continue;
            // The wanted name is the content id plus the file's own extension, so equal bytes with
            // the same extension lead to the same name.
            const std::string canonical = file.id + finalExtension(file.name);
            // Renaming or deleting is considered only for a file that lacks its wanted name; one
            // that has it goes straight to the row check.
            if (file.name != canonical) {
                // A clip (saved, unsaved or in the undo history) or a checkpoint names it.
                if (clipFiles.contains(collapsePath(path)) || refs.mentionsFileName(file.name))
                    continue;
                // Say a.mp4 and b.mp4 hold the same bytes and nothing names them. The first is
                // renamed and gets a row; the second then finds that name taken and is deleted as
                // a duplicate.
                const bool twin = co_await store->exists(joinPath(library, canonical));
                if (twin) {
                    try {
                        co_await store->remove(path);
                        dups.push_back(file.name);
                    } catch (...) {
                    }
                    continue;
                }
                // A file that cannot be renamed gets no row either, because the row below records
                // the wanted name as its path.
                if (!store->canRename()) continue;
                try {
                    co_await store->rename(path, joinPath(library, canonical));
                } catch (...) {
                    continue;
                }
            }
            // Keeps ids unique: a row that already has this id is neither replaced nor repeated.
            if (!findRow(doc, file.id)) {
                doc["clips"].push_back(Json{{"id", file.id},
                                            {"filename", canonical},
                                            {"path", "library/" + canonical},
                                            {"kind", "video"},
                                            {"size_bytes", file.size},
                                            {"added_by", "rescan"}});
                added.push_back(file.id);
            }
        }
        // Now the other direction, from rows to files. Rows added just above pass through the same
        // checks.
        Json kept = Json::array();
        Json removedRows = Json::array();
        Json offline = Json::array();
        for (const Json& row : doc["clips"]) {
            if (row.is_object() && isLinkedClip(row)) {
                // A linked file may sit on a drive that is not connected, so a missing one is
                // reported as offline and its row is kept.
                const bool there = co_await store->exists(rowText(row, "path"));
                if (!there) offline.push_back(rowText(row, "id"));
                kept.push_back(row);
                continue;
            }
            // A row with a status is kept without looking for its file, whatever the status says.
            if (row.is_object() && row.contains("status")) {
                kept.push_back(row);
                continue;
            }
            // A row whose path cannot be resolved is treated like one whose file is missing, and
            // is removed.
            const std::optional<std::string> file = co_await store->catalogueRowPath(row);
            const bool there = file && co_await store->exists(*file);
            if (there) {
                kept.push_back(row);
            } else {
                removedRows.push_back(rowText(row, "id"));
            }
        }
        doc["clips"] = std::move(kept);
        co_await writeCatalogueDoc(store, std::move(doc), mctx);
        co_return Json{{"ok", true},
                       {"added", std::move(added)},
                       {"removed_catalog_rows", std::move(removedRows)},
                       {"removed_dup_files", std::move(dups)},
                       {"offline_external", std::move(offline)}};
    };
    auto running = gated(ctx, "rescan", std::move(work));
    co_return co_await std::move(running);
}

}  // namespace

// Checks the context and the action name, then hands over to one function from the table; argument
// checks belong to the actions themselves.
QCoro::Task<ToolResult> libraryOpTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string action = trimmedArg(args, "action");
    if (action.empty()) co_return toolFailure("an 'action' is required");
    // Answered separately from unknown actions, so the caller learns which tool to use.
    if (action == "add")
        co_return toolFailure(
            "library_op 'add' was removed — use import_media to bring media into the library "
            "(source.url, source.bytes, or source.path for a local file/directory linked in "
            "place).");
    using Action = QCoro::Task<ToolResult> (*)(ClientToolContextPtr, Json);
    // Built once, on the first call. The lambdas capture nothing, so they convert to the plain
    // function pointer type and can bind the extra action name or drop unused arguments.
    static const std::map<std::string, Action, std::less<>> actions{
        {"list", listAction},
        {"get", getAction},
        {"resolve", resolveAction},
        {"update", [](ClientToolContextPtr c, Json a) { return updateAction(c, a, "update"); }},
        {"move", [](ClientToolContextPtr c, Json a) { return updateAction(c, a, "move"); }},
        {"delete", deleteAction},
        {"create_folder", createFolderAction},
        {"rename_folder", renameFolderAction},
        {"delete_folder", deleteFolderAction},
        {"rescan", [](ClientToolContextPtr c, Json) { return rescanAction(c); }},
    };
    if (const auto it = actions.find(action); it != actions.end()) {
        auto running = it->second(ctx, args);
        co_return co_await std::move(running);
    }
    co_return toolFailure("library_op: unknown action " + action);
}

void registerBuiltLibraryTools(ClientToolRegistry& registry) {
    registry.registerTool("library_op", libraryOpTool);
}

}  // namespace reelmint
