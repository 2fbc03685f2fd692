// The main thread's preview client against a scripted worker on its own thread: which
// messages reach the worker and in what order, captures that are answered late or never,
// caption answers, sizes, and frames that the main thread cannot keep up with.
#include "preview/preview_client.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/async.h"
#include "preview/asset_dims.h"
#include "support/fake_preview_worker.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::FakePreviewWorker;
using test::spinUntil;
using UrlList = std::vector<std::optional<std::string>>;

// Drives a real preview client on the main thread against a scripted worker that records what it
// receives on a thread of its own. The fixture's start() plugs that worker into the client and
// waits for the init message, so the message lists the tests compare begin with "init". Answers
// cross threads, so tests wait with spinUntil or runUntilDone before they check anything. Loops
// that need a fresh pair replace the worker, call start(), and dispose and drop the client before
// the next round. Later tests leave the client aside and cover the shared asset sizes, the list of
// sources in a timeline, and quitting while captions draw.
TimelinePtr clientDoc(Json clips) {
    return test::doc(Json::array({test::track("v1", "video", std::move(clips))}));
}

Json mediaClip(const std::string& id, const std::string& ref, const std::string& kind) {
    return test::clip(id, 0, 30, {{"kind", kind}, {"media_ref", ref}});
}

// Names a message by its type so a whole exchange can be compared as a list of words. The last
// return takes whatever the four tests above it let through, so a message type added to the
// variant would read as "textBitmap" until it gets a branch here.
std::string kindOfMessage(const PreviewInbound& m) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PreviewInit>) return "init";
            if constexpr (std::is_same_v<T, PreviewRender>) return "render";
            if constexpr (std::is_same_v<T, PreviewSeek>) return "seek";
            if constexpr (std::is_same_v<T, PreviewCapture>) return "capture";
            return "textBitmap";
        },
        m);
}

std::vector<std::string> kindsOf(const std::vector<PreviewInbound>& messages) {
    std::vector<std::string> out;
    for (const PreviewInbound& m : messages) out.push_back(kindOfMessage(m));
    return out;
}

// A resolve pass that waits for the test to open its gate, then answers every source with
// "/files/<source>".
struct Gates {
    // One gate per pass, in the order the passes began. A Deferred's copies share one state, so
    // resolving the copy kept here wakes the pass that awaits its own.
    std::vector<Deferred<void>> gates;
    std::vector<std::vector<std::string>> asked;
};

// Both arguments are taken by value because the pass outlives the call that started it: while it
// waits at the gate, the coroutine holds its own copies. The gate is stored before the wait, so a
// test can find it as soon as render() returns.
QCoro::Task<UrlList> gatedPass(std::shared_ptr<Gates> gates, std::vector<std::string> sources) {
    Deferred<void> gate;
    gates->gates.push_back(gate);
    gates->asked.push_back(sources);
    co_await gate;
    UrlList out;
    for (const std::string& s : sources) out.emplace_back("/files/" + s);
    co_return out;
}

class PreviewClientTest : public ::testing::Test {
protected:
    // The factory comes from whatever worker the fixture holds now, so a test that wants a fresh
    // or specially scripted one must set it up before calling this. A createWorker passed in by
    // the caller is overwritten.
    void start(PreviewClientDeps deps = {}) {
        deps.createWorker = worker->factory();
        client = createPreviewClient(std::move(deps));
        ASSERT_TRUE(spinUntil([&] { return worker->received().size() == 1; }));
    }

    PreviewClientDeps gated() {
        PreviewClientDeps deps;
        // The lambda holds its own reference to the shared Gates, so the passes it starts record
        // into the same object the test reads.
        deps.resolve = [gates = gates](ProjectStorePtr, std::vector<std::string> sources) {
            return gatedPass(gates, std::move(sources));
        };
        return deps;
    }

    void TearDown() override {
        // Tests that loop have already disposed and reset their client, and a test may never have
        // started one, so null is normal here.
        if (client) client->dispose();
        client.reset();
    }

    ProjectStorePtr memoryStore() {
        return ProjectStoreAccess::create("/p", std::make_shared<test::MemoryFs>());
    }

    // Declared before the client, so it is destroyed after it.
    std::unique_ptr<FakePreviewWorker> worker = std::make_unique<FakePreviewWorker>();
    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    std::unique_ptr<PreviewClient> client;
};

