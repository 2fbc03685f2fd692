// The bounds a video source works within.
#pragma once

#include <cstdint>

namespace reelmint {

// Most decoded frames a source holds at once.
inline constexpr int BUFFER_CAP = 8;
// Samples fed past the target by frameAt: the decoder's held-back frames (reordering and
// frame threads) stay within it, so the target always comes out.
inline constexpr int PUMP_MARGIN = 12;
// Samples kept decoded ahead of the one on screen while playing.
inline constexpr int LOOKAHEAD = 4;
// The most bytes one read of the file asks for.
inline constexpr std::int64_t INDEX_CHUNK = 1024 * 1024;
// Bytes read while looking for the index before giving up.
inline constexpr std::int64_t INDEX_BUDGET = 64 * 1024 * 1024;

}  // namespace reelmint
