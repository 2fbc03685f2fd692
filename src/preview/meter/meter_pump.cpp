/*
 * Drives the meters from one timer that runs only while someone is subscribed. On each tick
 * frame() fetches the current levels into read_, steps the state of each channel with stepMeter
 * and passes it to that channel's live subscribers. Subscribers to the same key share one channel
 * and so one state. Callbacks may subscribe or unsubscribe during a frame, so removal only marks
 * an entry, and compact() erases it once the loop is over.
 */
#include "preview/meter/meter_pump.h"

#include <algorithm>

namespace reelmint {

namespace {

void readPublished(AudioLevels& into) {
    if (const PreviewAudio* engine = previewAudio()) {
        engine->levels(into);
        return;
    }
    // `into` is reused from frame to frame, so without an engine the old levels must be wiped or
    // the meters would never fall.
    into.master = {0, 0};
    into.tracks.clear();
}

}  // namespace

MeterPump::MeterPump(LevelsSource levels)
    : levels_(levels ? std::move(levels) : LevelsSource(&readPublished)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(METER_FRAME_MS);
    QObject::connect(&timer_, &QTimer::timeout,
                     [this]() { frame(static_cast<double>(clock_.nsecsElapsed()) / 1e9); });
    clock_.start();
}

Subscription MeterPump::subscribe(std::string key, MeterCallback callback) {
    const std::uint64_t id = nextId_++;
    auto channel = std::find_if(channels_.begin(), channels_.end(),
                                [&](const Channel& c) { return c.key == key; });
    if (channel == channels_.end()) {
        channels_.push_back(Channel{key, StereoMeter{}, {}, 0});
        channel = channels_.end() - 1;
    }
    channel->subscribers.push_back(Subscriber{id, std::move(callback), true});
    if (!timer_.isActive()) {
        // The first frame after a start then has a dt of 0, so the idle time before it does not
        // count as decay.
        lastFrame_.reset();
        timer_.start();
    }
    // The closure holds `this`, so the pump must still exist when the subscription ends.
    return Subscription([this, key = std::move(key), id]() { unsubscribe(key, id); });
}

void MeterPump::unsubscribe(const std::string& key, std::uint64_t id) {
    for (Channel& channel : channels_) {
        if (channel.key != key) continue;
        for (Subscriber& s : channel.subscribers)
            if (s.id == id) s.live = false;
    }
    removed_ = true;
    // A callback may end a subscription in the middle of a frame; the lists change after it.
    if (!inFrame_) compact();
}

void MeterPump::compact() {
    if (!removed_) return;
    removed_ = false;
    for (Channel& channel : channels_)
        std::erase_if(channel.subscribers, [](const Subscriber& s) { return !s.live; });
    // Dropping an empty channel drops its state too: a later subscriber to that key starts at the
    // floor, with no clip shown.
    std::erase_if(channels_, [](const Channel& c) { return c.subscribers.empty(); });
    if (channels_.empty()) timer_.stop();
}

void MeterPump::clearClipIndicators() {
    for (Channel& channel : channels_) {
        // Subscribers are not called here; they see the change on the next frame, unless a new
        // peak has set the latch again.
        channel.state.left.clipped = false;
        channel.state.right.clipped = false;
    }
}

void MeterPump::frame(double nowSec) {
    const double dt = lastFrame_ ? nowSec - *lastFrame_ : 0;
    lastFrame_ = nowSec;
    lastDt_ = dt;
    levels_(read_);
    inFrame_ = true;
    // Fixed before the loop, so a channel added by a callback waits for the next frame. A
    // subscriber added to the channel being served is still called in this one.
    const std::size_t count = channels_.size();
    for (std::size_t c = 0; c < count; ++c) {
        Channel& channel = channels_[c];
        std::array<float, 2> pair{0, 0};
        if (channel.key == MASTER) {
            pair = read_.master;
        } else {
            const auto& tracks = read_.tracks;
            // The hint is the index where the key was last found. It is checked against the key
            // before use, as tracks may have moved; a miss falls back to the search. A track that
            // is absent keeps the pair at 0, and its meter falls.
            if (channel.trackHint < tracks.size() &&
                tracks[channel.trackHint].first == channel.key) {
                pair = tracks[channel.trackHint].second;
            } else {
                for (std::size_t t = 0; t < tracks.size(); ++t)
                    if (tracks[t].first == channel.key) {
                        channel.trackHint = t;
                        pair = tracks[t].second;
                        break;
                    }
            }
        }
        channel.state.left = stepMeter(channel.state.left, pair[0], dt);
        channel.state.right = stepMeter(channel.state.right, pair[1], dt);
        // By index: a callback may subscribe and grow the list.
        for (std::size_t s = 0; s < channels_[c].subscribers.size(); ++s) {
            const Subscriber& subscriber = channels_[c].subscribers[s];
            if (subscriber.live) subscriber.callback(channels_[c].state);
        }
    }
    inFrame_ = false;
    compact();
}

std::optional<StereoMeter> MeterPump::stateOf(std::string_view key) const {
    for (const Channel& channel : channels_)
        if (channel.key == key) return channel.state;
    return std::nullopt;
}

MeterPump& meterPump() {
    // Built on the first call and shared by the free functions below.
    static MeterPump pump;
    return pump;
}

Subscription subscribeMeter(std::string key, MeterCallback callback) {
    return meterPump().subscribe(std::move(key), std::move(callback));
}

void clearClipIndicators() {
    meterPump().clearClipIndicators();
}

}  // namespace reelmint
