// One loop on the main thread steps every meter on screen: it reads the published engine's
// levels once per frame and steps every subscribed channel with the same dt. The loop runs
// only while a channel is subscribed.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/subscription.h"
#include "preview/audio/preview_audio.h"
#include "preview/meter/meter.h"

namespace reelmint {

using MeterCallback = std::function<void(const StereoMeter&)>;

// Milliseconds between frames: a display's refresh.
inline constexpr int METER_FRAME_MS = 16;

class MeterPump {
public:
    // Fills the levels of one frame; the published engine's (all zero without one) unless
    // given.
    using LevelsSource = std::function<void(AudioLevels&)>;

    explicit MeterPump(LevelsSource levels = nullptr);
    MeterPump(const MeterPump&) = delete;
    MeterPump& operator=(const MeterPump&) = delete;

    // Watches one channel (a track id or MASTER); starts the loop when it is idle. Ending
    // the subscription forgets a channel left without subscribers and stops the loop when no
    // channel is left.
    [[nodiscard]] Subscription subscribe(std::string key, MeterCallback callback);
    void clearClipIndicators();

    // One frame at `nowSec` (any monotonic seconds): the first frame after the loop starts
    // has dt 0, so an idle gap never counts.
    void frame(double nowSec);

    bool running() const { return timer_.isActive(); }
    // The dt of the latest frame.
    double lastDt() const { return lastDt_; }
    std::size_t channelCount() const { return channels_.size(); }
    // The stored state of a channel, if it is subscribed.
    std::optional<StereoMeter> stateOf(std::string_view key) const;

private:
    struct Subscriber {
        std::uint64_t id;
        MeterCallback callback;
        bool live = true;
    };
    struct Channel {
        std::string key;
        StereoMeter state;
        std::vector<Subscriber> subscribers;
        std::size_t trackHint = 0;  // where the track was found last frame
    };
    void unsubscribe(const std::string& key, std::uint64_t id);
    void compact();

    LevelsSource levels_;
    AudioLevels read_;
    std::vector<Channel> channels_;
    std::uint64_t nextId_ = 1;
    std::optional<double> lastFrame_;
    double lastDt_ = 0;
    bool inFrame_ = false;
    bool removed_ = false;
    QTimer timer_;
    QElapsedTimer clock_;
};

// The main thread's one pump.
MeterPump& meterPump();
[[nodiscard]] Subscription subscribeMeter(std::string key, MeterCallback callback);
void clearClipIndicators();

}  // namespace reelmint
