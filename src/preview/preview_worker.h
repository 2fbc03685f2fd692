// The preview worker's logic: it owns the compositor and its OpenGL context, one decoder per
// visible video layer, the still and caption textures and the known pixel sizes, and runs
// the composite loop every 16 ms on its own thread. It only opens the files the main thread
// resolved for it and never reaches the project.
//
// Video textures are keyed by source; a second layer of one source visible at the same time
// (a dissolve within one recording) gets its own decoder and texture under the source, a
// NUL and its instance number. Caption textures are keyed by their text key; one not drawn
// for 2 s is released, and all of them together stay under TEXT_TEXTURE_BUDGET (the least
// recently drawn go first, never one drawn in the current tick).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "preview/preview_protocol.h"

namespace reelmint {

class VideoSource;

inline constexpr std::size_t TEXT_TEXTURE_BUDGET = 128u * 1024 * 1024;
inline constexpr std::chrono::milliseconds TEXT_TEXTURE_IDLE{2000};
inline constexpr std::chrono::milliseconds PREVIEW_TICK{16};

// Every member may be left empty.
struct PreviewWorkerDeps {
    // Opens a video source at an absolute path (default: a VideoSource of it).
    std::function<std::shared_ptr<VideoSource>(const std::string& url)> openVideo;
    // The clock text textures age by (default: the steady clock).
    std::function<std::chrono::steady_clock::time_point()> now;
    // False leaves ticking to the owner (tick()) instead of the 16 ms timer.
    bool runLoop = true;
};

class PreviewWorker : public PreviewWorkerBody {
public:
    // Made on the worker's thread, which it then belongs to.
    explicit PreviewWorker(PreviewPortPtr port, PreviewWorkerDeps deps = {});
    ~PreviewWorker() override;
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    void receive(PreviewInbound message) override;

    // One turn of the loop: pump the decoders, ask for missing captions and draw when
    // anything changed. Never throws.
    void tick();

    // Bytes of the caption textures held now, and the most ever held at once.
    std::size_t textTextureBytes() const;
    std::size_t peakTextTextureBytes() const;
    // Video sources held now (one per source, and one per further instance shown at once).
    std::size_t videoSources() const;
    // Whether the 16 ms loop runs.
    bool looping() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Builds PreviewWorker on the worker's thread.
PreviewWorkerFactory previewWorkerFactory(PreviewWorkerDeps deps = {});

}  // namespace reelmint
