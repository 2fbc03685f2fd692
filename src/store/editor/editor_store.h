// The manual-editing state of each open project: the working timeline, the selection, the
// playhead, the zoom, the track heights, the clipboard and the "Unsaved" flag. Every panel
// renders from it; it never writes the timeline itself. Writes by the user and the agent
// alike come back through the timeline change bus, so the state always shows what the
// engine holds.
//
// One EditorStore per open project, kept by project id; the active pointer names the
// frontmost one, and useEditor() reads it (a standalone empty instance while none is
// active). Heavy members are shared and immutable: an update copies pointers, never clips or
// id lists, and a subscriber compares shared members by identity. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/seam.h"
#include "lib/subscription.h"
#include "platform/command_runner.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"
#include "timeline/read/editor_context.h"

namespace reelmint {

class EditorCommands;
class IndexCoordinator;

// Pixels per second of timeline.
inline constexpr double MIN_ZOOM = 4;
inline constexpr double MAX_ZOOM = 400;
inline constexpr double DEFAULT_ZOOM = 40;
struct ZoomBounds {
    double MIN_ZOOM;
    double MAX_ZOOM;
    double DEFAULT_ZOOM;
};
// For the zoom bar.
inline constexpr ZoomBounds _zoomBounds{reelmint::MIN_ZOOM, reelmint::MAX_ZOOM,
                                        reelmint::DEFAULT_ZOOM};

// Row-height factors per track kind, each 0.5..3.
inline constexpr double MIN_TRACK_SCALE = 0.5;
inline constexpr double MAX_TRACK_SCALE = 3;
struct TrackScale {
    double video = 1;  // text tracks too
    double audio = 1;
    bool operator==(const TrackScale&) const = default;
};

// The UI clipboard (not the system's): the copied clip as it was, and where it came from.
struct ClipboardEntry {
    ClipPtr clip;
    std::string trackId;
    std::string trackKind;
    bool operator==(const ClipboardEntry&) const = default;
};

using MediaMap = std::shared_ptr<const std::unordered_map<std::string, std::string>>;

struct EditorState {
    // Bound at the very start of a load.
    std::optional<std::string> projectId;
    // Null until a load commits, and again from the start of any later load.
    ProjectStorePtr store;
    // The very snapshot the engine or the bus delivered.
    TimelinePtr timeline;
    // The anchor: single-clip actions act on it.
    std::optional<std::string> selection;
    // Every selected clip id, link groups expanded; never null.
    SharedIds selectedIds;
    // The point clicked in empty space, resolved through gapAt at every use; never set
    // together with a clip selection.
    std::optional<GapPoint> selectedGap;
    // The library item the source monitor shows.
    std::optional<std::string> selectedLibraryRef;
    // Whole frames, half-open, start < end.
    std::optional<FrameRange> selectedRange;
    double playhead = 0;  // seconds, never negative
    double zoom = DEFAULT_ZOOM;
    TrackScale trackScale;
    bool loading = false;
    std::optional<std::string> error;
    bool gestureActive = false;
    // Background indexing runs a slow transcode (the "processing" overlay).
    bool importing = false;
    // Edits not yet on disk, or the last save failed: the "Unsaved" chip and the quit prompt.
    bool dirty = false;
    std::optional<ClipboardEntry> clipboard;
    // Library id to file name, and to "generating" or "failed" for rows not ready; never null.
    MediaMap mediaNames;
    MediaMap mediaStatus;

    EditorState();
};

enum class LoadOutcome { Loaded, Superseded, Failed };
// "loaded", "superseded", "failed".
const char* loadOutcomeName(LoadOutcome outcome);

enum class ForwardScope { Track, All };

struct SelectOptions {
    bool additive = false;
};

class EditorStore : public QObject, public std::enable_shared_from_this<EditorStore> {
    Q_OBJECT
public:
    EditorStore();
    ~EditorStore() override;
    EditorStore(const EditorStore&) = delete;
    EditorStore& operator=(const EditorStore&) = delete;

    const EditorState& state() const { return state_; }
    // Applies `fn` to the state and signals once.
    void update(const std::function<void(EditorState&)>& fn);

    // Binds the instance to the project and loads (or seeds) its timeline.
    QCoro::Task<LoadOutcome> load(std::string projectId);
    // Reads the timeline again through the engine.
    QCoro::Task<void> reload();
    // Reads the catalogue's names and statuses again and re-sweeps the indexer.
    QCoro::Task<void> refreshMedia();
    // Ends the instance's session: its bindings go, its state is reset.
    void dispose();

