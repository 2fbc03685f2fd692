/*
 * Collects the names by which a project may still refer to a library file, and answers whether a
 * given id, path or file name is among them. gatherProjectReferences fills one ProjectReferences,
 * and its two query methods then search that value with no further reading. referencedFiles takes
 * the same gathered names and turns them into file paths. A source that exists but fails to load
 * sets incomplete, which makes both queries answer true.
 */
#include "tools/library/library_refs.h"

#include <unordered_set>

#include "lib/paths.h"
#include "media/catalogue_rows.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "project/timeline_persistence.h"
#include "timeline/commit/timeline_session.h"

namespace reelmint {
namespace {

// Snapshots share every track an edit did not touch, so each shared track is read once.
void addTimeline(std::set<std::string>& names, const TimelinePtr& timeline,
                 std::unordered_set<const Track*>& seen) {
    if (!timeline) return;
    for (const TrackPtr& track : timeline->tracks())
        if (seen.insert(track.get()).second)
            for (const ClipPtr& clip : track->clips())
                if (const Json* ref = clip->find("media_ref"); ref && ref->is_string())
                    names.insert(normalizeSeparators(ref->get<std::string>()));
}

// The quotes on both sides make this a whole-string match: clip1 is not found inside "clip10".
bool occursAsString(const std::string& text, const std::string& value) {
    return !value.empty() && text.find("\"" + value + "\"") != std::string::npos;
}

}  // namespace

bool ProjectReferences::mentionsFileName(const std::string& fileName) const {
    if (incomplete) return true;
    if (fileName.empty()) return false;
    if (names.contains(fileName)) return true;
    // Any string ending in the name, as a whole segment: "name", ".../name".
    const std::string tail = fileName + "\"";
    // For a.mp4, "media/a.mp4" counts because a slash precedes the match, while "xa.mp4" does not
    // and the search goes on one character later.
    for (std::size_t at = checkpoints.find(tail); at != std::string::npos;
         at = checkpoints.find(tail, at + 1))
        if (at > 0 && (checkpoints[at - 1] == '"' || checkpoints[at - 1] == '/')) return true;
    return false;
}

bool ProjectReferences::mentions(const std::string& id, const std::string& relPath) const {
    if (incomplete) return true;
    for (const std::string& name : {id, relPath}) {
        if (name.empty()) continue;
        // Set lookup is exact, so the spelling with a leading ./ needs its own probe.
        if (names.contains(name) || names.contains("./" + name)) return true;
        if (occursAsString(checkpoints, name)) return true;
    }
    return false;
}

QCoro::Task<ProjectReferences> gatherProjectReferences(ProjectStorePtr store, Json rows) {
    ProjectReferences refs;
    for (const Json& row : rows) {
        refs.names.insert(rowText(row, "id"));
        refs.names.insert(normalizeSeparators(rowText(row, "path")));
    }
    // Shared by all the calls below, so a track common to several snapshots is walked once
    // overall.
    std::unordered_set<const Track*> seen;
    const ProjectDocumentPtr doc = openDocumentByDir(store->projectDir());
    if (doc && doc->timeline()) {
        const auto& session = doc->timeline();
        addTimeline(refs.names, session->current(), seen);
        for (const UndoEntry& entry : session->undoStack())
            addTimeline(refs.names, entry.timeline, seen);
        for (const UndoEntry& entry : session->redoStack())
            addTimeline(refs.names, entry.timeline, seen);
    }
    // C++ forbids co_await inside a catch handler, so the failure is only noted there and the
    // exists check waits until after it.
    bool unreadable = false;
    try {
        addTimeline(refs.names, co_await readTimelineFile(store), seen);
    } catch (...) {
        unreadable = true;
    }
    if (unreadable) {
        // A missing timeline names nothing; one that is there but unreadable might.
        const bool there =
            co_await store->exists(joinPath(store->projectDir(), INTERNAL_DIR, "timeline.json"));
        if (there) refs.incomplete = true;
    }
    const std::string chat = joinPath(store->projectDir(), INTERNAL_DIR, "transcript.json");
    const bool chatThere = co_await store->exists(chat);
    if (chatThere) {
        try {
            const QByteArray text = co_await store->readBytes(chat);
            refs.checkpoints = text.toStdString();
        } catch (...) {
            refs.incomplete = true;
        }
    }
    co_return refs;
}

// refs is taken by value so that the loop's set lives in the coroutine frame across each co_await.
// Names that resolve to nothing are dropped, and an id and a path leading to the same file merge
// into one entry.
QCoro::Task<std::set<std::string>> referencedFiles(ProjectStorePtr store, ProjectReferences refs,
                                                   CataloguePtr catalogue) {
    std::set<std::string> out;
    for (const std::string& name : refs.names) {
        if (name.empty()) continue;
        const std::optional<ResolvedPath> file =
            co_await store->resolveDocumentRef(name, catalogue);
        if (file) out.insert(collapsePath(file->str()));
    }
    co_return out;
}

}  // namespace reelmint
