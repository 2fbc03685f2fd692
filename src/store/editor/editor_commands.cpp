/*
 * Carries out edits of the open project's timeline. Each asynchronous edit locks the weakly held
 * editor store and returns quietly if no project is open. It then takes one of two routes:
 * gestures build a step over a draft and hand it to runStep, while the others pack JSON arguments
 * for a tool function along with a context. The contexts kept between calls differ in their
 * runner: one refuses outside programs, the other may start them to measure source files. Edits
 * that touch the selection after a wait first compare the store's binding with the one noted
 * before it, so a result cannot land in another load's state.
 */
#include "store/editor/editor_commands.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

#include "lib/numbers.h"
#include "lib/tovel_error.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "store/editor/editor_store.h"
#include "store/editor/index_coordinator.h"
#include "store/project_notice.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/enable_clips.h"
#include "timeline/edit/move_clips.h"
#include "timeline/edit/op_labels.h"
#include "timeline/edit/place_clips.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/model/animation.h"
#include "timeline/model/gaps.h"
#include "timeline/model/time_units.h"
#include "tools/placement/placement_preflight.h"
#include "tools/placement/source_probes.h"
#include "tools/timeline/clip_edit_tools.h"
#include "tools/timeline/clip_look_tools.h"
#include "tools/timeline/placement_tools.h"
#include "tools/timeline/set_canvas.h"
#include "tools/timeline/track_tools.h"

