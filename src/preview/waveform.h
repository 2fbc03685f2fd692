// The numbers behind a clip's waveform: peaks of a channel in a fixed number of buckets, the
// mirrored outline of those peaks, the peaks of a 16-bit PCM WAV read in blocks (so a long
// window never sits in memory whole), and the application's cache of the windows measured.
// Pure apart from the file read; the cache is main-thread only.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace reelmint {

// Peak buckets per window.
inline constexpr int BUCKETS = 400;
// Windows the cache keeps (each trim is a new window): about 3.3 MB of peaks.
inline constexpr std::size_t WAVEFORM_CACHE_WINDOWS = 2048;

using Peaks = std::vector<float>;
using PeaksPtr = std::shared_ptr<const Peaks>;

// max(1, floor(buckets)) buckets, all 0 for an empty channel. With per = length / n, bucket i
// covers [floor(i per), max(start + 1, floor((i + 1) per))) capped at the length, and holds
// its largest absolute sample capped at 1: fewer samples than buckets feed several buckets
// each, so none is empty.
Peaks computePeaks(std::span<const float> channel, double buckets = BUCKETS);

// The closed outline mirrored about the middle of a `peaks.size()` by `height` box: "M0 <mid -
// a0>", "L<i> <mid - ai>" along the top, back along the bottom, "Z"; numbers in their shortest
// form. Empty for no peaks.
std::string peaksToPath(std::span<const float> peaks, double height = 100);

// computePeaks of the first channel of a 16-bit PCM WAV (samples / 32768), read `blockFrames`
// frames at a time keeping only the running maxima of the buckets. The frame count comes from
// the data chunk (never past the file's end). Nothing for a file that is not such a WAV or
// cannot be read.
std::optional<Peaks> wavPeaks(const std::string& path, double buckets = BUCKETS,
                              std::size_t blockFrames = 16384);

// The cache key of a window: the project folder, the source, the in and out seconds, joined by
// NUL characters.
std::string peakKey(const std::string& projectDir, const std::string& source, double inSec,
                    double outSec);

// The most recently used windows' peaks; an evicted window is measured again when shown.
class PeakCache {
public:
    explicit PeakCache(std::size_t capacity = WAVEFORM_CACHE_WINDOWS) : capacity_(capacity) {}
    // The window's peaks (now the most recently used), or null.
    PeaksPtr get(const std::string& key);
    void put(const std::string& key, PeaksPtr peaks);
    bool contains(const std::string& key) const { return index_.contains(key); }
    std::size_t size() const { return index_.size(); }
    void clear();

private:
    using Entry = std::pair<std::string, PeaksPtr>;
    std::size_t capacity_;
    std::list<Entry> order_;  // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The application's cache.
PeakCache& peakCache();

}  // namespace reelmint