    void select(std::optional<std::string> clipId, SelectOptions opts = {});
    void selectAll();
    // The ids' link groups, in one update (the marquee).
    void selectMany(const std::vector<std::string>& ids);
    void selectForward(ForwardScope scope);
    void selectGap(std::string trackId, double frame);
    void setSelectedLibraryRef(std::optional<std::string> ref);
    void setSelectedRange(std::optional<FrameRange> range);
    void setPlayhead(double seconds);
    void setZoom(double pxPerSecond);
    // `kind` "video" or "audio"; anything else changes nothing.
    void setTrackScale(const std::string& kind, double factor);
    void beginGesture();
    void endGesture();
    // The engine's undo and redo of the project; nothing without a store.
    QCoro::Task<void> undo();
    QCoro::Task<void> redo();

    // The instance's edit actions.
    EditorCommands& commands();

    // The project's indexer; null while none is bound.
    IndexCoordinator* indexer() const { return index_.get(); }
    // Bumped by every load and dispose: an action that awaited compares it.
    std::uint64_t binding() const { return generation_; }

Q_SIGNALS:
    void changed();

private:
    void teardown();
    QCoro::Task<void> readMediaNames(std::uint64_t generation);
    void sweep(const TimelinePtr& timeline);
    void onBusChange(std::uint64_t generation, const std::string& dirKey,
                     const TimelinePtr& timeline, const std::string& source,
                     std::optional<bool> dirty);
    void setClipSelection(std::optional<std::string> anchor, SharedIds ids);

    EditorState state_;
    std::uint64_t generation_ = 0;
    Subscription bus_;
    Subscription hub_;
    TimelinePtr pending_;
    std::unique_ptr<IndexCoordinator> index_;
    // The indexer whose drain switched the overlay on (by load generation).
    std::optional<std::uint64_t> importingBy_;
    std::unique_ptr<EditorCommands> commands_;
};

using EditorStorePtr = std::shared_ptr<EditorStore>;

// The instance bound to the project, made on first use.
EditorStorePtr getEditorStore(const std::string& projectId);
// The project's instance, or null.
EditorStorePtr findEditorStore(const std::string& projectId);
// Disposes the project's instance and forgets it; nothing for an unknown id.
void disposeEditorStore(const std::string& projectId);
// Points the active pointer at the project, then loads its instance.
QCoro::Task<LoadOutcome> activateEditorProject(std::string projectId);
// Clears the active pointer (when it names this project, or always without an id), then
// disposes the project's instance.
void deactivateEditorProject(std::optional<std::string> projectId);

// Builds a project's store from its folder; the default is ProjectStoreAccess over HostFs.
using ProjectStoreFactory = std::function<ProjectStorePtr(const std::string& projectDir)>;
// Gives the command runner of the indexer and the probing edits; throws where none can run.
// The default is applicationCommandRunner().
using RunnerFactory = std::function<std::shared_ptr<CommandRunner>()>;
Seam<ProjectStoreFactory>& projectStoreFactorySeam();
Seam<RunnerFactory>& runnerFactorySeam();
void setProjectStoreFactory(ProjectStoreFactory factory);
void setRunnerFactory(RunnerFactory factory);
// A store over the folder with the current factory, without waiting for any load.
ProjectStorePtr createProjectStore(const std::string& projectDir);
// The current runner factory's runner; throws as it does.
std::shared_ptr<CommandRunner> makeEditorRunner();

// The frontmost project's instance, observable.
class ActiveEditor : public QObject {
    Q_OBJECT
public:
    const std::optional<std::string>& projectId() const { return projectId_; }
    // The active instance; the standalone empty one while no project is active.
    const EditorStorePtr& store() const;
    void set(std::optional<std::string> projectId);

Q_SIGNALS:
    void activeChanged();

private:
    std::optional<std::string> projectId_;
    EditorStorePtr store_;
};

ActiveEditor& activeEditor();
// The active instance (never null).
EditorStorePtr activeEditorStore();
// The active instance's state, and an update of it.
const EditorState& getState();
void setState(const std::function<void(EditorState&)>& fn);

namespace detail {
// Calls `onUpdate(false)` after every update of the active instance and `onUpdate(true)`
// after every change of the active pointer. Ends with the handle.
Subscription watchActiveEditor(std::function<void(bool pointerMoved)> onUpdate);
}  // namespace detail

// A reactive read of the active instance: `onChange` runs at once with the selected value,
// then after an update only when the value changed (==; shared pointers by identity), and
// once per change of the active pointer. Widgets keep the handle as a member.
template <class T>
[[nodiscard]] Subscription useEditor(std::function<T(const EditorState&)> select,
                                     std::function<void(const T&)> onChange) {
    struct Last {
        std::optional<T> value;
    };
    auto last = std::make_shared<Last>();
    auto deliver = [select, onChange, last](bool always) {
        T next = select(getState());
        if (!always && last->value && *last->value == next) return;
        last->value = std::move(next);
        onChange(*last->value);
    };
    deliver(true);
    return detail::watchActiveEditor(std::move(deliver));
}

}  // namespace reelmint