TEST_F(PreviewClientTest, SameSnapshotSeeksAndANewOneRendersAfterInit) {
    start();
    const TimelinePtr a = clientDoc(Json::array({mediaClip("c1", "/m/a.mp4", "video")}));
    // The client goes by the identity of the snapshot, not by its content: b must be rendered
    // again even though its clips are those of a.
    const TimelinePtr b = a->with("name", "edited");  // same content, new snapshot
    // A null timeline sends nothing. A message for it would show up as an extra entry between
    // "init" and "render" below.
    client->render(nullptr, 9);
    client->render(a, 1);
    // The same snapshot at another time needs only a seek.
    client->render(a, 2);
    client->render(b, 3);
    ASSERT_TRUE(spinUntil([&] { return worker->received().size() == 4; }));
    EXPECT_EQ(kindsOf(worker->received()),
              (std::vector<std::string>{"init", "render", "seek", "render"}));
    const auto renders = worker->receivedOf<PreviewRender>();
    EXPECT_EQ(renders[0].timeline, a);  // the snapshot itself, not a copy
    EXPECT_EQ(renders[1].timeline, b);
    EXPECT_TRUE(renders[0].urls.empty());  // no store: nothing resolves
    EXPECT_EQ(worker->time(), 3);
}

TEST_F(PreviewClientTest, OnlyTheNewestOfTwoSlowResolvesIsSent) {
    // Both finishing orders matter. With the older first, its answer arrives while the newer is
    // still open; with the newer first, the older answer comes after the right render has gone
    // out. Neither may send a.
    for (const bool olderFinishesFirst : {true, false}) {
        SCOPED_TRACE(olderFinishesFirst ? "older first" : "newer first");
        worker = std::make_unique<FakePreviewWorker>();
        // The Gates object is shared by both rounds, so the old entries go first; otherwise index
        // 0 and 1 would still mean the passes of the first round.
        gates->gates.clear();
        start(gated());
        client->setStore(memoryStore());
        const TimelinePtr a = clientDoc(Json::array({mediaClip("c1", "a.mp4", "video")}));
        const TimelinePtr b = clientDoc(Json::array({mediaClip("c1", "b.mp4", "video")}));
        client->render(a, 1);
        client->render(b, 2);
        // Checked without waiting: both passes must have reached their gates by the time render()
        // returns.
        ASSERT_EQ(gates->gates.size(), 2u);
        gates->gates[olderFinishesFirst ? 0 : 1].resolve();
        gates->gates[olderFinishesFirst ? 1 : 0].resolve();
        ASSERT_TRUE(spinUntil([&] { return worker->receivedOf<PreviewRender>().size() == 1; }));
        // The condition is never true, so this simply waits out 50 ms, giving a wrongly sent
        // second render the time to arrive before the count is checked again.
        spinUntil([] { return false; }, 50ms);
        const auto renders = worker->receivedOf<PreviewRender>();
        ASSERT_EQ(renders.size(), 1u);
        EXPECT_EQ(renders[0].timeline, b);
        EXPECT_EQ(renders[0].urls, (std::map<std::string, std::string>{{"b.mp4", "/files/b.mp4"}}));
        client->dispose();
        client.reset();
    }
}

TEST_F(PreviewClientTest, ARenderStillResolvingCarriesTheLatestTime) {
    start(gated());
    client->setStore(memoryStore());
    const TimelinePtr a = clientDoc(Json::array({mediaClip("c1", "a.mp4", "video")}));
    client->render(a, 1);
    // The snapshot is unchanged, so this goes out as a seek, ahead of the render that still waits
    // for its urls.
    client->render(a, 2);  // paused: the user's last move, with no seek after it
    ASSERT_TRUE(spinUntil([&] { return worker->receivedOf<PreviewSeek>().size() == 1; }));
    gates->gates.at(0).resolve();
    ASSERT_TRUE(spinUntil([&] { return worker->receivedOf<PreviewRender>().size() == 1; }));
    EXPECT_EQ(kindsOf(worker->received()), (std::vector<std::string>{"init", "seek", "render"}));
    // The render arrives after the seek to 2. If it carried the 1 it was asked with, the worker
    // would jump back and nothing would correct it.
    EXPECT_EQ(worker->receivedOf<PreviewRender>()[0].time, 2);
    EXPECT_EQ(worker->time(), 2);
}

