// Frames as the user reads them. Frames are authoritative everywhere; a timecode is only
// derived for display and for the model's reading.
#pragma once

#include <cstdint>
#include <string>

namespace reelmint {

// `x` rounded to a whole frame (halves up). NaN reads as 0 and magnitudes stop at
// MAX_FRAME, so a value from anywhere converts to an integer safely.
std::int64_t wholeFrame(double x);

// Non-drop "HH:MM:SS:FF" of max(0, round(frame)) at round(fps) frames per second (at least
// 1; 29.97 counts at 30). Hours grow past two digits when needed.
std::string formatTimecode(double frame, double fps);

}  // namespace reelmint
