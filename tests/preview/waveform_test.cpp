// Waveform numbers: the buckets' spans, the mirrored outline, the streamed peaks of a WAV the
// test writes against the peaks of the same samples in memory, and the bounded cache.
#include "preview/waveform.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/wav_file.h"

namespace reelmint {
namespace {

// Each bucket's first and one-past-last sample, read back through distinct rising and
// falling samples (a bucket's peak is then its last, respectively its first, sample).
std::vector<std::pair<int, int>> spansOf(int samples, int buckets) {
    std::vector<float> rising(static_cast<std::size_t>(samples));
    std::vector<float> falling(static_cast<std::size_t>(samples));
    for (int j = 0; j < samples; ++j) {
        rising[std::size_t(j)] = float(j + 1) / float(samples);
        falling[std::size_t(j)] = float(samples - j) / float(samples);
    }
    const Peaks ends = computePeaks(rising, buckets);
    const Peaks starts = computePeaks(falling, buckets);
    std::vector<std::pair<int, int>> spans;
    for (int i = 0; i < buckets; ++i)
        spans.emplace_back(samples - int(std::lround(starts[std::size_t(i)] * float(samples))),
                           int(std::lround(ends[std::size_t(i)] * float(samples))));
    return spans;
}

TEST(Waveform, BucketsSpanTheChannelAndNoneIsEmpty) {
    // 1,000 samples into 400 buckets: 2 or 3 each, back to back over the whole channel.
    const auto wide = spansOf(1000, 400);
    ASSERT_EQ(wide.size(), 400u);
    EXPECT_EQ(wide.front().first, 0);
    EXPECT_EQ(wide.back().second, 1000);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const int length = wide[i].second - wide[i].first;
        EXPECT_TRUE(length == 2 || length == 3) << "bucket " << i << " spans " << length;
        if (i > 0) {
            EXPECT_EQ(wide[i].first, wide[i - 1].second);
        }
    }
    // 100 samples into 400 buckets: one sample each, every sample feeding four buckets.
    const auto narrow = spansOf(100, 400);
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        EXPECT_EQ(narrow[i].second - narrow[i].first, 1) << "bucket " << i;
        EXPECT_EQ(narrow[i].first, int(i / 4));
    }

    EXPECT_EQ(computePeaks({}, 400), Peaks(400, 0.0f));
    EXPECT_EQ(computePeaks(std::vector<float>{0.2f, -1.5f, 0.1f}, 3), (Peaks{0.2f, 1, 0.1f}));
    EXPECT_EQ(computePeaks(std::vector<float>{0.5f}, 0.7).size(), 1u) << "at least one bucket";
}

TEST(Waveform, PeaksToPathMirrorsTheOutline) {
    EXPECT_EQ(peaksToPath(std::vector<float>{0.5f, 1.0f}, 100), "M0 25L1 0L1 100L0 75Z");
    EXPECT_EQ(peaksToPath(std::vector<float>{0.3f, 2.0f, -1.0f}, 10),
              "M0 3.5L1 0L2 5L2 5L1 10L0 6.5Z");
    EXPECT_EQ(peaksToPath({}), "");
}

// A sine on the first channel and a louder square on the second, which must not count.
std::vector<std::int16_t> sineFrames(int frames) {
    std::vector<std::int16_t> samples;
    for (int j = 0; j < frames; ++j) {
        samples.push_back(static_cast<std::int16_t>(
            std::lround(30000 * std::sin(2 * std::numbers::pi * 440 * j / 48000.0) *
                        (0.2 + 0.8 * j / frames))));
        samples.push_back(j % 2 ? 32767 : -32768);
    }
    if (samples.size() > 200) samples[200] = -32768;  // the most negative sample reads as 1
    return samples;
}

TEST(Waveform, StreamedPeaksOfAWavEqualThePeaksOfItsSamples) {
    QTemporaryDir temp;
    struct Case {
        int frames;
        double buckets;
        std::size_t block;
    };
    for (const Case& c : std::vector<Case>{{48001 * 2 + 7, 400, 1},
                                           {48001 * 2 + 7, 400, 997},
                                           {48001 * 2 + 7, 400, 16384},
                                           {48001 * 2 + 7, 400, 1u << 22},
                                           {101, 400, 10},
                                           {3, 400, 2}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, blocks of " + std::to_string(c.block));
        const std::vector<std::int16_t> samples = sineFrames(c.frames);
        const std::string path = temp.filePath("sine.wav").toStdString();
        test::writeWav(path, samples, 48000, 2);
        std::vector<float> first;
        for (std::size_t j = 0; j < samples.size(); j += 2) first.push_back(samples[j] / 32768.0f);
        const std::optional<Peaks> streamed = wavPeaks(path, c.buckets, c.block);
        ASSERT_TRUE(streamed);
        EXPECT_EQ(*streamed, computePeaks(first, c.buckets));
    }

    // Not a 16-bit PCM WAV: nothing.
    const std::string eight = temp.filePath("eight.wav").toStdString();
    test::writeWav(eight, std::vector<std::int16_t>(100, 1000), 48000, 1);
    QFile file(QString::fromStdString(eight));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(34);
    file.write("\x08\x00", 2);  // bits per sample
    file.close();
    EXPECT_EQ(wavPeaks(eight), std::nullopt);
    EXPECT_EQ(wavPeaks(temp.filePath("none.wav").toStdString()), std::nullopt);
    // A data chunk claiming more than the file holds reads what is there.
    const std::string cut = temp.filePath("cut.wav").toStdString();
    test::writeWav(cut, std::vector<std::int16_t>(1000, 16384), 48000, 1);
    QFile cutFile(QString::fromStdString(cut));
    ASSERT_TRUE(cutFile.open(QIODevice::ReadWrite));
    cutFile.resize(44 + 600);
    cutFile.close();
    const std::optional<Peaks> partial = wavPeaks(cut, 3);
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, Peaks(3, 0.5f));
}

TEST(Waveform, TheCacheKeepsTheMostRecentlyUsedWindows) {
    const std::string key = peakKey("/p/demo", "library/a.wav", 1.5, 4);
    EXPECT_EQ(key, std::string("/p/demo\0library/a.wav\0001.5\0004", 27));

    PeakCache cache;
    const auto peaks = [](float v) { return std::make_shared<const Peaks>(Peaks{v}); };
    for (std::size_t i = 0; i < WAVEFORM_CACHE_WINDOWS; ++i)
        cache.put("w" + std::to_string(i), peaks(float(i)));
    EXPECT_EQ(cache.size(), 2048u);
    ASSERT_NE(cache.get("w0"), nullptr);  // w0 is now the most recent; w1 the oldest
    cache.put("new", peaks(1));
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_FALSE(cache.contains("w1"));
    EXPECT_TRUE(cache.contains("w0"));
    EXPECT_TRUE(cache.contains("w2"));
    EXPECT_EQ(cache.get("w2")->front(), 2.0f);
    cache.put("w0", peaks(9));  // a window measured again replaces its peaks
    EXPECT_EQ(cache.get("w0")->front(), 9.0f);
    EXPECT_EQ(cache.size(), 2048u);
}

}  // namespace
}  // namespace reelmint
