// ffmpeg's machine-readable progress stream (-progress pipe:1) as progress records, and the
// fraction, time left and its text that the export shows. Pure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

struct RenderProgress {
    double frame = 0;   // output frames written
    double fps = 0;     // encoding rate; 0 when not reported
    double outMs = 0;   // milliseconds of output written
    double speed = 0;   // multiple of real time; 0 is unknown
    bool done = false;  // the final block
    friend bool operator==(const RenderProgress&, const RenderProgress&) = default;
};

struct ProgressBlocks {
    std::vector<RenderProgress> records;
    std::string rest;  // the text after the last complete block
};

// The complete blocks of `text` (each ended by a "progress" line) and what follows them.
ProgressBlocks parseProgressBlocks(std::string_view text);

// A feeder of stream chunks that hands each complete block to `onRecord`, in order. A rest
// above 64,000 characters keeps only its last 8,000, so a producer without line breaks
// cannot grow it without bound.
std::function<void(const std::string& chunk)> createProgressReader(
    std::function<void(const RenderProgress&)> onRecord);

// "H:MM:SS" with optional fractional seconds, in milliseconds; 0 for anything else.
double hhmmssToMs(std::string_view text);

// outMs / totalMs capped at 1; 0 unless both are above 0.
double progressFraction(double outMs, double totalMs);

// Seconds left at `speed`; none unless the total and the speed are above 0.
std::optional<double> etaSeconds(double outMs, double totalMs, double speed);

// "45s", "2m 05s"; "" for none, a value that is not finite, or a negative one.
std::string formatEta(std::optional<double> seconds);

}  // namespace reelmint
