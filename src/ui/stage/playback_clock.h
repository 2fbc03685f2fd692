// The playback clock of the live stage: while playing it advances the editor store's
// playhead on a 16 ms frame timer, drives the preview's sound and holds, within the stall
// gate's bounded wait, while the compositor has no decoded frame for a visible clip. The
// store's playhead is the one clock the preview and the timeline share, so it is read and
// written every frame: a scrub made elsewhere is taken up at once.
//
// The advance of a frame is what the sound engine's position moved since the previous frame
// while it plays, so the picture follows the sound (the engine falls back to the monotonic
// clock by itself without a device); otherwise the wall-clock time since the previous frame.
// The stall budget is always spent in wall-clock time. Main thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "storage/project_store_access.h"
#include "store/editor/editor_store.h"
#include "timeline/model/timeline.h"

namespace reelmint {

class PreviewAudio;
class StallGate;

// A playhead jump larger than this while playing re-plays the sound from there.
inline constexpr double SCRUB_RESYNC_SEC = 0.12;
// The frame timer's interval.
inline constexpr int CLOCK_FRAME_MS = 16;

class PlaybackClock : public QObject {
    Q_OBJECT
public:
    using Now = std::function<double()>;  // monotonic milliseconds

    // The steady clock unless `now` is given.
    PlaybackClock(PreviewAudio& audio, StallGate& gate, Now now = nullptr,
                  QObject* parent = nullptr);
    ~PlaybackClock() override;

    // The store whose playhead the clock moves.
    void setStore(EditorStorePtr store);
    // Seconds; the loop runs only above 0.
    void setDuration(double seconds);
    // Off while the rendered video is shown.
    void setLive(bool live);
    void setPlaying(bool playing);

    bool playing() const { return playing_; }
    // The frame loop is on: playing, live, a store and a duration above 0.
    bool running() const { return running_; }
    bool holding() const { return holding_; }
    double duration() const { return duration_; }

    // One frame at `nowMs`; the timer calls it while running, tests call it by hand.
    void frame(double nowMs);

Q_SIGNALS:
    void playingChanged(bool playing);

private:
    bool shouldRun() const;
    // Leaves and re-enters the running state when what it depends on changed.
    void sync(bool restart);
    void enter();
    void leave();
    void playAudioFrom(double seconds);
    double advanceSec(double dtMs);

    PreviewAudio& audio_;
    StallGate& gate_;
    Now now_;
    EditorStorePtr store_;
    double duration_ = 0;
    bool live_ = true;
    bool playing_ = false;
    bool running_ = false;
    bool holding_ = false;
    double expected_ = 0;
    double audioBase_ = 0;  // the engine's position at the previous frame
    std::optional<double> previousMs_;
    QTimer timer_;
};

// The sound's one binding step, run on every change of project, store, timeline or mode:
// the project (nothing for the same one), the store, then a pause while the rendered video
// is shown, else the timeline's schedule. One step fixes the order, so opening a project
// never drops the schedule it has just loaded.
void bindPreviewAudio(PreviewAudio& audio, const std::string& projectId, ProjectStorePtr store,
                      const TimelinePtr& timeline, bool renderedShown);

}  // namespace reelmint
