// What a deliverable export asks of the render beyond the timeline: output size, quality,
// frame rate, branding, encoder preset and an early stop. Applied once at the end of the
// composite, so a preset never moves a clip or resizes a caption.
#pragma once

#include <optional>
#include <string>

namespace reelmint {

// The two brand asset files, absolute paths.
struct Branding {
    std::string watermark;
    std::string endcard;
};

struct ExportOptions {
    // "source", "2160p", "1440p", "1080p", "720p" or "480p": the target short side.
    std::optional<std::string> resolution;
    std::optional<std::string> quality;  // "high", "medium" or "low"
    std::optional<double> fps;
    std::optional<Branding> branding;
    std::optional<std::string> preset;  // libx264 -preset
    std::optional<double> maxDurationSec;
};

struct OutputSize {
    int w = 0;
    int h = 0;
    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// The delivered size for a canvas, or none (no scale step): no resolution or "source", an
// unknown one, a canvas side not above 0, a canvas whose short side is already at most the
// target (never upscaled), or a result equal to the canvas.
std::optional<OutputSize> outputSize(double canvasW, double canvasH,
                                     const std::optional<std::string>& resolution);

// libx264's CRF for a quality: 18, 23, 28; none for anything else (encoder default).
std::optional<int> crfFor(const std::optional<std::string>& quality);

// A requested rate rounded, when finite and then within 1..120; otherwise the render rate.
int outputFps(int renderFps, std::optional<double> requested);

}  // namespace reelmint
