/*
 * Plays the timeline's audio and tells the preview where the playhead is. load() turns the
 * timeline into scheduled clips and starts a decode for each key it lacks; finished buffers land
 * in buffers_, and play() turns clips and buffers into a mixer plan. While playing, the position
 * follows the frames the output has consumed, and falls back to a clock when the output is absent,
 * failed or stalled. prime() has to run before sound can be heard; without it the same calls work
 * silently.
 */
#include "preview/audio/preview_audio.h"

#include <QLoggingCategory>
#include <algorithm>

#include "lib/async.h"
#include "preview/audio/audio_limits.h"
#include "preview/audio/conform.h"
#include "preview/audio/pcm_decode.h"
#include "project/project_notice_hook.h"

namespace reelmint {

namespace {

Q_LOGGING_CATEGORY(engineLog, "reelmint.preview.audio")

PreviewAudio*& publishedEngine() {
    static PreviewAudio* engine = nullptr;
    return engine;
}

// A steady clock does not jump when the system time is changed, so the playhead does not either.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// What one decode needs while it is suspended. It reaches the engine through the shared `self`
// pointer, which the engine's destructor sets to null, so a decode may outlive the engine.
struct PreviewAudio::Decode {
    std::shared_ptr<PreviewAudio*> self;
    std::string key;
    std::string source;
    double srcIn = 0;
    double srcOut = 0;
    ProjectStorePtr store;
    std::shared_ptr<CommandRunner> runner;
    std::shared_ptr<AbortController> controller;
    std::shared_ptr<bool> noticeShown;  // one notice per load
};

PreviewAudio::PreviewAudio(OutputFactory makeOutput, Clock clock)
    : makeOutput_(makeOutput ? std::move(makeOutput) : OutputFactory(&makeDeviceOutput)),
      clock_(clock ? std::move(clock) : Clock(&steadySeconds)),
      mixer_(std::make_unique<Mixer>()),
      self_(std::make_shared<PreviewAudio*>(this)) {}

PreviewAudio::~PreviewAudio() {
    *self_ = nullptr;
    if (publishedEngine() == this) publishedEngine() = nullptr;
    for (auto& [key, controller] : inFlight_) controller->abort("preview audio closed");
    // The output's thread reads mixer_, so it has to stop before the members are destroyed.
    if (output_) output_->close();
}

void PreviewAudio::setStore(ProjectStorePtr store) {
    store_ = std::move(store);
}

void PreviewAudio::setProject(const std::string& id) {
    // Setting the same project again keeps its decoded audio and its playback state.
    if (id == projectId_) return;
    projectId_ = id;
    reset();
}

void PreviewAudio::load(const TimelinePtr& timeline) {
    schedule_ = buildSchedule(timeline);
    const std::shared_ptr<CommandRunner> runner = store_ ? previewRunner() : nullptr;
    std::set<std::string> used;
    for (ScheduledClip& clip : schedule_) {
        if (runner) {
            // A conformed file begins at the clip's own window, so base records which source
            // second its first frame stands for. Without a runner the whole source is decoded:
            // base is 0 and clips of the same source share one buffer.
            clip.base = std::max(0.0, clip.srcInSec);
            clip.key = windowKey(clip.source, clip.base, clip.srcOutSec);
        } else {
            clip.base = 0;
            clip.key = clip.source;
        }
        used.insert(clip.key);
    }
    // Each trim makes a new window: what this timeline no longer plays is let go.
    std::erase_if(buffers_, [&](const auto& entry) { return !used.contains(entry.first); });
    std::erase_if(inFlight_, [&](const auto& entry) {
        if (used.contains(entry.first)) return false;
        // Removing the entry matters as much as the abort: a decode that finishes anyway no longer
        // finds its key and drops its result.
        entry.second->abort("no longer scheduled");
        return true;
    });

    if (store_) {
        auto noticeShown = std::make_shared<bool>(false);
        for (const ScheduledClip& clip : schedule_) {
            // A failed decode leaves a null entry in buffers_, so it is not tried again while the
            // key stays scheduled.
            if (buffers_.contains(clip.key) || inFlight_.contains(clip.key)) continue;
            auto job = std::make_shared<Decode>();
            job->self = self_;
            job->key = clip.key;
            job->source = clip.source;
            job->srcIn = clip.srcInSec;
            job->srcOut = clip.srcOutSec;
            job->store = store_;
            job->runner = runner;
            job->controller = std::make_shared<AbortController>();
            job->noticeShown = noticeShown;
            // Registered before the coroutine starts, because decode() looks for this entry when
            // it finishes and discards its result if there is none.
            inFlight_[clip.key] = job->controller;
            fireAndForget(decode(std::move(job)));
        }
    }
    // An edit is heard: re-play once the new audio is in (at once when nothing decodes).
    if (playing_ && inFlight_.empty()) play(positionSec());
}

// Gets a readable file, decodes it on the pool and stores the result. With a runner the file is
// the cut window, otherwise the source itself if it is within the size budget. The job is held by
// value, so it survives every suspension.
QCoro::Task<void> PreviewAudio::decode(std::shared_ptr<Decode> job) {
    const AbortSignalPtr signal = job->controller->signal();
    std::optional<std::string> path;
    if (job->runner) {
        ConformDeps deps{job->store, job->runner};
        QCoro::Task<std::optional<std::string>> conform =
            conformWindow(std::move(deps), job->source, job->srcIn, job->srcOut, signal);
        path = co_await std::move(conform);
    } else {
        std::optional<ResolvedPath> resolved;
        // A source that fails to resolve is treated as one without audio; the job still ends
        // normally and leaves the in-flight list.
        try {
            resolved = co_await job->store->resolveDocumentRef(job->source, nullptr);
        } catch (const std::exception&) {
        }
        if (resolved) {
            const std::optional<std::uint64_t> size =
                co_await job->store->byteSize(resolved->str());
            const std::optional<double> bytes =
                size ? std::optional<double>(static_cast<double>(*size)) : std::nullopt;
            if (!overPreviewBudget(bytes)) {
                path = resolved->str();
            } else if (!*job->noticeShown) {
                *job->noticeShown = true;
                notifyProjectNotice(
                    tooLargeNotice(displayName(resolved->str(), job->source), *bytes));
            }
        }
    }
    PcmPtr pcm;
    if (path && !signal->aborted()) {
        const std::string file = *path;
        QCoro::Task<PcmPtr> work =
            runInPool([file, signal]() { return decodePcmFile(file, signal); });
        try {
            pcm = co_await std::move(work);
        } catch (const std::exception&) {
        }
    }
    // The engine may have been destroyed during any of the waits above, so it is looked up only
    // now, after the last one.
    PreviewAudio* engine = *job->self;
    if (engine == nullptr) co_return;
    // A reset or a load that dropped the key meanwhile discards the result.
    const auto found = engine->inFlight_.find(job->key);
    // Comparing the controller, not just the key, tells this job from a newer one for the same
    // key, started after the first was dropped.
    if (found == engine->inFlight_.end() || found->second != job->controller) co_return;
    engine->inFlight_.erase(found);
    // The buffer may be null, which marks the key as tried and silent; schedulePlayback() skips
    // such entries.
    engine->buffers_[job->key] = std::move(pcm);
    engine->decodeEnded();
}

void PreviewAudio::decodeEnded() {
    // Late audio joins in.
    if (inFlight_.empty() && playing_) play(positionSec());
}

void PreviewAudio::prime() {
    // One attempt is made, successful or not, until dispose() clears the flag.
    if (output_ || outputTried_) return;
    outputTried_ = true;
    output_ = makeOutput_();
    if (!output_ || !output_->open(*mixer_)) {
        output_.reset();
        qCInfo(engineLog) << "[audio] no audio output; the preview plays silent";
    }
}

// Starts or restarts playback at fromSec; seeking, edits and late audio all come through here. If
// the output gives a consumed count the mix is scheduled, otherwise the position runs on the clock
// and the mixer gets an idle plan.
void PreviewAudio::play(double fromSec) {
    playing_ = true;
    fromSec_ = fromSec;
    lastPosition_ = fromSec;
    const double now = clock_();
    onClock_ = false;
    const std::optional<std::int64_t> consumed =
        output_ ? output_->consumedFrames() : std::optional<std::int64_t>();
    if (!consumed) {
        if (!output_) qCDebug(engineLog) << "[audio] play: no ctx/master";
        onClock_ = true;
        clockFrom_ = fromSec;
        clockAt_ = now;
        publishIdle();
        return;
    }
    lastConsumed_ = *consumed;
    lastConsumedAt_ = now;
    // The start is set in mixer time, a short lead after what has already been rendered. With
    // 96000 frames rendered, that is 2 s plus the lead.
    startedAt_ = static_cast<double>(mixer_->framesRendered()) / MIX_RATE + PLAY_LEAD_SEC;
    schedulePlayback();
}

void PreviewAudio::pause() {
    // The position is read while playing_ is still true, since positionSec() returns the old
    // fromSec_ afterwards. It may also restart playback, so the idle plan is published last.
    if (playing_) fromSec_ = positionSec();
    playing_ = false;
    onClock_ = false;
    publishIdle();
}

void PreviewAudio::seek(double toSec) {
    if (playing_)
        play(toSec);
    else
        fromSec_ = toSec;
}

// Stops playback and forgets schedule, buffers and buses, but leaves the output open and the
// project id in place.
void PreviewAudio::reset() {
    playing_ = false;
    onClock_ = false;
    dropAudio();
    schedule_.clear();
    buses_.clear();
    publishIdle();
}

void PreviewAudio::dispose() {
    reset();
    if (output_) output_->close();
    output_.reset();
    outputTried_ = false;
    projectId_.clear();
}

void PreviewAudio::dropAudio() {
    for (auto& [key, controller] : inFlight_) controller->abort("preview audio reset");
    inFlight_.clear();
    buffers_.clear();
}

// Returns the track's bus, adding one on first use. Buses are only appended until reset(), so an
// index stays valid across plans and a track keeps its tap.
int PreviewAudio::busFor(const std::string& trackId) {
    for (std::size_t i = 0; i < buses_.size(); ++i)
        if (buses_[i].first == trackId) return static_cast<int>(i);
    buses_.emplace_back(trackId, std::make_shared<PeakTap>());
    return static_cast<int>(buses_.size() - 1);
}

void PreviewAudio::schedulePlayback() {
    MixPlan plan;
    for (const ScheduledClip& clip : schedule_) {
        const auto found = buffers_.find(clip.key);
        if (found == buffers_.end() || !found->second) continue;
        std::optional<Voice> voice =
            planVoice(clip, found->second, busFor(clip.trackId), fromSec_, startedAt_);
        if (voice) plan.voices.push_back(std::move(*voice));
    }
    // This comes after the loop because busFor() may add buses there. A tap list copied earlier
    // would lack them, and the mixer would skip their voices.
    for (const auto& bus : buses_) plan.busTaps.push_back(bus.second);
    mixer_->publish(std::move(plan));
}

void PreviewAudio::publishIdle() {
    MixPlan plan;
    // The taps stay in the plan without voices, so rendering feeds them silence and the meters
    // fall.
    for (const auto& bus : buses_) plan.busTaps.push_back(bus.second);
    mixer_->publish(std::move(plan));
}

// Fills the caller's object so that its track list can be reused between calls. On the clock the
// levels are zero, because no output is known to be playing.
void PreviewAudio::levels(AudioLevels& into) const {
    if (!playing_ || !output_ || onClock_) {
        into.master = {0, 0};
        into.tracks.clear();
        return;
    }
    into.master = mixer_->masterTap().peaks();
    into.tracks.resize(buses_.size());
    for (std::size_t i = 0; i < buses_.size(); ++i) {
        into.tracks[i].first = buses_[i].first;
        into.tracks[i].second = buses_[i].second->peaks();
    }
}

AudioLevels PreviewAudio::levels() const {
    AudioLevels out;
    levels(out);
    return out;
}

// Not a plain getter: it tracks the output's progress and can switch to the clock or call play()
// again, so the stall check depends on it being called regularly during playback.
double PreviewAudio::positionSec() {
    if (!playing_) return fromSec_;
    const double now = clock_();
    if (onClock_) {
        const double position = clockFrom_ + (now - clockAt_);
        const std::optional<std::int64_t> consumed =
            output_ ? output_->consumedFrames() : std::optional<std::int64_t>();
        // The output moves again: play on from where the clock got to.
        if (consumed && *consumed != lastConsumed_) play(position);
        return position;
    }
    // output_ is set here: play() leaves onClock_ false only after the output has given a count.
    const std::optional<std::int64_t> consumed = output_->consumedFrames();
    // An unchanged count alone is normal between two updates of the output; it counts as a stall
    // after OUTPUT_STALL_SEC.
    const bool stalled =
        consumed && *consumed == lastConsumed_ && now - lastConsumedAt_ >= OUTPUT_STALL_SEC;
    if (!consumed || stalled) {
        // Carry on from the last position shown, so the playhead does not jump.
        onClock_ = true;
        clockFrom_ = lastPosition_;
        clockAt_ = now;
        return lastPosition_;
    }
    if (*consumed != lastConsumed_) {
        lastConsumed_ = *consumed;
        lastConsumedAt_ = now;
    }
    // With fromSec_ 10 and startedAt_ 2.1, 96000 consumed frames (2.0 s) give 9.9, which is held
    // at 10 until the start is heard; 120000 frames (2.5 s) give 10.4.
    lastPosition_ =
        std::max(fromSec_, fromSec_ + static_cast<double>(*consumed) / MIX_RATE - startedAt_);
    return lastPosition_;
}

// Stores a plain pointer without taking ownership. The engine's destructor clears it, but only if
// it is still the published one.
void publishPreviewAudio(PreviewAudio* engine) {
    publishedEngine() = engine;
}

PreviewAudio* previewAudio() {
    return publishedEngine();
}

}  // namespace reelmint