namespace reelmint {

namespace {

// Refuses every program: the edits it serves never need one.
class RefusingRunner : public CommandRunner {
protected:
    QCoro::Task<CommandResult> execute(CommandRequest) override {
        // The co_return below is never reached, but it makes this function a coroutine. The
        // exception is therefore kept in the task and surfaces where the result is awaited, not at
        // the call.
        throw std::runtime_error(NO_MANUAL_RUNNER);
        co_return CommandResult{};
    }
};

using EditorStorePtr = std::shared_ptr<EditorStore>;

// The 30 is used only while no timeline is loaded, so a caller can multiply by the result without
// a check of its own.
double fpsOf(const EditorState& state) {
    return state.timeline ? canvasFps(*state.timeline) : 30.0;
}

// A hit proves that a timeline is loaded, which is why callers use `state.timeline` without
// another test afterwards. The result carries the index of the clip's track, valid for this same
// timeline only.
std::optional<ClipRef> clipIn(const EditorState& state, const std::string& clipId) {
    if (!state.timeline) return std::nullopt;
    return findClip(state.timeline->tracks(), clipId);
}

// Takes the store, the project id and the runner as they are at the call; a later change of the
// editor state does not reach a context already built. An unset project id becomes an empty
// string.
ClientToolContextPtr contextWith(const EditorState& state, std::shared_ptr<CommandRunner> runner) {
    auto ctx = std::make_shared<ClientToolContext>();
    ctx->store = state.store;
    ctx->runner = runner;
    ctx->baseRunner = std::move(runner);
    ctx->projectId = state.projectId.value_or("");
    return ctx;
}

// The loader captures the store pointer by value, so the placement context can outlive the tool
// context it was made from. It loads the timeline when it is called, not when this context is
// built.
PlacementContext placementOf(const ClientToolContext& ctx) {
    const ProjectStorePtr store = ctx.store;
    return {store, ctx.runner, nullptr,
            [store]() -> QCoro::Task<TimelinePtr> { return loadTimeline(store); }};
}

// Takes its arguments by value because the coroutine suspends while files are measured, and the
// caller's temporaries may be gone by then. The entries are copied unchanged into the map type
// that the timeline edits take.
QCoro::Task<SourceLengths> probeLengths(PlacementContext placement, std::vector<std::string> ids) {
    auto probing = sourceLengths(std::move(placement), std::move(ids));
    const std::map<std::string, std::optional<double>> probed = co_await std::move(probing);
    co_return SourceLengths(probed.begin(), probed.end());
}

// One gesture of one step: one undo entry, refused whole or landed whole.
QCoro::Task<void> runStep(ProjectStorePtr store, std::string label, Mutate step) {
    // The work owns copies of the label and the step, so nothing in it refers back to the caller.
    // The label serves twice: for the gesture as a whole and for its single step.
    GestureWork work = [label, step](const GestureApply& apply) { return apply(label, step); };
    auto running = runGesture(std::move(store), label, std::move(work));
    co_await std::move(running);
}

// How long a dropped source lasts, in project frames: its probed duration, else five
// seconds (a still, or a file nothing can measure). Only a source the project's own
// resolver finds is probed; anything else never reaches ffprobe.
QCoro::Task<double> durationFrames(PlacementContext placement, CataloguePtr catalogue,
                                   std::string source, double fps) {
    // A reference that fails to resolve leaves this empty, and the probe below is skipped. Neither
    // that nor a failed probe is an error for the caller: both end in the five-second length.
    std::optional<ResolvedPath> resolved;
    try {
        resolved = co_await placement.store->resolveDocumentRef(source, catalogue);
    } catch (...) {
    }
    double seconds = 0;
    if (resolved) {
        try {
            auto probing = sourceDurationSeconds(placement, *resolved);
            seconds = co_await std::move(probing);
        } catch (...) {
            seconds = 0;
        }
    }
    // The lower bound keeps a very short source visible: 0.01 s at 30 fps is 0.3 frames, which
    // rounds to 0 and is raised to 1. A source of 2.5 s gives 75 frames, and one without a usable
    // duration gives 150.
    if (std::isfinite(seconds) && seconds > 0) co_return std::max(1.0, jsRound(seconds * fps));
    co_return jsRound(5 * fps);
}

Json idList(const std::vector<std::string>& ids) {
    Json list = Json::array();
    for (const std::string& id : ids) list.push_back(id);
    return list;
}

// Only fields that are set become keys, so an explicit false stays distinct from a field the
// caller did not mention. The track's id is never written here, and callers that merge this object
// into their arguments rely on that.
Json trackPatchJson(const TrackPatch& patch) {
    Json out = Json::object();
    if (patch.mute) out["mute"] = *patch.mute;
    if (patch.hidden) out["hidden"] = *patch.hidden;
    if (patch.syncLocked) out["sync_locked"] = *patch.syncLocked;
    if (patch.locked) out["locked"] = *patch.locked;
    if (patch.solo) out["solo"] = *patch.solo;
    if (patch.z) out["z"] = jsonNumber(*patch.z);
    return out;
}

}  // namespace

// The tool contexts kept between commands, valid for one pair of binding and project store. Both
// are built on first demand and dropped together by refusingContext when either half of the pair
// changes.
struct EditorCommands::Contexts {
    std::uint64_t binding = UINT64_MAX;
    ProjectStorePtr store;
    ClientToolContextPtr refusing;
    ClientToolContextPtr probing;
};

// The editor store is held weakly, so the commands do not keep it alive. A running command does:
// it keeps the locked pointer in its coroutine frame until it ends.
EditorCommands::EditorCommands(std::weak_ptr<EditorStore> store)
    : store_(std::move(store)), contexts_(std::make_shared<Contexts>()) {}

// The store must already be owned by a shared_ptr here. Otherwise weak_from_this gives an empty
// pointer, and each command would return at its first check without doing anything.
std::unique_ptr<EditorCommands> makeEditorCommands(EditorStore& store) {
    return std::make_unique<EditorCommands>(store.weak_from_this());
}

ClientToolContextPtr EditorCommands::refusingContext(const EditorStorePtr& store) {
    Contexts& c = *contexts_;
    const EditorState& state = store->state();
    // A new load (or another store) starts from fresh contexts.
    if (c.binding != store->binding() || c.store != state.store)
        c = Contexts{store->binding(), state.store, nullptr, nullptr};
    // Built after the reset above, so it takes its project store and id from the load that the
    // pair now stands for.
    if (!c.refusing) c.refusing = contextWith(state, std::make_shared<RefusingRunner>());
    return c.refusing;
}

ClientToolContextPtr EditorCommands::probingContext(const EditorStorePtr& store) {
    // This call comes first for more than the fallback: it also drops contexts of an earlier load.
    // Without it, the test of `probing` below could find one that still points at the previous
    // project.
    const ClientToolContextPtr refusing = refusingContext(store);
    Contexts& c = *contexts_;
    if (!c.probing) {
        std::shared_ptr<CommandRunner> runner;
        try {
            runner = makeEditorRunner();
        } catch (...) {
            // No outside programs: every length reads as unbounded, as for an unprobeable file.
        }
        // The fallback is kept as well, so a failure to make the runner is not retried with each
        // command. A new attempt comes only after the binding or the project store changes.
        c.probing = runner ? contextWith(store->state(), std::move(runner)) : refusing;
    }
    return c.probing;
}

// Selects the first of the clips a tool has just made and drops any selected gap. `binding` is the
// value noted before the tool ran.
void EditorCommands::selectOnly(const EditorStorePtr& store, std::uint64_t binding,
                                const Json& newIds) {
    // A missing id list arrives here as JSON null and is ignored like an empty one, leaving the
    // selection as it was. The binding test comes first because ids from an earlier load mean
    // nothing in the current one.
    if (store->binding() != binding || !newIds.is_array() || newIds.empty() ||
        !newIds[0].is_string())
        return;
    const std::string id = newIds[0].get<std::string>();
    store->update([&](EditorState& s) {
        s.selection = id;
        s.selectedIds = sharedIds({id});
        s.selectedGap.reset();
    });
}

// ---- Gestures ----

QCoro::Task<void> EditorCommands::moveClip(std::string clipId, MoveClipOptions opts) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    // A position that was not given is passed as JSON null, which keeps it distinct from a move to
    // frame 0.
    ClipMove move{clipId, opts.toTimelineIn ? jsonNumber(*opts.toTimelineIn) : Json(nullptr),
                  opts.toTrack};
    const bool duplicate = opts.duplicate;
    const bool ignoreLinks = opts.ignoreLinks;
    // The step captures values only, so it does not depend on the options or on the editor state
    // when the gesture gets to run it. The label passed below follows the same `duplicate` flag,
    // so the undo entry matches what was done.
    Mutate step = [move, duplicate, ignoreLinks](TimelineDraft& d) {
        if (duplicate) return duplicateClipsToPositions(d, {move}, ignoreLinks);
        return moveClips(d, {move}, MoveOptions{ignoreLinks, false});
    };
    auto running = runStep(store->state().store,
                           std::string(duplicate ? OP_DUPLICATE_CLIPS : OP_MOVE_CLIPS), step);
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::nudgeClips(std::vector<std::string> ids, double delta) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || ids.empty()) co_return;
    // Inside a member function the name nudgeClips finds the member, not the free function that
    // edits the draft. The `reelmint::` prefix is therefore required here and in the similar steps
    // below.
    auto running = runStep(
        store->state().store, std::string(OP_NUDGE_CLIPS),
        [ids, delta](TimelineDraft& d) { return reelmint::nudgeClips(d, ids, jsonNumber(delta)); });
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::moveSelectionBy(std::vector<std::string> ids, double delta) {
    const EditorStorePtr store = store_.lock();
    // A single clip or a zero distance is no group move, so it returns before a gesture starts and
    // leaves no undo entry. It shares the free nudgeClips with the command above but passes an
    // extra true and uses the move label.
    if (!store || !store->state().store || ids.size() < 2 || delta == 0) co_return;
    auto running =
        runStep(store->state().store, std::string(OP_MOVE_CLIPS), [ids, delta](TimelineDraft& d) {
            return reelmint::nudgeClips(d, ids, jsonNumber(delta), true);
        });
    co_await std::move(running);
}

