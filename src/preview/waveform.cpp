/*
 * Turns samples into bucket peaks, peaks into a closed outline, and keeps measured windows in a
 * least-recently-used cache. Samples in memory and a WAV read in blocks go through the same bucket
 * arithmetic, so equal lengths split the same way. The WAV reader walks the chunk headers first
 * and then reads frames straight on from the data header, so nothing may move the stream between
 * the two steps. The cache pairs a recency list with an index of iterators into it, and both must
 * change together.
 */
#include "preview/waveform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "lib/numbers.h"

namespace reelmint {

namespace {

struct BucketSpan {
    std::size_t start;
    std::size_t end;
};

// The samples bucket i of n covers in a channel of `length`.
BucketSpan bucketSpan(std::size_t i, std::size_t n, std::size_t length) {
    // Needs n and length above zero. With 10 samples in 4 buckets, per is 2.5 and the spans are
    // [0,2), [2,5), [5,7) and [7,10). With 3 samples in 6 buckets, per is 0.5 and buckets 0 and 1
    // both cover [0,1), because the end is at least start + 1.
    const double per = double(length) / double(n);
    const auto start = static_cast<std::size_t>(std::floor(double(i) * per));
    const auto next = static_cast<std::size_t>(std::floor(double(i + 1) * per));
    return {start, std::min(length, std::max(start + 1, next))};
}

std::size_t bucketCount(double buckets) {
    // NaN and both infinities give one bucket, 12.9 gives 12, and zero or less is raised to 1. The
    // upper cap applies before the cast, which would be undefined for a double too large for
    // size_t.
    const double n = std::isfinite(buckets) ? std::floor(buckets) : 1;
    return static_cast<std::size_t>(std::max(1.0, std::min(n, 1e7)));
}

// A float's shortest decimal as a double, so 0.3f prints as 0.3 rather than as the binary
// value's long tail.
double decimalOf(float value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double out = value;
    std::from_chars(text, written.ptr, out);
    return out;
}

std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift, so a high top byte cannot land in the sign bit of an
    // int. The bytes 10 27 00 00 in hex give 10000.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

Peaks computePeaks(std::span<const float> channel, double buckets) {
    const std::size_t n = bucketCount(buckets);
    Peaks peaks(n, 0.0f);
    if (channel.empty()) return peaks;
    for (std::size_t i = 0; i < n; ++i) {
        const BucketSpan span = bucketSpan(i, n, channel.size());
        // Starting at 0 with the running peak as the first argument of std::max means a NaN sample
        // compares false and is passed over.
        float peak = 0;
        for (std::size_t j = span.start; j < span.end; ++j)
            peak = std::max(peak, std::abs(channel[j]));
        peaks[i] = std::min(peak, 1.0f);
    }
    return peaks;
}

std::string peaksToPath(std::span<const float> peaks, double height) {
    if (peaks.empty()) return {};
    const double mid = height / 2;
    const auto amplitude = [&](std::size_t i) {
        return std::clamp(decimalOf(peaks[i]), 0.0, 1.0) * mid;
    };
    // Peaks {0.5, 1} at height 100 give mid 50 and the path "M0 25L1 0L1 100L0 75Z".
    std::string path = "M0 " + formatNumber(mid - amplitude(0));
    for (std::size_t i = 1; i < peaks.size(); ++i)
        path += "L" + formatNumber(double(i)) + " " + formatNumber(mid - amplitude(i));
    // The test comes before the decrement, so the unsigned index ends after 0 instead of wrapping
    // round.
    for (std::size_t i = peaks.size(); i-- > 0;)
        path += "L" + formatNumber(double(i)) + " " + formatNumber(mid + amplitude(i));
    return path + "Z";
}

std::optional<Peaks> wavPeaks(const std::string& path, double buckets, std::size_t blockFrames) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
    in.seekg(0);
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), 12) ||
        std::string_view(reinterpret_cast<char*>(riff), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<char*>(riff + 8), 4) != "WAVE")
        return std::nullopt;

    int channels = 0;
    int bits = 0;
    int blockAlign = 0;
    bool pcm = false;
    std::uint64_t dataBytes = 0;
    bool haveData = false;
    std::uint64_t at = 12;
    while (!haveData && at + 8 <= fileSize) {
        unsigned char head[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head), 8)) return std::nullopt;
        const std::string_view id(reinterpret_cast<char*>(head), 4);
        // Held in 64 bits so that adding a chunk size near the 32-bit limit to the offset does not
        // wrap.
        const std::uint64_t size = le32(head + 4);
        if (id == "fmt ") {
            unsigned char fmt[40] = {};
            const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(size, 40));
            if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), want)) return std::nullopt;
            const std::uint16_t format = le16(fmt);
            channels = le16(fmt + 2);
            blockAlign = le16(fmt + 12);
            bits = le16(fmt + 14);
            // Plain PCM, or the extensible form whose sub-format is PCM.
            pcm = format == 1 || (format == 0xFFFE && size >= 26 && le16(fmt + 24) == 1);
        } else if (id == "data") {
            // The loop condition keeps at + 8 within the file, so the subtraction cannot go below
            // zero. A header claiming 1000 bytes with 600 left in the file yields 600.
            dataBytes = std::min(size, fileSize - (at + 8));
            haveData = true;
        }
        // Chunks are padded to an even length: one of 5 bytes moves the offset by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // The walk stops at the data chunk, so a format chunk placed after it is not seen and the file
    // is refused. The last test also keeps blockAlign at 2 or more, which the division below
    // relies on.
    if (!haveData || !pcm || bits != 16 || channels < 1 || blockAlign < 2 * channels)
        return std::nullopt;

    const std::size_t n = bucketCount(buckets);
    Peaks peaks(n, 0.0f);
    // A partial frame at the end is dropped: 4098 bytes in 4-byte frames make 1024 frames.
    const std::size_t frames = dataBytes / std::uint64_t(blockAlign);
    if (frames == 0) return peaks;
    // Running maxima of |sample| in 16-bit units (32768 for the most negative sample).
    std::vector<std::int32_t> maxima(n, 0);
    const std::size_t block = std::max<std::size_t>(1, blockFrames);
    std::vector<unsigned char> bytes(block * std::size_t(blockAlign));
    std::vector<std::int32_t> levels(block);
    std::size_t first = 0;  // the first bucket that ends after the block's start
    for (std::size_t b0 = 0; b0 < frames; b0 += block) {
        const std::size_t count = std::min(block, frames - b0);
        if (!in.read(reinterpret_cast<char*>(bytes.data()),
                     static_cast<std::streamsize>(count * std::size_t(blockAlign))))
            return std::nullopt;
        for (std::size_t k = 0; k < count; ++k) {
            const auto sample =
                static_cast<std::int16_t>(le16(&bytes[k * std::size_t(blockAlign)]));
            // Widened before taking the absolute value, since 32768 does not fit in 16 bits.
            levels[k] = std::abs(std::int32_t(sample));
        }
        const std::size_t b1 = b0 + count;
        while (first < n && bucketSpan(first, n, frames).end <= b0) ++first;
        // A bucket may straddle blocks, so its maximum resumes from the last one. With 10 frames,
        // 4 buckets and blocks of 4, bucket 1 covers [2,5): the first block supplies frames 2 and
        // 3, the second frame 4.
        for (std::size_t i = first; i < n; ++i) {
            const BucketSpan span = bucketSpan(i, n, frames);
            if (span.start >= b1) break;
            std::int32_t peak = maxima[i];
            for (std::size_t j = std::max(span.start, b0); j < std::min(span.end, b1); ++j)
                peak = std::max(peak, levels[j - b0]);
            maxima[i] = peak;
        }
    }
    for (std::size_t i = 0; i < n; ++i) peaks[i] = std::min(float(maxima[i]) / 32768.0f, 1.0f);
    return peaks;
}

std::string peakKey(const std::string& projectDir, const std::string& source, double inSec,
                    double outSec) {
    std::string key = projectDir;
    // Appended as a character, because the literal "\0" would add nothing. A path cannot contain
    // NUL, so two different folder and source pairs cannot run together into one key.
    key += '\0';
    key += source;
    key += '\0';
    key += formatNumber(inSec);
    key += '\0';
    key += formatNumber(outSec);
    return key;
}

PeaksPtr PeakCache::get(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    // Splicing moves the list node without invalidating iterators, so the index entry stays
    // correct.
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
}

void PeakCache::put(const std::string& key, PeaksPtr peaks) {
    if (const auto found = index_.find(key); found != index_.end()) {
        found->second->second = std::move(peaks);
        order_.splice(order_.begin(), order_, found->second);
        return;
    }
    order_.emplace_front(key, std::move(peaks));
    index_.emplace(key, order_.begin());
    while (index_.size() > capacity_) {
        // The index entry goes first because its key is read from the list node about to be
        // removed.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

void PeakCache::clear() {
    index_.clear();
    order_.clear();
}

PeakCache& peakCache() {
    static PeakCache cache;
    return cache;
}

}  // namespace reelmint
