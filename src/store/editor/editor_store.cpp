/*
 * Keeps each open project's editing state in step with the engine's timeline. State changes go
 * through update(), which emits `changed` and, for the active store, publishes the context
 * snapshot. load() clears the state, reads the timeline, then installs the bus, file-event and
 * indexer bindings; later commits arrive in onBusChange, or wait in pending_ while a gesture runs.
 * load() and dispose() bump generation_, and resumed or late work compares it before touching the
 * state. A map holds one store per project id, and the active pointer, with a spare store behind
 * it, selects the one that getState() and watchActiveEditor() follow.
 */
#include "store/editor/editor_store.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <string_view>
#include <unordered_set>

#include "lib/async.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "lib/tovel_error.h"
#include "platform/project_dir.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "storage/project_key.h"
#include "storage/project_session.h"
#include "store/editor/editor_commands.h"
#include "store/editor/index_coordinator.h"
#include "timeline/commit/timeline_change.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/model/gaps.h"
#include "timeline/model/time_units.h"
#include "tools/editor_context_snapshot.h"
#include "tools/host/host_context.h"
#include "tools/host/host_fs.h"

namespace reelmint {

namespace {

// One shared empty list serves every reset. Subscribers compare by identity, so resetting an
// already reset selection does not look like a change to them.
const SharedIds& noIds() {
    static const SharedIds none = sharedIds({});
    return none;
}

const MediaMap& noMedia() {
    static const MediaMap none =
        std::make_shared<const std::unordered_map<std::string, std::string>>();
    return none;
}

// The clips' link groups, read once for a call that expands many ids.
class LinkIndex {
public:
    // Both maps hold views into the clips' own strings, so the timeline must outlive the index.
    // For an id that occurs twice the first clip's group counts, and a clip with an empty id never
    // becomes a member. A null timeline leaves the index empty, and every id then stands alone.
    explicit LinkIndex(const Timeline* timeline) {
        if (!timeline) return;
        std::size_t clips = 0;
        for (const TrackPtr& track : timeline->tracks()) clips += track->clips().size();
        groupOf_.reserve(clips);
        for (const TrackPtr& track : timeline->tracks())
            for (const ClipPtr& clip : track->clips()) {
                const std::string& id = clip->id();
                const std::string& group = clip->linkGroup();
                groupOf_.try_emplace(id, group);
                if (!group.empty() && !id.empty()) members_[group].push_back(id);
            }
    }
    // linkGroupIds: the group's ids in track order, or the id alone.
    template <class F>
    void forEachInGroup(std::string_view id, F&& visit) const {
        // An unknown id is still visited, just like one without a group, so the caller always gets
        // at least the id it asked for. If V1 and A1 share a group, asking for either visits V1
        // and then A1.
        const auto found = groupOf_.find(id);
        if (found == groupOf_.end() || found->second.empty()) return visit(id);
        for (const std::string_view member : members_.at(found->second)) visit(member);
    }

private:
    std::unordered_map<std::string_view, std::string_view> groupOf_;
    std::unordered_map<std::string_view, std::vector<std::string_view>> members_;
};

// The playhead is converted from seconds to a whole frame: 2.5 s at 24 fps gives 60. Without a
// timeline there is no rate to convert with, so the frame keeps the snapshot's default.
void publishContext(const EditorState& state) {
    EditorContextSnapshot snapshot;
    snapshot.projectId = state.projectId.value_or("");
    if (state.timeline)
        snapshot.playheadFrame =
            std::max(0.0, jsRound(state.playhead * canvasFps(*state.timeline)));
    snapshot.selectedClipIds = state.selectedIds;
    snapshot.selectedRange = state.selectedRange;
    snapshot.selectedGap = state.selectedGap;
    setEditorContextSnapshot(std::move(snapshot));
}

std::map<std::string, EditorStorePtr>& instances() {
    static std::map<std::string, EditorStorePtr> map;
    return map;
}

// Stands in while no project is active, so readers of the active store need no null check. It is
// an ordinary store: what setState() writes to it stays there.
const EditorStorePtr& spareInstance() {
    static const EditorStorePtr spare = std::make_shared<EditorStore>();
    return spare;
}

std::string textOf(const Json& row, const char* key) {
    const std::string* text = stringMember(row, key);
    return text ? *text : std::string();
}

// Also true for the spare store while no project is active, because store() then returns the
// spare.
bool isActive(const EditorStore* store) {
    return activeEditor().store().get() == store;
}

}  // namespace

// The shared members start as empty objects rather than null, since code such as select()
// dereferences selectedIds without a check.
EditorState::EditorState() : selectedIds(noIds()), mediaNames(noMedia()), mediaStatus(noMedia()) {}

const char* loadOutcomeName(LoadOutcome outcome) {
    switch (outcome) {
        case LoadOutcome::Loaded:
            return "loaded";
        case LoadOutcome::Superseded:
            return "superseded";
        case LoadOutcome::Failed:
            // Failed leaves the switch, so the function ends in a return whatever value it is
            // given.
            break;
    }
    return "failed";
}

EditorStore::EditorStore() = default;

EditorStore::~EditorStore() {
    teardown();
}

EditorCommands& EditorStore::commands() {
    // Built on first use rather than in the constructor: the actions hold a weak pointer to this
    // store, and none can be had before a shared_ptr owns it.
    if (!commands_) commands_ = makeEditorCommands(*this);
    return *commands_;
}

// Signals even when `fn` changed nothing, so setters that want silence test first. Directly
// connected slots run before the snapshot is published; if one of them calls update() again, the
// outer call still publishes the state as it stands at the end.
void EditorStore::update(const std::function<void(EditorState&)>& fn) {
    fn(state_);
    Q_EMIT changed();
    if (isActive(this)) publishContext(state_);
}

// Both subscriptions end before the indexer goes, so no bus or file event can reach it while it is
// being disposed. state_ is left alone: load() and dispose() reset it afterwards.
void EditorStore::teardown() {
    bus_.reset();
    hub_.reset();
    index_.reset();  // disposes
    pending_.reset();
}

// Does nothing without an indexer or a timeline, which is the normal condition between the start
// of a load and its commit.
void EditorStore::sweep(const TimelinePtr& timeline) {
    if (index_ && timeline) fireAndForget(index_->sweep(timeline));
}

QCoro::Task<LoadOutcome> EditorStore::load(std::string projectId) {
    // Holds the instance across the awaits; disposeEditorStore() may drop the map's reference in
    // the meantime.
    const auto self = shared_from_this();
    // Bumped before anything else, so work still running for the previous binding finds itself
    // outdated as soon as it resumes.
    const std::uint64_t generation = ++generation_;
    teardown();
    // Clears what belongs to the old project in one update. Zoom, track heights and clipboard are
    // not touched and so survive a second load on the same instance.
    update([&](EditorState& s) {
        s.projectId = projectId;
        s.loading = true;
        s.store = nullptr;
        s.timeline = nullptr;
        s.error.reset();
        s.selection.reset();
        s.selectedIds = noIds();
        s.selectedGap.reset();
        s.selectedLibraryRef.reset();
        s.selectedRange.reset();
        s.playhead = 0;
        s.dirty = false;
        s.mediaNames = noMedia();
        s.mediaStatus = noMedia();
    });
    const std::weak_ptr<EditorStore> weak = self;
    std::exception_ptr failure;
    try {
        const std::string dir = co_await projectDirFor(projectId);
        // A project still closing drains its commits before the reopen reads anything.
        const Deferred<void> idle = whenProjectIdle(dir);
        co_await idle;
        const ProjectStorePtr store = createProjectStore(dir);
        if (!store) throw std::runtime_error("no project store for " + dir);
        // True only while this load is still the current one. It holds a weak pointer, so a store
        // that has gone away also answers false.
        auto canWrite = [weak, generation] {
            const auto s = weak.lock();
            return s && s->generation_ == generation;
        };
        auto loading = ensureStarterTimeline(store, std::move(canWrite));
        const TimelinePtr timeline = co_await std::move(loading);

        // The store owns the coordinator, so the callbacks capture it weakly; a shared pointer
        // here would form a cycle and neither would be freed.
        auto index = std::make_unique<IndexCoordinator>(
            store, [] { return makeEditorRunner(); },
            [weak, generation] {
                // A new pointer sharing every track, so the preview resolves again onto the
                // proxy that just landed.
                const auto s = weak.lock();
                if (!s || s->generation_ != generation || !s->state_.timeline) return;
                s->update([](EditorState& st) {
                    st.timeline = st.timeline->withTracks(st.timeline->tracks());
                });
            },
            [weak, generation](bool on) {
                const auto s = weak.lock();
                if (!s) return;
                // Switching on needs the current generation, switching off only the generation
                // that switched on. If load 3 turned the overlay on and load 4 has begun, the late
                // "off" of 3 still clears it; once 4 has turned it on itself, that "off" is
                // ignored.
                if (on && s->generation_ == generation) {
                    s->importingBy_ = generation;
                    s->update([](EditorState& st) { st.importing = true; });
                } else if (!on && s->importingBy_ == generation) {
                    s->importingBy_.reset();
                    s->update([](EditorState& st) { st.importing = false; });
                }
            });
        const std::string dirKey = projectDirKey(dir);
        Subscription bus = onTimelineChange(
            [weak, generation, dirKey](const TimelinePtr& next, const TimelineChange& change) {
                const auto s = weak.lock();
                // The handler is registered without a project filter, so it filters here: a change
                // that names no folder, or a folder with another key, is dropped.
                if (!s || !change.projectDir || projectDirKey(*change.projectDir) != dirKey) return;
                s->onBusChange(generation, dirKey, next, change.source, change.dirty);
            });
        Subscription hub =
            EventHub::instance().on(EVENT_FILES_CHANGED, [weak, generation](const Json&) {
                const auto s = weak.lock();
                if (!s || s->generation_ != generation) return;
                s->sweep(s->state_.timeline);
                fireAndForget(s->readMediaNames(generation));
            });

        // Superseded meanwhile (a newer load or a dispose): what was built here goes with it.
        if (generation != generation_) co_return LoadOutcome::Superseded;
        // No await lies between the check above and these moves, so on the main thread no other
        // load can slip in. The bindings are in place before update() signals, so slots already
        // find the indexer.
        bus_ = std::move(bus);
        hub_ = std::move(hub);
        index_ = std::move(index);
        update([&](EditorState& s) {
            s.store = store;
            s.timeline = timeline;
            s.loading = false;
        });
        // Both calls depend on the commit above: sweep() needs index_, and readMediaNames()
        // returns at once while state_.store is null.
        sweep(timeline);
        fireAndForget(readMediaNames(generation));
        co_return LoadOutcome::Loaded;
    } catch (...) {
        failure = std::current_exception();
    }
    // The error of an outdated load is not shown, because the state now belongs to a newer load or
    // has been reset by dispose().
    if (generation != generation_) co_return LoadOutcome::Superseded;
    const std::string text = errorText(failure);
    update([&](EditorState& s) {
        s.error = text;
        s.loading = false;
    });
    co_return LoadOutcome::Failed;
}

void EditorStore::onBusChange(std::uint64_t generation, const std::string&,
                              const TimelinePtr& timeline, const std::string& source,
                              std::optional<bool> dirty) {
    // The subscription is created before load() makes its last generation check, and a callback
    // can outlive its load, so the generation is tested again here.
    if (generation != generation_) return;
    if (source == TIMELINE_CHANGE_SAVED || source == TIMELINE_CHANGE_SAVE_FAILED) {
        // A failed save leaves the edits unsaved whatever the emitter knew.
        const bool unsaved = dirty.value_or(source == TIMELINE_CHANGE_SAVE_FAILED);
        if (unsaved != state_.dirty) update([&](EditorState& s) { s.dirty = unsaved; });
        return;
    }
    // The indexer gets the new timeline even during a drag; only showing it is put off.
    sweep(timeline);
    const bool unsaved = dirty.value_or(false);
    if (state_.gestureActive) {
        // A drag in progress is not disturbed; endGesture installs the newest.
        pending_ = timeline;
        // The flag is updated at once although the timeline waits. pending_ has room for one, so
        // of three commits during a drag only the third is installed.
        update([&](EditorState& s) { s.dirty = unsaved; });
        return;
    }
    update([&](EditorState& s) {
        s.timeline = timeline;
        s.dirty = unsaved;
    });
}

QCoro::Task<void> EditorStore::reload() {
    const auto self = shared_from_this();
    // Read but not bumped: a reload joins the current binding, and a load or dispose that starts
    // during the await makes its result void.
    const std::uint64_t generation = generation_;
    const ProjectStorePtr store = state_.store;
    if (!store) co_return;
    std::exception_ptr failure;
    try {
        auto loading = loadTimeline(store);
        const TimelinePtr timeline = co_await std::move(loading);
        if (generation != generation_) co_return;
        update([&](EditorState& s) { s.timeline = timeline; });
        sweep(timeline);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // On failure only the error text is set; the timeline already shown stays in place.
    if (generation != generation_) co_return;
    const std::string text = errorText(failure);
    update([&](EditorState& s) { s.error = text; });
}

QCoro::Task<void> EditorStore::refreshMedia() {
    const auto self = shared_from_this();
    sweep(state_.timeline);
    auto reading = readMediaNames(generation_);
    co_await std::move(reading);
}

// Builds both maps aside and swaps them in with one update, so subscribers never see names without
// their matching statuses. If the catalogue cannot be read, or the binding has changed, the maps
// already shown remain.
QCoro::Task<void> EditorStore::readMediaNames(std::uint64_t generation) {
    const auto self = shared_from_this();
    const ProjectStorePtr store = state_.store;
    if (!store) co_return;
    CataloguePtr catalogue;
    try {
        catalogue = co_await store->currentCatalogue();
    } catch (...) {
        co_return;  // labels fall back to the raw reference
    }
    if (generation != generation_ || !catalogue) co_return;
    auto names = std::make_shared<std::unordered_map<std::string, std::string>>();
    auto statuses = std::make_shared<std::unordered_map<std::string, std::string>>();
    for (const Json& row : catalogue->rows()) {
        const std::string id = textOf(row, "id");
        // A row without an id could not be looked up, so it is skipped. emplace keeps the first
        // row when an id repeats.
        if (id.empty()) continue;
        std::string name(jsTrim(textOf(row, "filename")));
        // A blank file name falls back to the end of the path: "media/a/clip.mp4" gives
        // "clip.mp4".
        if (name.empty()) name = std::string(lastPathSegment(textOf(row, "path")));
        names->emplace(id, std::move(name));
        const std::string status = textOf(row, "status");
        // Only these two statuses are stored, so an id missing from the map means there is nothing
        // special to show.
        if (status == "generating" || status == "failed") statuses->emplace(id, status);
    }
    update([&](EditorState& s) {
        s.mediaNames = std::move(names);
        s.mediaStatus = std::move(statuses);
    });
}

void EditorStore::dispose() {
    // Bumped first, so a load, reload or media read still awaiting finds itself outdated and
    // leaves the reset state alone. The session is closed while state_.store can still supply the
    // folder.
    ++generation_;
    if (state_.store) closeProjectSession(state_.store->projectDir());
    teardown();
    update([](EditorState& s) {
        s.projectId.reset();
        s.store = nullptr;
        s.timeline = nullptr;
        s.selection.reset();
        s.selectedIds = noIds();
        s.selectedGap.reset();
        s.selectedRange.reset();
        s.playhead = 0;
        s.zoom = DEFAULT_ZOOM;
        s.loading = false;
        s.error.reset();
        s.gestureActive = false;
        s.clipboard.reset();
    });
}

void EditorStore::setClipSelection(std::optional<std::string> anchor, SharedIds ids) {
    update([&](EditorState& s) {
        s.selection = std::move(anchor);
        s.selectedIds = std::move(ids);
        // One target for Delete: a clip selection never stands beside a gap.
        s.selectedGap.reset();
    });
}

// A clip is selected together with its link group, and the clicked clip becomes the anchor. With
// `additive`, a click on a selected clip removes its whole group instead of adding it.
void EditorStore::select(std::optional<std::string> clipId, SelectOptions opts) {
    if (!clipId) {
        update([](EditorState& s) {
            s.selection.reset();
            s.selectedIds = noIds();
        });
        return;
    }
    const TrackList none;
    const TrackList& tracks = state_.timeline ? state_.timeline->tracks() : none;
    const std::vector<std::string> group = linkGroupIds(tracks, *clipId);
    const std::vector<std::string>& current = *state_.selectedIds;
    if (!opts.additive) return setClipSelection(clipId, sharedIds(group));

    // With a, b, c selected and b linked to c, an additive click on b keeps only a, which becomes
    // the anchor. Removing the last group leaves no anchor.
    if (std::find(current.begin(), current.end(), *clipId) != current.end()) {
        std::vector<std::string> kept;
        for (const std::string& id : current)
            if (std::find(group.begin(), group.end(), id) == group.end()) kept.push_back(id);
        std::optional<std::string> anchor;
        if (!kept.empty()) anchor = kept.back();
        return setClipSelection(std::move(anchor), sharedIds(std::move(kept)));
    }
    // Existing ids keep their order and the group's new ones are appended, so nothing is listed
    // twice.
    std::vector<std::string> next = current;
    for (const std::string& id : group)
        if (std::find(next.begin(), next.end(), id) == next.end()) next.push_back(id);
    setClipSelection(clipId, sharedIds(std::move(next)));
}

void EditorStore::selectAll() {
    std::vector<std::string> ids;
    if (state_.timeline)
        for (const TrackPtr& track : state_.timeline->tracks())
            for (const ClipPtr& clip : track->clips())
                if (!clip->id().empty()) ids.push_back(clip->id());
    std::optional<std::string> anchor;
    // The anchor is taken before `ids` is moved away below.
    if (!ids.empty()) anchor = ids.back();
    setClipSelection(std::move(anchor), sharedIds(std::move(ids)));
}

// Expands each id to its link group and keeps the first occurrence of each member. If V1 and A1
// are linked, {A1, V1, T1} selects V1, A1, T1 with T1 as the anchor. `seen` holds views into `ids`
// and the timeline, so neither may change before the selection is stored.
void EditorStore::selectMany(const std::vector<std::string>& ids) {
    const LinkIndex links(state_.timeline.get());
    std::vector<std::string> selected;
    selected.reserve(ids.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(ids.size());
    for (const std::string& id : ids)
        links.forEachInGroup(id, [&](std::string_view member) {
            if (seen.insert(member).second) selected.emplace_back(member);
        });
    std::optional<std::string> anchor;
    if (!ids.empty()) anchor = ids.back();
    setClipSelection(std::move(anchor), sharedIds(std::move(selected)));
}

// Selects the clips that start at or after the anchor's start, on its track or on all tracks. With
// the anchor at frame 100, a clip running from 90 to 120 is left out because only the start
// counts.
void EditorStore::selectForward(ForwardScope scope) {
    if (!state_.selection || !state_.timeline) return;
    const auto& tracks = state_.timeline->tracks();
    std::optional<std::size_t> anchorTrack;
    double from = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t)
        for (const ClipPtr& clip : tracks[t]->clips())
            if (clip->id() == *state_.selection) {  // the last match wins
                anchorTrack = t;
                from = clip->timelineIn().value_or(0);
            }
    if (!anchorTrack) return;
    std::vector<std::string> ids;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (scope == ForwardScope::Track && t != *anchorTrack) continue;
        for (const ClipPtr& clip : tracks[t]->clips())
            if (!clip->id().empty() && clip->timelineIn().value_or(0) >= from)
                ids.push_back(clip->id());
    }
    // The anchor moves to the last clip collected, which with ForwardScope::All may lie on another
    // track.
    std::optional<std::string> anchor = ids.empty() ? state_.selection : ids.back();
    setClipSelection(std::move(anchor), sharedIds(std::move(ids)));
}

void EditorStore::selectGap(std::string trackId, double frame) {
    // The gap is only tested here; what gets stored is the clicked point, since the gap's bounds
    // may change with later edits.
    const bool gap = gapAt(state_.timeline.get(), trackId, frame).has_value();
    update([&](EditorState& s) {
        s.selection.reset();
        s.selectedIds = noIds();
        if (gap)
            s.selectedGap = GapPoint{std::move(trackId), frame};
        else
            s.selectedGap.reset();  // a plain click on an empty lane deselects
    });
}

void EditorStore::setSelectedLibraryRef(std::optional<std::string> ref) {
    update([&](EditorState& s) { s.selectedLibraryRef = std::move(ref); });
}

// Orders, rounds and clamps the ends: 10.4 and 3.6 become 4 to 10. A range that collapses, such as
// 5.2 to 5.4, clears the selection, as does a non-finite end.
void EditorStore::setSelectedRange(std::optional<FrameRange> range) {
    std::optional<FrameRange> stored;
    if (range && std::isfinite(range->startFrame) && std::isfinite(range->endFrame)) {
        const double a = std::max(0.0, jsRound(std::min(range->startFrame, range->endFrame)));
        const double b = std::max(a, jsRound(std::max(range->startFrame, range->endFrame)));
        if (b > a) stored = FrameRange{a, b};
    }
    update([&](EditorState& s) { s.selectedRange = stored; });
}

void EditorStore::setPlayhead(double seconds) {
    // Frame maths on an infinite or undefined time is undefined.
    if (!std::isfinite(seconds)) return;
    // Clamped at zero but with no upper limit, so the playhead may stand past the last clip. An
    // unchanged position returns without a signal.
    const double next = std::max(0.0, seconds);
    if (next == state_.playhead) return;
    update([&](EditorState& s) { s.playhead = next; });
}

void EditorStore::setZoom(double pxPerSecond) {
    // std::clamp would pass NaN through, so it is rejected first; an infinite value simply ends at
    // a bound.
    if (std::isnan(pxPerSecond)) return;
    const double next = std::clamp(pxPerSecond, MIN_ZOOM, MAX_ZOOM);
    update([&](EditorState& s) { s.zoom = next; });
}

void EditorStore::setTrackScale(const std::string& kind, double factor) {
    if (std::isnan(factor) || (kind != "video" && kind != "audio")) return;
    const double next = std::clamp(factor, MIN_TRACK_SCALE, MAX_TRACK_SCALE);
    update([&](EditorState& s) {
        (kind == "video" ? s.trackScale.video : s.trackScale.audio) = next;
    });
}

void EditorStore::beginGesture() {
    update([](EditorState& s) { s.gestureActive = true; });
}

void EditorStore::endGesture() {
    // Emptied and installed in one step, so a later gesture cannot bring back this timeline.
    // Without a commit during the drag, the current timeline stays.
    const TimelinePtr pending = std::exchange(pending_, nullptr);
    update([&](EditorState& s) {
        s.gestureActive = false;
        if (pending) s.timeline = pending;
    });
}

// Touches no state itself: the resulting timeline comes back through onBusChange. An exception
// from the engine reaches the caller.
QCoro::Task<void> EditorStore::undo() {
    const auto self = shared_from_this();
    const ProjectStorePtr store = state_.store;
    if (!store) co_return;
    auto undoing = doUndo(store);
    co_await std::move(undoing);
}

QCoro::Task<void> EditorStore::redo() {
    const auto self = shared_from_this();
    const ProjectStorePtr store = state_.store;
    if (!store) co_return;
    auto redoing = doRedo(store);
    co_await std::move(redoing);
}

// ---- Instances, factories and the active pointer ----

EditorStorePtr getEditorStore(const std::string& projectId) {
    // The reference stays valid because std::map does not move its nodes. The new store is empty
    // until load() is called on it.
    EditorStorePtr& slot = instances()[projectId];
    if (!slot) slot = std::make_shared<EditorStore>();
    return slot;
}

EditorStorePtr findEditorStore(const std::string& projectId) {
    const auto it = instances().find(projectId);
    return it == instances().end() ? nullptr : it->second;
}

void disposeEditorStore(const std::string& projectId) {
    const auto it = instances().find(projectId);
    if (it == instances().end()) return;
    // This copy keeps the store alive after the erase. Erasing first means that slots run by
    // dispose() no longer find the old instance under this id.
    const EditorStorePtr store = it->second;
    instances().erase(it);
    store->dispose();
}

QCoro::Task<LoadOutcome> activateEditorProject(std::string projectId) {
    // The pointer moves before loading starts, so panels follow the new project through its
    // loading state and any error.
    activeEditor().set(projectId);
    const EditorStorePtr store = getEditorStore(projectId);
    auto loading = store->load(std::move(projectId));
    const LoadOutcome outcome = co_await std::move(loading);
    co_return outcome;
}

void deactivateEditorProject(std::optional<std::string> projectId) {
    // A project closed after another one came to the front leaves the pointer to that one.
    if (!projectId || activeEditor().projectId() == projectId) activeEditor().set(std::nullopt);
    // Runs after the pointer has moved, so the reset of this project is not published as the
    // active context. Without an id nothing is disposed.
    if (projectId) disposeEditorStore(*projectId);
}

Seam<ProjectStoreFactory>& projectStoreFactorySeam() {
    static Seam<ProjectStoreFactory> seam;
    return seam;
}

Seam<RunnerFactory>& runnerFactorySeam() {
    static Seam<RunnerFactory> seam;
    return seam;
}

void setProjectStoreFactory(ProjectStoreFactory factory) {
    projectStoreFactorySeam().install(std::move(factory));
}

void setRunnerFactory(RunnerFactory factory) {
    runnerFactorySeam().install(std::move(factory));
}

ProjectStorePtr createProjectStore(const std::string& projectDir) {
    // An empty std::function tests false and falls through to the default store.
    if (const ProjectStoreFactory factory = projectStoreFactorySeam().get())
        return factory(projectDir);
    return ProjectStoreAccess::create(projectDir, std::make_shared<HostFs>());
}

std::shared_ptr<CommandRunner> makeEditorRunner() {
    // Looked up on every call, and the indexer is given a lambda that calls this, so a factory
    // installed later applies to the next runner requested.
    if (const RunnerFactory factory = runnerFactorySeam().get()) return factory();
    return applicationCommandRunner();
}

const EditorStorePtr& ActiveEditor::store() const {
    return store_ ? store_ : spareInstance();
}

void ActiveEditor::set(std::optional<std::string> projectId) {
    EditorStorePtr next = projectId ? getEditorStore(*projectId) : nullptr;
    // The id alone is not enough: after a dispose the same project id gets a new instance, and the
    // pointer must move to it.
    if (projectId_ == projectId && store_ == next) return;
    projectId_ = std::move(projectId);
    store_ = std::move(next);
    // Published before the signal, so slots of activeChanged already find the new project's
    // snapshot.
    publishContext(store()->state());
    Q_EMIT activeChanged();
}

ActiveEditor& activeEditor() {
    static ActiveEditor* active = new ActiveEditor();  // lives until exit, like the app
    return *active;
}

EditorStorePtr activeEditorStore() {
    return activeEditor().store();
}

const EditorState& getState() {
    return activeEditor().store()->state();
}

void setState(const std::function<void(EditorState&)>& fn) {
    activeEditor().store()->update(fn);
}

namespace detail {

Subscription watchActiveEditor(std::function<void(bool pointerMoved)> onUpdate) {
    struct Binding {
        std::function<void(bool)> onUpdate;
        QMetaObject::Connection active;
        QMetaObject::Connection store;
        void attach() {
            // The old store's connection is cut first, so only the active store reports updates.
            // On the first call the connection is empty and disconnecting does nothing.
            QObject::disconnect(store);
            store = QObject::connect(activeEditor().store().get(), &EditorStore::changed,
                                     [this] { onUpdate(false); });
        }
    };
    auto binding = std::make_shared<Binding>();
    binding->onUpdate = std::move(onUpdate);
    binding->attach();
    binding->active =
        QObject::connect(&activeEditor(), &ActiveEditor::activeChanged, [raw = binding.get()] {
            // Attached before notifying, so an update made inside `onUpdate` is already reported
            // from the new store.
            raw->attach();
            raw->onUpdate(true);
        });
    // The subscription alone owns the binding; the connections hold raw pointers to it. Both are
    // therefore cut here, before the binding can be freed.
    return Subscription([binding] {
        QObject::disconnect(binding->active);
        QObject::disconnect(binding->store);
    });
}

}  // namespace detail

}  // namespace reelmint