// All the ids go into one step, so switching several clips on or off is undone at once.
QCoro::Task<void> EditorCommands::setClipEnabled(std::vector<std::string> ids, bool enabled) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || ids.empty()) co_return;
    auto running = runStep(
        store->state().store, std::string(OP_SET_CLIP_ENABLED),
        [ids, enabled](TimelineDraft& d) { return reelmint::setClipEnabled(d, ids, enabled); });
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::trimToPlayhead(std::string clipId, ClipEdge edge) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || !store->state().timeline) co_return;
    // The project and the frame are both taken before the probe suspends. The user may move the
    // playhead or open another project in the meantime, and the trim still has to mean the place
    // and the project it was asked for.
    const ProjectStorePtr project = store->state().store;
    // The playhead is kept in seconds while edits work in whole frames: 2.02 s at 30 fps is 60.6,
    // so the cut falls on frame 61.
    const double frame = jsRound(store->state().playhead * fpsOf(store->state()));
    auto probing = probeLengths(placementOf(*probingContext(store)), {clipId});
    const SourceLengths lengths = co_await std::move(probing);
    auto running =
        runStep(project, std::string(OP_TRIM_TO_PLAYHEAD),
                [clipId, edge, frame, lengths](TimelineDraft& d) {
                    return reelmint::trimToPlayhead(d, clipId, edge, jsonNumber(frame), lengths);
                });
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::rippleTrim(std::string clipId, ClipEdge edge, double toFrame) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    const ProjectStorePtr project = store->state().store;
    // The source is measured before the gesture starts, because the step itself is a plain
    // function that cannot wait. It receives the finished lengths by value.
    auto probing = probeLengths(placementOf(*probingContext(store)), {clipId});
    const SourceLengths lengths = co_await std::move(probing);
    auto running = runStep(project, std::string(OP_RIPPLE_TRIM),
                           [clipId, edge, toFrame, lengths](TimelineDraft& d) {
                               return reelmint::rippleTrim(d, clipId, edge, toFrame, lengths);
                           });
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::rollEdit(std::string leftClipId, double toFrame) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || !store->state().timeline) co_return;
    const ProjectStorePtr project = store->state().store;
    // A roll moves the cut shared by two clips, so the length of the right-hand source matters as
    // well as the left. If no neighbour is found, only the left clip is measured and the step
    // decides what to do.
    std::vector<std::string> ids{leftClipId};
    if (const std::optional<ClipRef> left = clipIn(store->state(), leftClipId)) {
        const std::optional<double> out = left->clip->timelineOut();
        // The neighbour has to start exactly where the left clip ends: with an end of 120, a clip
        // starting at 120 is taken and one at 121 is not. Testing `out` first matters, since two
        // empty optionals compare equal and a clip without a start would otherwise match.
        for (const ClipPtr& clip : store->state().timeline->tracks()[left->track]->clips())
            if (out && clip != left->clip && clip->timelineIn() == out) {
                ids.push_back(clip->id());
                break;
            }
    }
    auto probing = probeLengths(placementOf(*probingContext(store)), std::move(ids));
    const SourceLengths lengths = co_await std::move(probing);
    auto running = runStep(project, std::string(OP_ROLL_EDIT),
                           [leftClipId, toFrame, lengths](TimelineDraft& d) {
                               return reelmint::rollEdit(d, leftClipId, toFrame, lengths);
                           });
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::slipClip(std::string clipId, double delta) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    // Noted before the wait, so the slip goes to the project it was asked for even if another one
    // is opened while the source is measured.
    const ProjectStorePtr project = store->state().store;
    auto probing = probeLengths(placementOf(*probingContext(store)), {clipId});
    const SourceLengths lengths = co_await std::move(probing);
    auto running =
        runStep(project, std::string(OP_SLIP_CLIP), [clipId, delta, lengths](TimelineDraft& d) {
            return reelmint::slipClip(d, clipId, delta, lengths);
        });
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::slideClip(std::string clipId, double delta) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || !store->state().timeline) co_return;
    const ProjectStorePtr project = store->state().store;
    // The moved clip comes first, followed by the other clips of its track that have an id. Unlike
    // rollEdit, this does not work out which of them are neighbours; it measures them all and
    // leaves the choice to the step.
    std::vector<std::string> ids{clipId};
    if (const std::optional<ClipRef> found = clipIn(store->state(), clipId))
        for (const ClipPtr& clip : store->state().timeline->tracks()[found->track]->clips())
            if (clip != found->clip && !clip->id().empty()) ids.push_back(clip->id());
    auto probing = probeLengths(placementOf(*probingContext(store)), std::move(ids));
    const SourceLengths lengths = co_await std::move(probing);
    auto running =
        runStep(project, std::string(OP_SLIDE_CLIP), [clipId, delta, lengths](TimelineDraft& d) {
            return reelmint::slideClip(d, clipId, delta, lengths);
        });
    co_await std::move(running);
}

