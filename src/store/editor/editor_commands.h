// The manual editor's whole edit surface: the timeline panel, the inspector, the keyframe
// lane, the stage and the menu bar edit only through these actions. Each is a thin
// delegation, either to a timeline tool the agent also uses, run with a context built here,
// or to one gesture of the engine (one undo entry); so hand edits and the agent's share one
// validated history.
//
// The actions of one EditorStore act on that instance only. Slow work (probing media)
// happens before the mutation lease; a refused edit changes nothing and shows nothing (the
// one exception is a failed multi-file placement, which posts a project notice). Selection
// is written back only while the instance still holds the binding the action started on.
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/edit/trim_clips.h"
#include "timeline/model/timeline.h"
#include "tools/tool_context.h"

namespace reelmint {

class EditorStore;

inline constexpr const char* NO_MANUAL_RUNNER =
    "command runner is not available in the manual editor";

struct MoveClipOptions {
    std::optional<double> toTimelineIn;
    std::optional<std::string> toTrack;
    bool duplicate = false;    // a copy lands at the target; the grabbed clip stays
    bool ignoreLinks = false;  // this clip alone, its link partner left where it is
};

// Edges in project frames; absent ones stay.
struct ClipEdges {
    std::optional<double> sourceIn;
    std::optional<double> sourceOut;
    std::optional<double> timelineIn;
    std::optional<double> timelineOut;
};

struct KeyframeOptions {
    // The grabbed key's frame: a move replaces that key instead of adding one.
    std::optional<double> fromT;
    std::optional<std::string> ease;
};

struct CanvasPatch {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> fps;
};

struct TrackPatch {
    std::optional<bool> mute;
    std::optional<bool> hidden;
    std::optional<bool> syncLocked;
    std::optional<bool> locked;
    std::optional<bool> solo;
    std::optional<double> z;
};

struct TrackPatchFor {
    std::string trackId;
    TrackPatch patch;
};

class EditorCommands {
public:
    explicit EditorCommands(std::weak_ptr<EditorStore> store);

    // Gestures: one undo entry each.
    QCoro::Task<void> moveClip(std::string clipId, MoveClipOptions opts);
    QCoro::Task<void> nudgeClips(std::vector<std::string> ids, double delta);
    // At least two ids and a move: the group shifts as one, refused rather than overwriting.
    QCoro::Task<void> moveSelectionBy(std::vector<std::string> ids, double delta);
    QCoro::Task<void> setClipEnabled(std::vector<std::string> ids, bool enabled);
    QCoro::Task<void> trimToPlayhead(std::string clipId, ClipEdge edge);
    QCoro::Task<void> rippleTrim(std::string clipId, ClipEdge edge, double toFrame);
    // The cut between the outgoing clip and the one starting where it ends.
    QCoro::Task<void> rollEdit(std::string leftClipId, double toFrame);
    QCoro::Task<void> slipClip(std::string clipId, double delta);
    QCoro::Task<void> slideClip(std::string clipId, double delta);
    // A multi-file drop: back to back from `atFrame`, one undo entry.
    QCoro::Task<void> addClips(std::vector<std::string> sources, std::optional<std::string> trackId,
                               double atFrame);

    // Tool edits.
    QCoro::Task<void> trimClip(std::string clipId, ClipEdges edges);
    QCoro::Task<void> splitClip(std::string clipId, double atFrame);
    // Clears the selection whatever the outcome.
    QCoro::Task<void> deleteClips(std::vector<std::string> ids);
    QCoro::Task<void> rippleDeleteClip(std::string clipId);
    // The selected gap, resolved again now.
    QCoro::Task<void> rippleDeleteGap();
    // Selects exactly the copy.
    QCoro::Task<void> duplicateClip(std::string clipId);
    QCoro::Task<void> linkClips(std::vector<std::string> ids);
    QCoro::Task<void> unlinkClips(std::vector<std::string> ids);
    // The clipboard's clip at `atFrame` (else the playhead) on its track, else the first
    // track of its kind; selects the copy.
    QCoro::Task<void> pasteClip(std::optional<double> atFrame = std::nullopt);
    QCoro::Task<void> setClipProperties(std::string clipId, Json properties);
    // The one writer of a single keyframe; `at` and `fromT` are clip-relative frames.
    QCoro::Task<void> setKeyframe(std::string clipId, std::string path, double at, double value,
                                  KeyframeOptions opts = {});
    // Null removes the inbound transition.
    QCoro::Task<void> setTransition(std::string clipId, std::optional<Transition> transition);
    QCoro::Task<void> setCanvas(CanvasPatch patch);
    // Throws when no command runner can be built.
    QCoro::Task<void> addClip(std::string source, std::optional<std::string> trackId,
                              double atFrame);
    QCoro::Task<void> addTrack(std::string kind);
    QCoro::Task<void> removeTrack(std::string trackId);
    QCoro::Task<void> setTrack(std::string trackId, TrackPatch patch);
    // One undo entry for a restack of several tracks.
    QCoro::Task<void> setTracks(std::vector<TrackPatchFor> patches);

    // The UI clipboard; no document change, so a cut is one undo entry.
    void copyClip(const std::string& clipId);
    // The clip's real source length in project frames; none for a still, an unprobeable
    // file or without a store.
    QCoro::Task<std::optional<double>> clipSourceFrames(std::string clipId);
    // Hands a just-imported source to the project's indexer.
    void processImport(const std::string& relSource);

private:
    struct Contexts;
    // The runner of edits that cannot change a clip's length: every call refused.
    ClientToolContextPtr refusingContext(const std::shared_ptr<EditorStore>& store);
    // The runner of edits that can: the factory's, else the refusing one (lengths then read
    // as unbounded).
    ClientToolContextPtr probingContext(const std::shared_ptr<EditorStore>& store);
    void selectOnly(const std::shared_ptr<EditorStore>& store, std::uint64_t binding,
                    const Json& newIds);

    std::weak_ptr<EditorStore> store_;
    std::shared_ptr<Contexts> contexts_;
};

// The actions of `store` (a shared instance).
std::unique_ptr<EditorCommands> makeEditorCommands(EditorStore& store);

}  // namespace reelmint