TEST_F(PreviewClientTest, CapturesSettleWithBytesOrNullNeverHang) {
    struct Case {
        const char* name;
        std::function<std::optional<PreviewCaptured>(const PreviewCapture&)> reply;
        std::chrono::milliseconds delay;
        std::optional<QByteArray> expected;
    };
    // The length is given because the bytes are data, not text: two marker bytes and four letters
    // make 6.
    const QByteArray jpeg("\xff\xd8jpeg", 6);
    const std::vector<Case> cases{
        {"answered",
         [&](const PreviewCapture& c) {
             return PreviewCaptured{c.requestId, jpeg, {}};
         },
         0ms, jpeg},
        {"error",
         [](const PreviewCapture& c) {
             return PreviewCaptured{c.requestId, {}, "Error: nothing to render yet"};
         },
         0ms, std::nullopt},
        {"no bytes",
         [](const PreviewCapture& c) {
             return PreviewCaptured{c.requestId, {}, {}};
         },
         0ms, std::nullopt},
        {"never", nullptr, 0ms, std::nullopt},
        {"after the timeout",
         [&](const PreviewCapture& c) {
             return PreviewCaptured{c.requestId, jpeg, {}};
         },
         400ms, std::nullopt},
    };
    // Each round has its own worker and client, so request numbers start at 1 again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker = std::make_unique<FakePreviewWorker>();
        worker->answerCaptures(c.reply);
        worker->delayCaptureAnswers(c.delay);
        PreviewClientDeps deps;
        // Short enough to keep the test quick and well below the 400 ms of the late case, whose
        // answer comes about 300 ms after the client has given up.
        deps.captureTimeout = 100ms;
        start(std::move(deps));
        EXPECT_EQ(test::runUntilDone(client->capture(720)), c.expected);
        const auto asked = worker->receivedOf<PreviewCapture>();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].requestId, 1);
        EXPECT_EQ(asked[0].maxEdge, 720);
        // A late answer to the first request settles nothing of the next one.
        worker->delayCaptureAnswers(0ms);
        // The answer echoes the number of the request it is given. The client pairs answers with
        // requests by that number, which is what keeps late bytes for request 1 away from request
        // 2.
        worker->answerCaptures([&](const PreviewCapture& r) {
            return PreviewCaptured{r.requestId, QByteArray("second"), {}};
        });
        EXPECT_EQ(test::runUntilDone(client->capture()), QByteArray("second"));
        // Without an argument no edge limit is sent, rather than a default number.
        EXPECT_FALSE(worker->receivedOf<PreviewCapture>()[1].maxEdge);
        client->dispose();
        client.reset();
    }
}

TEST_F(PreviewClientTest, DisposeSettlesAPendingCaptureAtOnceAndEndsTheWorkerOnItsThread) {
    PreviewClientDeps deps;
    // With an hour to wait, a result within the one second allowed below can only come from
    // dispose().
    deps.captureTimeout = std::chrono::hours(1);
    std::vector<std::string> errors;
    deps.onError = [&](std::string m) { errors.push_back(m); };
    start(std::move(deps));
    auto pending = std::make_shared<test::Pending<std::optional<QByteArray>>>();
    auto collecting = test::collect(client->capture(), pending);
    // The request must have reached the worker before dispose(), or the test would not cover a
    // capture that is truly under way.
    ASSERT_TRUE(spinUntil([&] { return worker->receivedOf<PreviewCapture>().size() == 1; }));
    // Sent before dispose(), but the main thread has not spun since, so the callback must stay
    // silent for it. The empty error list below checks this.
    worker->send(PreviewError{"too late"});
    client->dispose();
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }, 1000ms));
    EXPECT_EQ(*pending->result, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return worker->endedOnItsThread(); }));
    EXPECT_TRUE(errors.empty());
    // Nothing reaches the worker once disposed.
    client->render(clientDoc(Json::array()), 1);
    // A disposed client must answer by itself: no worker is left to reply, and the timeout is
    // still an hour.
    EXPECT_EQ(test::runUntilDone(client->capture()), std::nullopt);
    EXPECT_EQ(kindsOf(worker->received()), (std::vector<std::string>{"init", "capture"}));
}

TEST_F(PreviewClientTest, WorkerMessagesReachTheirCallbacks) {
    std::vector<std::string> errors;
    std::vector<bool> stalls;
    PreviewClientDeps deps;
    deps.onError = [&](std::string m) { errors.push_back(m); };
    deps.onStalled = [&](bool s) { stalls.push_back(s); };
    // Set before start(), because the worker meets its init message there.
    worker->failInit("WebGL2 is not available in this environment");
    start(std::move(deps));
    worker->send(PreviewStalled{true});
    worker->send(PreviewStalled{false});
    // Sizes go into a store shared by the whole process, not into the client, so the file name is
    // one no other test here uses.
    worker->send(PreviewDims{"client-test.mp4", 1920, 1080});
    // The last message sent arrives last.
    ASSERT_TRUE(spinUntil([&] { return assetDims("client-test.mp4").has_value(); }));
    EXPECT_EQ(errors, (std::vector<std::string>{"WebGL2 is not available in this environment"}));
    EXPECT_EQ(stalls, (std::vector<bool>{true, false}));
    ASSERT_TRUE(assetDims("client-test.mp4"));
    EXPECT_EQ(assetDims("client-test.mp4")->w, 1920);
}

