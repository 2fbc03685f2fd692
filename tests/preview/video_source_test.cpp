// Video sources against ffmpeg's own decoding of the same files, driven from an owner
// thread with an event loop as the preview worker drives them.
#include "preview/video_source.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "preview/owner_thread.h"
#include "preview/preview_media.h"
#include "preview/source_session.h"

namespace reelmint {
namespace {

using test::h264Clip;
using test::OwnerThread;
using test::ReferenceFrames;
using test::referenceFrames;
using test::samePixels;
using test::testMedia;

using Source = test::SourceSession;

// Start of frame k in whole microseconds, rounded to nearest so that rates that don't divide
// evenly still land on one value: at 30 fps frame 1 is 33333, frame 2 is 66667 and frame 90
// exactly 3000000.
std::int64_t frameTs(int k, double fps) {
    return std::llround(k * 1e6 / fps);
}

// The whole clip is read in order first, then at random from the same source, so the second pass
// starts from whatever state the first left behind. The reference must hold 250 or 300 frames, or
// the comparisons by index would mean nothing.
TEST(VideoSourceFrames, FrameAtMatchesFfmpegForEveryFrame) {
    for (const std::string fps : {"25", "30"}) {
        SCOPED_TRACE(fps + " fps");
        const std::string clip = h264Clip(fps);
        const ReferenceFrames ref = referenceFrames(clip, test::CLIP_DIMS);
        ASSERT_EQ(ref.count(), 10 * std::stoi(fps));
        OwnerThread owner;
        Source source(owner, clip);
        source.ready();
        EXPECT_EQ(source.on([](VideoSource& s) { return s.dims(); }), test::CLIP_DIMS);
        EXPECT_NEAR(source.on([](VideoSource& s) { return s.duration(); }), 10.0, 1e-9);

        const double rate = std::stod(fps);
        // Counted rather than expected one by one, so a broken decode reports a single number
        // instead of up to 300 failures.
        int mismatches = 0;
        for (int k = 0; k < ref.count(); ++k)
            if (!samePixels(source.frameAt(k / rate), ref, k)) ++mismatches;
        EXPECT_EQ(mismatches, 0) << "in order";

        // Random access: every request seeks on its own.
        std::mt19937 random(71);
        // Both ends of the range are inclusive, hence count() - 1. The generator's seed is fixed,
        // so a failing pick comes up again on the next run.
        std::uniform_int_distribution<int> pick(0, ref.count() - 1);
        for (int n = 0; n < 40; ++n) {
            const int k = pick(random);
            EXPECT_TRUE(samePixels(source.frameAt(k / rate), ref, k));
        }
    }
}

// Quarter turns swap the sides: 1920x1080 turned by 90 must report 1080x1920, while 180 keeps
// 128x72. The reference is read at the shown size, so a source that ignored the rotation would
// fail on its dimensions as well as its pixels.
TEST(VideoSourceFrames, TurnedRecordingsShowUprightAsFfmpegTurnsThem) {
    const struct {
        const char* rotate;
        const char* size;
        FrameDims shown;
    } cases[] = {
        {"90", "1920x1080", {1080, 1920}},
        {"180", "128x72", {128, 72}},
        {"270", "128x72", {72, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("rotate=") + c.rotate);
        // The display matrix is written when the stream is copied, not while encoding.
        const std::string clip =
            testMedia().make("turned.mp4", {"-i", h264Clip("10", c.size, "0.3"), "-c", "copy",
                                            "-metadata:s:v:0", std::string("rotate=") + c.rotate});
        const ReferenceFrames ref = referenceFrames(clip, c.shown, {"-frames:v", "1"});
        OwnerThread owner;
        Source source(owner, clip);
        source.ready();
        EXPECT_EQ(source.on([](VideoSource& s) { return s.dims(); }), c.shown);
        // Pumped rather than requested: a first 1080-line frame under a sanitizer on a busy
        // machine can take longer than a request waits.
        EXPECT_TRUE(samePixels(source.pumpUntil(0, 0), ref, 0));
    }
}

TEST(VideoSourceFrames, OtherPreviewCodecsMatchFfmpeg) {
    const std::vector<std::string> picture = {
        "-f", "lavfi", "-i", "testsrc2=s=128x72:r=10:d=2", "-pix_fmt", "yuv420p"};
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } cases[] = {
        {"hevc.mp4",
         {"-c:v", "libx265", "-x265-params", "log-level=none:keyint=10", "-tag:v", "hvc1"}},
        {"vp9.mp4", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "10"}},
        {"av1.mp4", {"-c:v", "libaom-av1", "-cpu-used", "8", "-usage", "realtime", "-g", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ffmpeg applies options to the file that follows them, so the input in `picture` has to
        // come before the codec options, which belong to the output.
        std::vector<std::string> args = picture;
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        const std::string clip = testMedia().make(c.name, args);
        const ReferenceFrames ref = referenceFrames(clip, test::CLIP_DIMS);
        ASSERT_EQ(ref.count(), 20);
        OwnerThread owner;
        Source source(owner, clip);
        source.ready();
        // Key frames are at most 10 frames apart, so 0 to 7 moves forward, 13 and 19 lie in the
        // later half, and 3 goes back behind everything decoded so far.
        for (int k : {0, 7, 13, 19, 3}) EXPECT_TRUE(samePixels(source.frameAt(k / 10.0), ref, k));
    }
}

// A 10 s clip at 30 fps with key frames every 2 s, ffmpeg's frames of it, and an owner
// thread.
class ThirtyFps : public ::testing::Test {
protected:
    std::unique_ptr<Source> readySource() {
        auto source = std::make_unique<Source>(owner, clip);
        source->ready();
        return source;
    }

    // Declared before `ref`, whose initialiser reads it: members are initialised in declaration
    // order.
    const std::string clip = h264Clip("30");
    const ReferenceFrames ref = referenceFrames(clip, test::CLIP_DIMS);
    OwnerThread owner;
};

TEST_F(ThirtyFps, EdgesOfTheSourceMapToItsFirstAndLastFrames) {
    Source source(owner, clip);
    // Before ready() there is no frame to offer, and asking gives null.
    EXPECT_EQ(source.on([](VideoSource& s) { return s.nearestFrame(0); }), nullptr);
    source.ready();
    // Times outside the clip are clamped: -1 s gives frame 0 and 1000 s gives frame 299.
    EXPECT_TRUE(samePixels(source.frameAt(-1), ref, 0));
    EXPECT_TRUE(samePixels(source.frameAt(1000), ref, ref.count() - 1));
    // 5 s is frame 150, and half a frame later it is still the one on show: a time maps to the
    // frame that covers it, not to the next.
    EXPECT_TRUE(samePixels(source.frameAt(5.0 + 0.5 / 30), ref, 150));  // between frames
}

// Both requests are made before the first await, so the second arrives while the first is still
// pending. The older is awaited first, which means the task finishes only if an abandoned request
// settles too.
QCoro::Task<VideoFramePtr> twoRequests(VideoSource* source,
                                       std::shared_ptr<std::optional<VideoFramePtr>> first) {
    auto older = source->frameAt(3.0);
    auto newer = source->frameAt(6.0);
    VideoFramePtr a = co_await std::move(older);
    first->emplace(a);
    VideoFramePtr b = co_await std::move(newer);
    co_return b;
}

TEST_F(ThirtyFps, ANewerRequestAbandonsTheOlder) {
    auto source = readySource();
    auto first = std::make_shared<std::optional<VideoFramePtr>>();
    VideoFramePtr second = owner.await([&] { return twoRequests(source->get(), first); });
    ASSERT_TRUE(first->has_value());
    // The outer optional tells that the older request settled, the pointer inside it what it
    // settled with: null, since the newer one took over.
    EXPECT_EQ(**first, nullptr);
    EXPECT_TRUE(samePixels(second, ref, 180));
}

TEST_F(ThirtyFps, ScrubbingBackAfterPlayingShowsTheFrameThere) {
    auto playing = readySource();
    Source& source = *playing;
    int missing = 0;
    for (int k = 0; k <= 180; ++k)
        if (!samePixels(source.pumpUntil(k / 30.0, frameTs(k, 30)), ref, k)) ++missing;
    EXPECT_EQ(missing, 0);
    // Playing 181 frames in order, across several key frames, needs one decoder start.
    EXPECT_EQ(source.on([](VideoSource& s) { return s.decoderStarts(); }), 1);
    // Frame 90 is 3 s behind the last one played, too far back to be still held, so reaching it
    // costs a second start.
    EXPECT_TRUE(samePixels(source.pumpUntil(3.0, frameTs(90, 30)), ref, 90));
    EXPECT_EQ(source.on([](VideoSource& s) { return s.decoderStarts(); }), 2);
    EXPECT_LE(source.maxHeld(), BUFFER_CAP);
    // Playing through the end shows the last frames too (the decoder is drained there).
    for (int k = 290; k < 300; ++k)
        EXPECT_TRUE(samePixels(source.pumpUntil(k / 30.0, frameTs(k, 30)), ref, k));
}

// Key frames fall every 60 frames, at 0, 60, 120, 180 and 240. From 15, frame 45 is in the same
// group and decoding just runs on; 75 and 225 lie beyond a key frame and cost one restart however
// many groups are skipped. Frame 195 shares a group with 225, but decoding can't run backwards, so
// it restarts as well.
TEST_F(ThirtyFps, JumpsRestartOnlyWhenTheyMust) {
    const struct {
        const char* name;
        int from, to;  // frames
        int restarts;
    } cases[] = {
        {"forward within the group", 15, 45, 0},
        {"into the next group", 15, 75, 1},
        {"past the next key frame", 15, 225, 1},
        {"back within the group", 225, 195, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerThread owner;
        Source source(owner, clip);
        source.ready();
        ASSERT_TRUE(samePixels(source.pumpUntil(c.from / 30.0, frameTs(c.from, 30)), ref, c.from));
        // Read after the first frame is shown, because getting there already started a decoder;
        // only the difference belongs to the jump.
        const int before = source.on([](VideoSource& s) { return s.decoderStarts(); });
        EXPECT_TRUE(samePixels(source.pumpUntil(c.to / 30.0, frameTs(c.to, 30)), ref, c.to));
        EXPECT_EQ(source.on([](VideoSource& s) { return s.decoderStarts(); }) - before, c.restarts);
    }
}

// Descriptors this process holds open on `path`.
int descriptorsOn(const std::string& path) {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target);
            // readlink adds no terminator, so the string is built from the returned length.
            // Entries that are not links, such as "." and "..", give -1 and are skipped.
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) ++count;
        }
        closedir(dir);
    }
    return count;
}

