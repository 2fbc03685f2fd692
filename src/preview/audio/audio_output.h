// Where the mixer's audio goes: the sound device, pulled on a thread of its own, or a
// stand-in. The engine's clock follows what the output has consumed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "preview/audio/mixer.h"

namespace reelmint {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Starts pulling from `mixer` (which outlives the output). False when there is no
    // output to open; the output may still fail later.
    virtual bool open(Mixer& mixer) = 0;
    // Stops pulling; the mixer is not touched after it returns.
    virtual void close() = 0;
    // Frames the output has consumed since open; nothing once it has failed.
    virtual std::optional<std::int64_t> consumedFrames() const = 0;
};

// The default sound device through QAudioSink, which runs from open to close on its own
// thread (the sink pulls on its owner's event loop) and plays silence while nothing is
// scheduled. Null when the system has no output device.
std::unique_ptr<AudioOutput> makeDeviceOutput();

}  // namespace reelmint
