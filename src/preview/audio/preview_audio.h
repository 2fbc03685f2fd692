// The preview's sound: every audible clip of the timeline played through the mixer in step
// with the playhead, each clip's window conformed once and decoded in process. Main thread
// only; the mixer renders on the output's thread (or through render() when pulled offline).
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/abort.h"
#include "platform/command_runner.h"
#include "preview/audio/audio_output.h"
#include "preview/audio/mixer.h"
#include "preview/audio/schedule.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// Linear peaks [left, right] of the master and of every track bus made so far.
struct AudioLevels {
    std::array<float, 2> master{};
    std::vector<std::pair<std::string, std::array<float, 2>>> tracks;
};

// The position falls back to the monotonic clock once the output has consumed nothing for
// this long.
inline constexpr double OUTPUT_STALL_SEC = 0.1;

class PreviewAudio {
public:
    using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
    using Clock = std::function<double()>;  // monotonic seconds

    // The device output and the steady clock unless given.
    explicit PreviewAudio(OutputFactory makeOutput = nullptr, Clock clock = nullptr);
    ~PreviewAudio();
    PreviewAudio(const PreviewAudio&) = delete;
    PreviewAudio& operator=(const PreviewAudio&) = delete;

    void setStore(ProjectStorePtr store);
    // The same id again does nothing; another drops the schedule, the audio and the buses.
    void setProject(const std::string& id);
    // Rebuilds the schedule and starts decoding what it needs without waiting.
    void load(const TimelinePtr& timeline);
    // Opens the output (inside the user's Play gesture).
    void prime();
    void play(double fromSec);
    void pause();
    // Re-plays from `toSec` only while playing.
    void seek(double toSec);
    void reset();
    // Stops, closes the output, drops everything and unbinds the project.
    void dispose();

    // All zero and no tracks while not playing or without output. Reuses `into`'s storage.
    void levels(AudioLevels& into) const;
    AudioLevels levels() const;

    // The playhead while playing: fromSec + (consumed seconds - startedAt), never below
    // fromSec; on the monotonic clock without output or while the output stalls.
    double positionSec();

    // The pull API: renders the next `frames` of the context. An offline output calls it.
    void render(float* out, int frames) { mixer_->render(out, frames); }

    bool playing() const { return playing_; }
    bool hasContext() const { return output_ != nullptr; }
    // Decodes still running.
    std::size_t pendingDecodes() const { return inFlight_.size(); }
    const std::vector<ScheduledClip>& schedule() const { return schedule_; }

private:
    void decodeEnded();
    void schedulePlayback();
    int busFor(const std::string& trackId);
    void publishIdle();
    void dropAudio();

    struct Decode;
    static QCoro::Task<void> decode(std::shared_ptr<Decode> job);

    OutputFactory makeOutput_;
    Clock clock_;
    std::unique_ptr<Mixer> mixer_;
    std::unique_ptr<AudioOutput> output_;
    bool outputTried_ = false;

    ProjectStorePtr store_;
    std::string projectId_;
    std::vector<ScheduledClip> schedule_;
    std::map<std::string, PcmPtr> buffers_;  // null: no audio there
    std::map<std::string, std::shared_ptr<AbortController>> inFlight_;
    std::vector<std::pair<std::string, PeakTapPtr>> buses_;
    std::shared_ptr<PreviewAudio*> self_;

    bool playing_ = false;
    double fromSec_ = 0;
    double startedAt_ = 0;
    // The monotonic clock stands in for the output: [position, clock] where it took over.
    bool onClock_ = false;
    double clockFrom_ = 0;
    double clockAt_ = 0;
    std::int64_t lastConsumed_ = 0;
    double lastConsumedAt_ = 0;
    double lastPosition_ = 0;
};

// The engine the meters read; null withdraws it.
void publishPreviewAudio(PreviewAudio* engine);
PreviewAudio* previewAudio();

}  // namespace reelmint
