// A video source made, used and ended on an owner thread, for tests on the main thread.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "preview/owner_thread.h"
#include "preview/video_source.h"

namespace reelmint::test {

class SourceSession {
public:
    SourceSession(OwnerThread& owner, std::string path) : owner_(owner) {
        source_ = owner_.run([&] { return std::make_unique<VideoSource>(path); });
    }
    ~SourceSession() {
        owner_.run([&] { source_.reset(); });
    }
    SourceSession(const SourceSession&) = delete;
    SourceSession& operator=(const SourceSession&) = delete;

    // Waits for the index; throws VideoSourceError when there is none.
    void ready() {
        owner_.await([this] { return source_->whenReady(); });
    }
    VideoFramePtr frameAt(double seconds) {
        return owner_.await([this, seconds] { return source_->frameAt(seconds); });
    }
    // Pumps at `seconds` until the frame with timestamp `ts` is on hand; null when it does
    // not come.
    VideoFramePtr pumpUntil(double seconds, std::int64_t ts) {
        auto found = owner_.pollUntil([&]() -> std::optional<VideoFramePtr> {
            source_->pump(seconds);
            maxHeld_ = std::max(maxHeld_, source_->heldFrames());
            VideoFramePtr frame = source_->nearestFrame(seconds);
            if (frame && frame->timestampUs() == ts) return frame;
            return std::nullopt;
        });
        return found ? *found : nullptr;
    }
    // Runs `fn` with the source on the owner thread.
    template <class F>
    auto on(F fn) {
        return owner_.run([&] { return fn(*source_); });
    }
    // For coroutines that run on the owner thread.
    VideoSource* get() const { return source_.get(); }
    int maxHeld() const { return maxHeld_; }

private:
    OwnerThread& owner_;
    std::unique_ptr<VideoSource> source_;
    int maxHeld_ = 0;
};

}  // namespace reelmint::test
