// The centre pane's program monitor: the live composite (the preview canvas with the stage
// overlay over its picture) or the last rendered export as a plain video, under a header
// (project name, canvas size, the Live/Rendered switch, zoom, crop mode) and over a
// transport (play, the scrub bar, the time, the master meter). The editor store's playhead is
// the one clock the preview and the timeline share; while the live stage plays, the playback
// clock moves it after the sound. Main thread only.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/subscription.h"
#include "preview/audio/preview_audio.h"
#include "preview/preview_client.h"
#include "preview/stall_gate.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"
#include "ui/stage/playback_clock.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace reelmint {

class AudioMeter;
class MediaPlayerView;
class PreviewCanvas;
class StageOverlay;

// One step of the transport's scrub bar, in seconds.
inline constexpr double SCRUB_STEP_SEC = 0.05;
// The rendered video is moved when it differs from the playhead by more than this.
inline constexpr double RENDERED_SYNC_SEC = 0.05;

struct StagePanelDeps {
    // The preview client's parts (the worker, above all); the defaults otherwise.
    PreviewClientDeps preview;
    // The sound's output and clock; the device and the steady clock when null.
    PreviewAudio::OutputFactory makeOutput;
    PreviewAudio::Clock audioClock;
    // Calls back with the rendered export's reference at once and on every change, until
    // the handle ends. The default reads the active chat session's `final_mp4`.
    std::function<Subscription(std::function<void(std::optional<std::string>)>)> watchRendered;
    std::chrono::milliseconds thumbnailDelay = std::chrono::seconds(2);
};

class StagePanel : public QWidget {
    Q_OBJECT
public:
    explicit StagePanel(StagePanelDeps deps = {}, QWidget* parent = nullptr);
    ~StagePanel() override;

    // The play button, a click on the rendered video and "tovel:toggle-play" do this.
    void togglePlay();

    bool playing() const;
    bool renderedShown() const { return renderedShown_; }
    double duration() const { return duration_; }

    PreviewCanvas* canvas() const { return canvas_; }
    StageOverlay* overlay() const { return overlay_; }
    MediaPlayerView* player() const { return player_; }
    PreviewAudio& audio() { return *audio_; }
    const StallGate& gate() const { return gate_; }
    PlaybackClock& clock() { return *clock_; }

private:
    enum class Mode { Live, Rendered };
    struct View {
        std::optional<std::string> projectId;
        ProjectStorePtr store;
        TimelinePtr timeline;
        bool importing = false;
        bool operator==(const View&) const = default;
    };

    // What the sound was last bound to.
    struct Bound {
        std::string projectId;
        ProjectStorePtr store;
        TimelinePtr timeline;
        bool rendered = false;
        bool operator==(const Bound&) const = default;
    };

    void buildHeader();
    void buildArea();
    void buildTransport();
    void onView(const View& view);
    void onPlayhead(double seconds);
    void onRendered(std::optional<std::string> ref);
    void resolveRendered();
    void setMode(Mode mode);
    void stopPlaying();
    // Mode, duration, what the area shows, the sound's binding and the header's controls.
    void refresh();
    void showTime();
    void refreshName();
    void placeProcessingLabel();
    bool eventFilter(QObject* watched, QEvent* event) override;

    StagePanelDeps deps_;
    StallGate gate_;
    std::unique_ptr<PreviewAudio> audio_;
    std::unique_ptr<PlaybackClock> clock_;

    // Header.
    QWidget* header_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* canvasSize_ = nullptr;
    QWidget* modeSwitch_ = nullptr;
    QPushButton* live_ = nullptr;
    QPushButton* rendered_ = nullptr;
    QComboBox* zoom_ = nullptr;
    QPushButton* crop_ = nullptr;
    // Preview area.
    QWidget* area_ = nullptr;
    PreviewCanvas* canvas_ = nullptr;
    StageOverlay* overlay_ = nullptr;
    MediaPlayerView* player_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* processing_ = nullptr;
    // Transport.
    QWidget* transport_ = nullptr;
    QPushButton* play_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* time_ = nullptr;
    AudioMeter* meter_ = nullptr;

    View view_;
    std::optional<Bound> bound_;
    double playhead_ = 0;
    Mode mode_ = Mode::Live;
    bool renderedShown_ = false;
    double duration_ = 0;
    double timelineSec_ = 0;  // the timeline's length, measured once per snapshot
    TimelinePtr measured_;
    std::optional<std::string> renderedRef_;
    std::optional<std::string> renderedPath_;
    std::uint64_t resolveTicket_ = 0;
    double videoDuration_ = 0;  // 0 until the video reports it
    bool settingSlider_ = false;

    Subscription viewSub_;
    Subscription playheadSub_;
    Subscription renderedSub_;
    Subscription togglePlaySub_;
    QMetaObject::Connection projectsConn_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace reelmint