QCoro::Task<void> EditorCommands::addClips(std::vector<std::string> sources,
                                           std::optional<std::string> trackId, double atFrame) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || !store->state().timeline || sources.empty()) co_return;
    const ProjectStorePtr project = store->state().store;
    // Made for this drop alone and not taken from the kept contexts. The frame rate and the
    // project are also read before the first wait, so the whole drop is measured against one
    // state.
    const ClientToolContextPtr ctx = contextWith(store->state(), makeEditorRunner());
    const PlacementContext placement = placementOf(*ctx);
    const double fps = fpsOf(store->state());
    const CataloguePtr catalogue = co_await project->currentCatalogue();
    // The probes run side by side; the clips land end to end in drop order.
    std::vector<QCoro::Task<double>> probes;
    // A QCoro task starts running when it is called, so filling the list is enough to set the
    // probes going. Each one has its own copies of the source, the placement and the catalogue.
    for (const std::string& source : sources)
        probes.push_back(durationFrames(placement, catalogue, source, fps));
    std::vector<Json> entries;
    // The drop point is rounded and never lies before frame 0. Dropped at 10.4, sources of 75 and
    // 150 frames take 10 to 85 and 85 to 235: each end is the next start, so no gap or overlap
    // arises.
    double cursor = std::max(0.0, jsRound(atFrame));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Awaited by index, so the order on the timeline follows the drop and not the order in
        // which the probes finish.
        const double frames = co_await std::move(probes[i]);
        Json entry{{"media_ref", sources[i]}};
        if (trackId) entry["track_id"] = *trackId;
        entry["timeline_in"] = jsonNumber(cursor);
        entry["timeline_out"] = jsonNumber(cursor + frames);
        entries.push_back(std::move(entry));
        cursor += frames;
    }

    std::vector<MediaSpec> specs;
    std::exception_ptr failure;
    // Specs are resolved for the whole list before the gesture begins. If that fails, the user
    // gets a notice, nothing is placed, and the caller sees a normal return. Errors from the
    // gesture itself are not caught here and reach the caller.
    try {
        auto resolving = resolveAddSpecs(placement, std::move(entries));
        specs = co_await std::move(resolving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string files = sources.size() == 1
                                      ? "that file"
                                      : "those " + std::to_string(sources.size()) + " files";
        useProjectNotice().notify("Couldn't add " + files +
                                  " to the timeline: " + errorText(failure));
        co_return;
    }
    // All the clips are placed in one step, so a drop of several files is one undo entry.
    auto running = runStep(project, std::string(OP_ADD_CLIPS),
                           [specs](TimelineDraft& d) { return placeClips(d, specs); });
    co_await std::move(running);
}