TEST_F(PreviewClientTest, WithoutAGivenWorkerTheRealOneStarts) {
    // Here (no OpenGL on the offscreen platform) it says it cannot draw.
    std::vector<std::string> errors;
    PreviewClientDeps deps;
    deps.onError = [&](std::string message) { errors.push_back(std::move(message)); };
    // This local client hides the fixture's member, which stays null. TearDown therefore does
    // nothing for it and the test disposes it itself.
    auto client = createPreviewClient(std::move(deps));
    ASSERT_TRUE(spinUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, (std::vector<std::string>{"WebGL2 is not available in this environment"}));
    client->dispose();
}

TEST_F(PreviewClientTest, CaptionsAreAnsweredWithABitmapOrWithout) {
    struct Case {
        const char* name;
        // Null leaves the choice to the client, which then draws with its own rasteriser.
        std::function<std::optional<QImage>(const TextLayer&)> rasterize;
        bool bitmap;
    };
    const std::vector<Case> cases{
        {"drawn",
         [](const TextLayer& l) {
             return std::optional<QImage>(
                 QImage(int(l.box.w), int(l.box.h), QImage::Format_RGBA8888));
         },
         true},
        {"no image", [](const TextLayer&) { return std::optional<QImage>(); }, false},
        {"null image", [](const TextLayer&) { return std::optional<QImage>(QImage()); }, false},
        {"throws",
         [](const TextLayer&) -> std::optional<QImage> { throw std::runtime_error("no font"); },
         false},
        {"the default rasteriser", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker = std::make_unique<FakePreviewWorker>();
        PreviewClientDeps deps;
        deps.rasterize = c.rasterize;
        int fontWaits = 0;
        // Counts the waits and finishes a little later, so the answer has to come through a real
        // suspension rather than straight away.
        deps.fontsReady = [&]() -> QCoro::Task<void> {
            ++fontWaits;
            return sleepFor(1ms);
        };
        start(std::move(deps));
        TextLayer layer;
        layer.text = "Hello";
        // Only the width and height shape the bitmap: 300 by 80 is expected back, whatever the
        // box's position of 10, 20.
        layer.box = Rect{10, 20, 300, 80};
        worker->send(PreviewNeedText{"text:Hello", layer});
        // Every case must be answered, including the one that throws. A failed caption comes back
        // under its key with no bitmap instead of leaving the worker without a reply.
        ASSERT_TRUE(spinUntil([&] { return worker->receivedOf<PreviewTextBitmap>().size() == 1; }));
        const PreviewTextBitmap answer = worker->receivedOf<PreviewTextBitmap>()[0];
        EXPECT_EQ(answer.key, "text:Hello");
        EXPECT_EQ(answer.bitmap.has_value(), c.bitmap);
        if (answer.bitmap) {
            EXPECT_EQ(answer.bitmap->size(), QSize(300, 80));
        }
        EXPECT_EQ(fontWaits, 1);
        client->dispose();
        client.reset();
    }
}

TEST_F(PreviewClientTest, ABlockedMainThreadHoldsOneFrameNotAQueue) {
    int repaints = 0;
    PreviewClientDeps deps;
    deps.onRendered = [&](double) { ++repaints; };
    start(std::move(deps));
    // One frame is 1080 x 1920 x 4 = 8,294,400 bytes, so a queue of all 60 would hold nearly 500
    // MB.
    worker->drawFrames(60, 5ms, QSize(1080, 1920));  // about 8 MB each
    // The main thread does nothing for a second, and on until every frame was drawn.
    const auto start = std::chrono::steady_clock::now();
    // Sleeps without running the event loop, so nothing is delivered meanwhile. The wait lasts at
    // least one second and goes on up to 60 for a slow machine to finish drawing.
    while (std::chrono::steady_clock::now() - start < 1s ||
           (worker->framesDrawn() < 60 && std::chrono::steady_clock::now() - start < 60s))
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(worker->framesDrawn(), 60);
    EXPECT_EQ(worker->framesAlive(), 1);
    // Two at the peak: the frame held for the main thread and the one just drawn that replaces it.
    EXPECT_LE(worker->mostFramesAlive(), 2);
    EXPECT_TRUE(client->frames().holdsFrame());
    // Pictures are dropped but notices are not: once the main thread spins again it hears of all
    // 60 frames.
    ASSERT_TRUE(spinUntil([&] { return repaints == 60; }));
    // Taking a frame empties the holder, so the second take finds nothing and the last frame is
    // freed.
    EXPECT_TRUE(client->frames().take().has_value());
    EXPECT_FALSE(client->frames().take().has_value());
    EXPECT_EQ(worker->framesAlive(), 0);
}

TEST(PreviewAssetDims, OnlyANewPositiveSizeCountsAsAChange) {
    int heard = 0;
    const Subscription sub = subscribeAssetDims([&] { ++heard; });
    struct Case {
        AssetDims dims;
        bool change;
    };
    // The order matters, since each row is compared with the size the earlier rows left. The
    // second row repeats the first and is no change; the last swaps the sides and is one. NaN
    // compares false with every number, so it has to fail the test for being positive.
    const std::vector<Case> cases{
        {{1920, 1080}, true}, {{1920, 1080}, false},      {{0, 1080}, false},
        {{1920, -1}, false},  {{std::nan(""), 5}, false}, {{1080, 1920}, true},
    };
    for (const Case& c : cases) {
        const auto version = assetDimsVersion();
        const int before = heard;
        setAssetDims("dims-test.mov", c.dims);
        EXPECT_EQ(assetDimsVersion() != version, c.change) << c.dims.w << "x" << c.dims.h;
        EXPECT_EQ(heard - before, c.change ? 1 : 0);
    }
    // The rejected sizes in between left nothing behind; the last accepted one stands.
    EXPECT_EQ(assetDims("dims-test.mov")->w, 1080);
    EXPECT_FALSE(assetDims("never-decoded.mov"));
}

TEST(PreviewTimelineSources, DistinctPicturesInDocumentOrder) {
    const TimelinePtr t = test::doc(Json::array({
        test::track("v1", "video",
                    Json::array({mediaClip("a", "b.mp4", "video"), mediaClip("b", "a.png", "image"),
                                 mediaClip("c", "b.mp4", "video"),
                                 test::clip("d", 0, 1, {{"kind", "video"}, {"media_ref", 7}}),
                                 mediaClip("e", "", "video"),
                                 test::clip("f", 0, 1, {{"media_ref", "legacy.webm"}}),
                                 mediaClip("g", "anim.lottie", "lottie")})),
        test::track("a1", "audio", Json::array({mediaClip("h", "song.mp3", "audio")})),
        test::track("t1", "text", Json::array({test::clip("i", 0, 1, {{"kind", "text"}})})),
        test::track("v2", "video", Json::array({mediaClip("j", "libid123", "video")})),
    }));
    // b.mp4 is named twice but listed once, at its first place. A reference that is a number or
    // empty is skipped, as are lottie, audio and text clips, while a clip with no kind still
    // counts. A library id is passed on as it is written.
    EXPECT_EQ(timelineSources(t),
              (std::vector<std::string>{"b.mp4", "a.png", "legacy.webm", "libid123"}));
    EXPECT_TRUE(timelineSources(nullptr).empty());
}

TEST_F(PreviewClientTest, SoundAndTextOnlyRenderWithNoUrls) {
    start();
    // With a store set but no pictures to look up, the render must still be sent and not wait for
    // a resolve.
    client->setStore(memoryStore());
    client->render(
        test::doc(Json::array({
            test::track("a1", "audio", Json::array({mediaClip("h", "song.mp3", "audio")})),
            test::track("t1", "text", Json::array({test::clip("i", 0, 1, {{"kind", "text"}})})),
        })),
        0);
    ASSERT_TRUE(spinUntil([&] { return worker->receivedOf<PreviewRender>().size() == 1; }));
    EXPECT_TRUE(worker->receivedOf<PreviewRender>()[0].urls.empty());
}

// The editor quitting while the preview draws captions on its pool: the application object
// goes only once that work has ended, so the fonts and the window system are still there for
// it and the quit is clean. Each run is a program of its own, quit moments after asking.
TEST(PreviewClientQuit, QuittingWhileCaptionsDrawEndsCleanly) {
    // Where the quit falls within the drawing varies from run to run, so a single run could pass
    // by luck.
    for (int run = 0; run < 3; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Answers the quit left undelivered hold their coroutines: not what is tested here.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(test::binaryDir() + "/tests/preview/preview_caption_exit_child");
        // False if the child never started or still runs after 60 seconds, so a quit that hangs
        // fails here.
        ASSERT_TRUE(child.waitForFinished(60000)) << run;
        // Checked apart from the exit code, which means nothing after a crash.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << run;
        EXPECT_EQ(child.exitCode(), 0) << run;
    }
}

}  // namespace
}  // namespace reelmint
