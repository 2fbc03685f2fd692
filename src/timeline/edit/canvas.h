// The canvas presets and the one resolver behind every door that sizes a video, and the
// rescale an fps change needs: every stored time is a frame at the canvas rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

struct AspectPreset {
    std::string_view key;
    int width;
    int height;
};

struct QualityPreset {
    std::string_view key;
    int shortEdge;
};

// Canonical sizes with a 1080-pixel short edge, in the order messages list them.
inline constexpr AspectPreset ASPECT[] = {
    {"16:9", 1920, 1080}, {"9:16", 1080, 1920},  {"1:1", 1080, 1080},
    {"4:3", 1440, 1080},  {"2.4:1", 2560, 1080}, {"9:14", 1080, 1680},
};
inline constexpr QualityPreset QUALITY_SHORT[] = {
    {"720p", 720}, {"1080p", 1080}, {"2K", 1440}, {"4K", 2160}};

inline constexpr int MIN_EDGE = 64;
inline constexpr int MAX_EDGE = 8192;
inline constexpr int MIN_FPS = 1;
inline constexpr int MAX_FPS = 120;

struct ResolvedCanvas {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::optional<std::string> note;
};

// A resolved canvas, or the message saying why the request cannot be used.
using CanvasResolution = std::variant<ResolvedCanvas, std::string>;

// Resolves `fps`, `width`, `height`, `aspect_ratio` and `quality`, flat in `args` or nested
// under `size` (nested wins). An omitted field keeps its value in `current`; explicit width
// and height win over a disagreeing preset, with a note.
CanvasResolution resolveCanvas(const Json& args, const Canvas& current);

// "<w>:<h>" reduced by the greatest common divisor (1920x1080 gives "16:9").
std::string aspectLabel(std::int64_t width, std::int64_t height);

// Rescales every frame value of the document by `factor` (new fps / old fps): clip spans
// rounded at their boundaries, source_in, the source_out of loop and stretch clips,
// keyframe times, fades and transition durations. A seconds document is left alone.
void rescaleFrames(TimelineDraft& draft, double factor);

}  // namespace reelmint