// ---- Tool edits ----

QCoro::Task<void> EditorCommands::trimClip(std::string clipId, ClipEdges edges) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    // Only the edges that were given become keys, so frame 0 stays distinct from an edge left
    // alone. The probing context is passed because a trim may have to know how long the source is.
    Json trim{{"clip_id", clipId}};
    if (edges.sourceIn) trim["source_in"] = jsonNumber(*edges.sourceIn);
    if (edges.sourceOut) trim["source_out"] = jsonNumber(*edges.sourceOut);
    if (edges.timelineIn) trim["timeline_in"] = jsonNumber(*edges.timelineIn);
    if (edges.timelineOut) trim["timeline_out"] = jsonNumber(*edges.timelineOut);
    auto call = trimClipsTool(Json{{"trims", Json::array({trim})}}, probingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::splitClip(std::string clipId, double atFrame) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    // `at` is the frame on the timeline where the clip is cut. The refusing context is enough, as
    // a split needs no outside program.
    const Json split{{"clip_id", clipId}, {"at", jsonNumber(atFrame)}};
    auto call = splitClipsTool(Json{{"splits", Json::array({split})}}, refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::deleteClips(std::vector<std::string> ids) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || ids.empty()) co_return;
    // Noted before the wait: if another project is loaded while the clips are removed, the
    // selection there belongs to the user and must not be cleared.
    const std::uint64_t binding = store->binding();
    auto call = removeClipsTool(Json{{"clip_ids", idList(ids)}}, refusingContext(store));
    co_await std::move(call);
    // Whatever the outcome: what was selected is gone or was refused as a whole.
    if (store->binding() != binding) co_return;
    store->update([](EditorState& s) {
        s.selection.reset();
        s.selectedIds = sharedIds({});
    });
}