TEST_F(ThirtyFps, IdleSourcesHoldNoDescriptorOrFrames) {
    std::vector<std::unique_ptr<Source>> sources;
    for (int i = 0; i < 200; ++i) sources.push_back(std::make_unique<Source>(owner, clip));
    for (auto& s : sources) s->ready();
    EXPECT_EQ(descriptorsOn(clip), 0) << "ready sources keep no descriptor";

    // Three play, then go idle.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(samePixels(sources[i]->pumpUntil(1.0, frameTs(30, 30)), ref, 30));
    EXPECT_EQ(descriptorsOn(clip), 3);
    for (int i = 0; i < 3; ++i) sources[i]->on([](VideoSource& s) { s.idle(); });
    // The chains let go on the decode pool.
    EXPECT_TRUE(owner.pollUntil([&] { return descriptorsOn(clip) == 0; }));
    EXPECT_EQ(sources[0]->on([](VideoSource& s) { return s.heldFrames(); }), 0);
    // Null although this very frame was shown before: going idle dropped it.
    EXPECT_EQ(sources[0]->on([](VideoSource& s) { return s.nearestFrame(1.0); }), nullptr);

    // An idle source plays again from where it is asked.
    EXPECT_TRUE(samePixels(sources[0]->pumpUntil(1.0, frameTs(30, 30)), ref, 30));
    // One start for the first playing and one after idling, as the decoder was let go in between.
    EXPECT_EQ(sources[0]->on([](VideoSource& s) { return s.decoderStarts(); }), 2);
}

// The source is closed while its request is still pending; the await returns only because closing
// settles that request, with null.
QCoro::Task<VideoFramePtr> requestThenClose(VideoSource* source) {
    auto pending = source->frameAt(9.0);
    source->close();
    VideoFramePtr frame = co_await std::move(pending);
    co_return frame;
}

TEST_F(ThirtyFps, ClosingSettlesTheRequestAndEndsTheSource) {
    auto source = readySource();
    EXPECT_EQ(owner.await([&] { return requestThenClose(source->get()); }), nullptr);
    // A closed source answers later requests with null at once and no longer reports dimensions.
    EXPECT_EQ(source->frameAt(1.0), nullptr);
    EXPECT_EQ(source->on([](VideoSource& s) { return s.dims(); }), std::nullopt);
}

}  // namespace
}  // namespace reelmint
