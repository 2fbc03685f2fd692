// The one door through which the rest of the editor changes a project's timeline. Every
// entry point commits through runProjectMutation: the open document's lease, or the folder
// lock when no document is open. An edit is applied to the document's timeline session,
// announced on the change bus at once, and saved afterwards on the document's autosave.
//
// Slow work for an edit (probing media, reading files) runs before the entry point is
// called; inside the lease only the session's first load reads a file. Mutations, gesture
// work and companions are synchronous or commit directly: none of them may submit to the
// gate again, which would wait on itself. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "lib/abort.h"
#include "lib/json.h"
#include "project/mutation.h"
#include "project/project_document.h"
#include "storage/project_store_access.h"
#include "timeline/commit/timeline_transition.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// Applies one step of a gesture without re-entering the gate; gives the step's receipt.
using GestureApply = std::function<Json(const std::string& stepLabel, const Mutate& mutate)>;
// The steps of a gesture; gives what the gesture answers.
using GestureWork = std::function<Json(const GestureApply& apply)>;

// One edit: its receipt, or {ok: false, error, validation_errors?}. A project that is
// closing, a superseded or stopped origin give "<label>: not written — the project was
// closed"; an exception from `mutate` other than OpError propagates.
QCoro::Task<Json> applyOp(ProjectStorePtr store, std::string label, Mutate mutate,
                          std::optional<MutationOrigin> origin = std::nullopt,
                          AbortSignalPtr signal = nullptr);

// applyOp with a tool context's store, origin and signal, so a commit from a superseded or
// stopped turn is refused.
template <class ToolContext>
QCoro::Task<Json> ctxApplyOp(const ToolContext& ctx, std::string label, Mutate mutate) {
    return applyOp(ctx.store, std::move(label), std::move(mutate), ctx.origin, ctx.signal);
}

// Runs `work(apply)` under one lease as one undo entry, announced once. A refused step voids
// the whole gesture: the timeline from before it is back (and announced), nothing is
// recorded, and the step's failure is the answer.
QCoro::Task<Json> runGesture(ProjectStorePtr store, std::string label, GestureWork work,
                             std::optional<MutationOrigin> origin = std::nullopt,
                             AbortSignalPtr signal = nullptr);

// One step back or forward in the shared history, with the library companion of the step's
// tag: {ok, undone | redone, remaining_undo | remaining_redo, ...what came back, warning?}.
QCoro::Task<Json> doUndo(ProjectStorePtr store);
QCoro::Task<Json> doRedo(ProjectStorePtr store);

// Installs a whole snapshot (a chat checkpoint) and clears the history; false without an
// open document or when the project is closing. Throws "refusing to restore an invalid
// timeline snapshot — <error>" for an invalid one.
QCoro::Task<bool> replaceTimeline(ProjectStorePtr store, TimelinePtr timeline);

// Writes an empty timeline.json when there is none.
QCoro::Task<void> ensureTimeline(ProjectStorePtr store);

// The open-time load and seed, under one lease (or the folder lock): a missing file gets
// the starter timeline, a valid one without tracks gets the starter tracks, an invalid or
// unreadable one is refused without being touched. Temp files of saves that a crash cut
// short are removed once the timeline is known good. `canWrite` false (a superseded
// activation) skips every write.
QCoro::Task<TimelinePtr> ensureStarterTimeline(ProjectStorePtr store,
                                               std::function<bool()> canWrite = {});

// The timeline half of a composite command, for a caller that already holds `doc`'s lease:
// applies with `tag`, announces and saves, but leaves the revision to the caller.
QCoro::Task<TimelineTransitionResult> applyTaggedInGate(ProjectStorePtr store,
                                                        ProjectDocumentPtr doc, std::string label,
                                                        Mutate mutate, std::string tag);
// Takes back the just-applied step tagged `tag`; false when there is none.
bool revertTaggedInGate(const ProjectStorePtr& store, const ProjectDocumentPtr& doc,
                        const std::string& tag);

// Writes a whole timeline directly and announces it, for a change made while no document is
// open. Throws "refusing to write an invalid timeline — <messages>" for an invalid one; false
// when the store's session has ended.
QCoro::Task<bool> overwriteTimeline(ProjectStorePtr store, TimelinePtr timeline);

}  // namespace reelmint