QCoro::Task<void> EditorCommands::rippleDeleteClip(std::string clipId) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    const std::optional<ClipRef> found = clipIn(store->state(), clipId);
    if (!found) co_return;
    // The tool works on a span of a track, so the clip is turned into its own bounds: a clip from
    // 60 to 150 gives start 60 and end 150. A bound that is not set counts as 0.
    const Json args{{"track_id", store->state().timeline->tracks()[found->track]->id()},
                    {"start", jsonNumber(found->clip->timelineIn().value_or(0))},
                    {"end", jsonNumber(found->clip->timelineOut().value_or(0))}};
    auto call = rippleDeleteTool(args, refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::rippleDeleteGap() {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || !store->state().selectedGap) co_return;
    const std::uint64_t binding = store->binding();
    // Copied out of the state, since the selected gap may be cleared or replaced while the tool
    // runs.
    const GapPoint point = *store->state().selectedGap;
    // Resolved now, from the point: a span kept since the click may cover material by now.
    const std::optional<TrackGap> gap =
        gapAt(store->state().timeline.get(), point.trackId, point.atFrame);
    // The point no longer lies in a gap, for example because a clip was put there since. Nothing
    // is deleted, and the selected gap stays as it is.
    if (!gap) co_return;
    const Json args{{"track_id", gap->trackId},
                    {"start", jsonNumber(gap->start)},
                    {"end", jsonNumber(gap->end)}};
    auto call = rippleDeleteTool(args, refusingContext(store));
    co_await std::move(call);
    if (store->binding() != binding) co_return;
    store->update([](EditorState& s) { s.selectedGap.reset(); });
}

QCoro::Task<void> EditorCommands::duplicateClip(std::string clipId) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    const std::uint64_t binding = store->binding();
    auto duplicating =
        duplicateClipsTool(Json{{"clip_ids", Json::array({clipId})}}, refusingContext(store));
    const ToolResult result = co_await std::move(duplicating);
    // A result without `ok` counts as a failure and leaves the selection alone. After a success
    // the first new clip is selected, even if the tool reports several.
    if (result.value("ok", false)) selectOnly(store, binding, result.value("new_clip_ids", Json()));
}

