/*
 * Moves the playhead from a timer while the conditions in shouldRun hold together. The setters
 * change one condition and call sync, which starts or stops the loop through enter and leave. Each
 * frame asks the stall gate whether to wait, re-plays the sound if the playhead was moved from
 * outside, and writes the advanced playhead back to the store. expected_ remembers where the clock
 * left the playhead and audioBase_ the sound position last read; both are renewed when playback
 * restarts.
 */
#include "ui/stage/playback_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "preview/audio/preview_audio.h"
#include "preview/stall_gate.h"

namespace reelmint {

namespace {

double steadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PlaybackClock::PlaybackClock(PreviewAudio& audio, StallGate& gate, Now now, QObject* parent)
    : QObject(parent), audio_(audio), gate_(gate), now_(now ? std::move(now) : Now(&steadyMs)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(CLOCK_FRAME_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { frame(now_()); });
}

PlaybackClock::~PlaybackClock() {
    timer_.stop();
}

void PlaybackClock::setStore(EditorStorePtr store) {
    if (store == store_) return;
    store_ = std::move(store);
    sync(true);
}

void PlaybackClock::setDuration(double seconds) {
    // A NaN or infinite duration counts as 0, which stops the loop.
    const double next = std::isfinite(seconds) ? std::max(0.0, seconds) : 0;
    if (next == duration_) return;
    duration_ = next;
    sync(true);
}

void PlaybackClock::setLive(bool live) {
    if (live == live_) return;
    live_ = live;
    sync(false);
}

void PlaybackClock::setPlaying(bool playing) {
    if (playing == playing_) return;
    playing_ = playing;
    // The loop is settled before the signal, so a listener already sees the new running state.
    sync(false);
    Q_EMIT playingChanged(playing_);
}

bool PlaybackClock::shouldRun() const {
    return playing_ && live_ && store_ && duration_ > 0;
}

void PlaybackClock::sync(bool restart) {
    const bool run = shouldRun();
    // A restart leaves first even when the loop may go on, so that enter takes the playhead and
    // sound position afresh.
    if (running_ && (!run || restart)) leave();
    if (run && !running_) enter();
}

void PlaybackClock::enter() {
    running_ = true;
    holding_ = false;
    // With no previous time the first frame measures 0 ms and moves nothing, so time spent paused
    // is not added.
    previousMs_.reset();
    gate_.reset();
    expected_ = store_->state().playhead;
    playAudioFrom(expected_);
    timer_.start();
}

void PlaybackClock::leave() {
    running_ = false;
    holding_ = false;
    timer_.stop();
    audio_.pause();
}

void PlaybackClock::playAudioFrom(double seconds) {
    audio_.play(seconds);
    audioBase_ = audio_.positionSec();
}

double PlaybackClock::advanceSec(double dtMs) {
    // Without sound, 16 ms adds 0.016 s; with it, a position that went back adds nothing.
    if (!audio_.playing()) return dtMs / 1000;
    const double position = audio_.positionSec();
    const double moved = position - audioBase_;
    audioBase_ = position;
    return std::max(0.0, moved);
}

void PlaybackClock::frame(double nowMs) {
    if (!running_) return;
    const EditorStorePtr store = store_;  // a write below may reach code that replaces it
    const double cur = store->state().playhead;
    const double dt = previousMs_ ? nowMs - *previousMs_ : 0;
    previousMs_ = nowMs;
    const bool hold = gate_.hold(dt);
    if (hold != holding_) {
        holding_ = hold;
        if (hold) {
            // The sound has its own clock and would run ahead of the held picture.
            audio_.pause();
        } else {
            playAudioFrom(cur);
            expected_ = cur;
        }
    }
    if (!(dt > 0) || hold) return;
    // The playhead was moved meanwhile (a timeline scrub, a key): the sound follows it.
    if (std::abs(cur - expected_) > SCRUB_RESYNC_SEC) playAudioFrom(cur);
    const double next = cur + advanceSec(dt);
    if (next >= duration_) {
        store->setPlayhead(duration_);
        setPlaying(false);
        return;
    }
    store->setPlayhead(next);
    expected_ = next;
}

void bindPreviewAudio(PreviewAudio& audio, const std::string& projectId, ProjectStorePtr store,
                      const TimelinePtr& timeline, bool renderedShown) {
    audio.setProject(projectId);
    audio.setStore(std::move(store));
    if (renderedShown)
        audio.pause();
    else
        audio.load(timeline);
}

}  // namespace reelmint
