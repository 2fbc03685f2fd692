// Decoding a file to the mixer's PCM (48 kHz, stereo, signed 16-bit) in process, through the
// preview's own file input: no libav protocol opens anything. Blocking; run it on a pool.
#pragma once

#include <string>

#include "lib/abort.h"
#include "preview/audio/mixer.h"

namespace reelmint {

// The first audio stream of the file at `path`, resampled and mixed to stereo; null when
// there is none, it cannot be read, or `signal` aborted meanwhile.
PcmPtr decodePcmFile(const std::string& path, const AbortSignalPtr& signal = nullptr);

}  // namespace reelmint