QCoro::Task<void> EditorCommands::linkClips(std::vector<std::string> ids) {
    const EditorStorePtr store = store_.lock();
    // A link needs at least two clips, while unlinkClips below accepts a single one.
    if (!store || !store->state().store || ids.size() < 2) co_return;
    auto call = linkClipsTool(Json{{"clip_ids", idList(ids)}}, refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::unlinkClips(std::vector<std::string> ids) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || ids.empty()) co_return;
    auto call = unlinkClipsTool(Json{{"clip_ids", idList(ids)}}, refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::pasteClip(std::optional<double> atFrame) {
    const EditorStorePtr store = store_.lock();
    if (!store) co_return;
    const EditorState& state = store->state();
    if (!state.store || !state.timeline || !state.clipboard || !state.clipboard->clip) co_return;
    // A copy, so a later copy command cannot change what is being pasted. The clip's content comes
    // from the clipboard and not from the timeline, so it can be pasted even after the original
    // was deleted.
    const ClipboardEntry entry = *state.clipboard;
    const TrackList& tracks = state.timeline->tracks();
    std::optional<std::string> target;
    if (findTrack(tracks, entry.trackId)) {
        target = entry.trackId;
    } else {
        // The clip's own track went: the first track of its kind takes it.
        const auto same = std::find_if(tracks.begin(), tracks.end(), [&](const TrackPtr& t) {
            return t->kind() == entry.trackKind;
        });
        if (same != tracks.end()) target = (*same)->id();
    }
    // Neither the original track nor another of its kind is left. The paste stops here and does
    // not create a track.
    if (!target) co_return;
    // Without a given frame the clip goes to the playhead: 2 s at 30 fps is frame 60. `state`
    // refers to the live editor state, so all reading from it is finished before the wait below.
    const double frame = atFrame ? *atFrame : jsRound(state.playhead * fpsOf(state));
    const std::uint64_t binding = store->binding();
    const Json args{{"clips", Json::array({entry.clip->json()})},
                    {"track_id", *target},
                    {"at", jsonNumber(frame)}};
    auto pasting = pasteClipsTool(args, refusingContext(store));
    const ToolResult result = co_await std::move(pasting);
    if (result.value("ok", false)) selectOnly(store, binding, result.value("new_clip_ids", Json()));
}

QCoro::Task<void> EditorCommands::setClipProperties(std::string clipId, Json properties) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    const Json args{{"clip_ids", Json::array({clipId})}, {"properties", std::move(properties)}};
    // Properties are passed on as they came, without a check here. This edit gets the probing
    // context, so the tool can measure the source if a property calls for it.
    auto call = setClipPropertiesTool(args, probingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::setKeyframe(std::string clipId, std::string path, double at,
                                              double value, KeyframeOptions opts) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    const std::optional<ClipRef> found = clipIn(store->state(), clipId);
    if (!found) co_return;
    // Refers into the immutable clip that `found` keeps alive, so it stays valid even if the
    // timeline is replaced during the command.
    const Json& clip = found->clip->json();
    const Animatable& current = readAnim(clip, path);
    Animatable base = current;
    // `fromT` marks a move of an existing key. With keys at 0, 30 and 60, dragging the one at 30
    // to 45 leaves 0 and 60 in the base, and the key is then put in at 45. The time has to match
    // exactly; entries without a numeric `t` are kept.
    if (opts.fromT && isAnimated(current)) {
        // A move replaces the grabbed key; removing it first would be refused for the last
        // key of a curve and leave two.
        base = Json::array();
        for (const Json& key : current) {
            const Json* t = key.is_object() ? givenMember(key, "t") : nullptr;
            if (!(t && t->is_number() && t->get<double>() == *opts.fromT)) base.push_back(key);
        }
    }
    // The finished curve is sent as one property change, so a moved key is never seen as removed
    // and added separately.
    const Animatable next = upsertKeyframe(base, at, value, opts.ease);
    const Json args{{"clip_ids", Json::array({clipId})},
                    {"properties", writeAnim(clip, path, next)}};
    auto call = setClipPropertiesTool(args, probingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::setTransition(std::string clipId,
                                                std::optional<Transition> transition) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    // With no transition given, the argument is still sent, as an explicit null. `expr` is added
    // only when the transition has one.
    Json in = nullptr;
    if (transition) {
        in = Json{{"kind", transition->kind}, {"duration", jsonNumber(transition->duration)}};
        if (transition->expr) in["expr"] = *transition->expr;
    }
    auto call = applyTransitionTool(Json{{"clip_id", clipId}, {"transition_in", in}},
                                    refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::setCanvas(CanvasPatch patch) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    // Only the given sizes and rate become keys, so changing the frame rate alone does not also
    // send a width and height.
    Json args = Json::object();
    if (patch.width) args["width"] = jsonNumber(*patch.width);
    if (patch.height) args["height"] = jsonNumber(*patch.height);
    if (patch.fps) args["fps"] = jsonNumber(*patch.fps);
    auto call = setCanvasTool(std::move(args), refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::addClip(std::string source, std::optional<std::string> trackId,
                                          double atFrame) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || !store->state().timeline) co_return;
    const ProjectStorePtr project = store->state().store;
    // This one context serves both the measuring below and the tool call at the end, so both work
    // with the same project and runner.
    const ClientToolContextPtr ctx = contextWith(store->state(), makeEditorRunner());
    const double fps = fpsOf(store->state());
    const CataloguePtr catalogue = co_await project->currentCatalogue();
    auto probing = durationFrames(placementOf(*ctx), catalogue, source, fps);
    const double frames = co_await std::move(probing);
    // Rounded and held at 0 or later, as in addClips: a drop at -3.2 starts at 0, and a still at
    // 30 fps then ends at 150.
    const double start = std::max(0.0, jsRound(atFrame));
    Json entry{{"media_ref", source}};
    if (trackId) entry["track_id"] = *trackId;
    entry["timeline_in"] = jsonNumber(start);
    entry["timeline_out"] = jsonNumber(start + frames);
    // Goes through the tool with a single entry, where addClips resolves the specs itself and runs
    // a gesture. Without a track id the entry has no `track_id` key, and the tool has to find the
    // place.
    auto call = addClipsTool(Json{{"entries", Json::array({entry})}}, ctx);
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::addTrack(std::string kind) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    auto call = addTrackTool(Json{{"kind", kind}}, refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::removeTrack(std::string trackId) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    auto call =
        removeTracksTool(Json{{"track_ids", Json::array({trackId})}}, refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::setTrack(std::string trackId, TrackPatch patch) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return;
    Json args{{"track_id", trackId}};
    // Merges the patch beside the id. The patch has no `track_id` key of its own, so the id set
    // above cannot be overwritten.
    args.update(trackPatchJson(patch));
    auto call = setTrackTool(std::move(args), refusingContext(store));
    co_await std::move(call);
}

QCoro::Task<void> EditorCommands::setTracks(std::vector<TrackPatchFor> patches) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store || patches.empty()) co_return;
    // The patches go out as one call in the order given, so changing several tracks is a single
    // edit. Two patches for the same track stay separate entries and are not merged here.
    Json tracks = Json::array();
    for (const TrackPatchFor& p : patches) {
        Json track{{"track_id", p.trackId}};
        track.update(trackPatchJson(p.patch));
        tracks.push_back(std::move(track));
    }
    auto call = setTracksTool(Json{{"tracks", std::move(tracks)}}, refusingContext(store));
    co_await std::move(call);
}

// ---- Others ----

void EditorCommands::copyClip(const std::string& clipId) {
    const EditorStorePtr store = store_.lock();
    if (!store) return;
    // Needs only a loaded timeline, since nothing in the project is changed. The track's id and
    // kind are stored with the clip because pasteClip needs the kind if that track has been
    // removed.
    const std::optional<ClipRef> found = clipIn(store->state(), clipId);
    if (!found) return;
    const TrackPtr& track = store->state().timeline->tracks()[found->track];
    // The clip is immutable: holding it is holding a copy of it as it was.
    ClipboardEntry entry{found->clip, track->id(), track->kind()};
    store->update([&](EditorState& s) { s.clipboard = std::move(entry); });
}

QCoro::Task<std::optional<double>> EditorCommands::clipSourceFrames(std::string clipId) {
    const EditorStorePtr store = store_.lock();
    if (!store || !store->state().store) co_return std::nullopt;
    auto probing = probeLengths(placementOf(*probingContext(store)), {clipId});
    const SourceLengths lengths = co_await std::move(probing);
    // An id missing from the probed lengths gives the same empty answer as no open project, so a
    // caller cannot tell the two apart.
    const auto it = lengths.find(clipId);
    if (it == lengths.end()) co_return std::nullopt;
    co_return std::optional<double>(it->second);
}

void EditorCommands::processImport(const std::string& relSource) {
    const EditorStorePtr store = store_.lock();
    // The indexer is optional: without one the import is left unindexed and no error is raised.
    if (store && store->indexer()) store->indexer()->indexSource(relSource);
}

}  // namespace reelmint
