// The preview worker on the software rasteriser of a virtual display, driven the way the
// client drives it: messages in, messages and frames out. Ticks are stepped by the test on
// the worker's own thread, so nothing depends on the 16 ms timer.
#include "preview/preview_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QOffscreenSurface>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/async.h"
#include "owner_thread.h"
#include "preview/preview_client.h"
#include "preview/preview_renderer.h"
#include "preview/video_source.h"
#include "preview_media.h"
#include "support/log_capture.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::clip;
using test::doc;
using test::track;

// The colour is part of the file name, so stills of different colours do not share a file.
std::string still(const std::string& colour) {
    return test::testMedia().make(
        "worker-" + colour + ".png",
        {"-f", "lavfi", "-i", "color=c=" + colour + ":s=64x64", "-frames:v", "1"});
}

// `ref` is both the clip's id and its media reference, so a single name ties the clip to its entry
// in the render's urls.
Json picture(const std::string& ref, double in = 0, double out = 300) {
    return clip(ref, in, out, {{"kind", "image"}, {"media_ref", ref}});
}

// Id and reference are separate here, so two clips can show the same source, and `sourceIn` lets
// them show different parts of it.
Json movie(const std::string& id, const std::string& ref, double in = 0, double out = 300,
           double sourceIn = 0) {
    return clip(id, in, out, {{"kind", "video"}, {"media_ref", ref}, {"source_in", sourceIn}});
}

// `extra` is laid over the clip key by key, so it can add fields and also replace those already
// set.
Json caption(const std::string& id, Json extra, double in = 0, double out = 300) {
    Json c = clip(id, in, out, {{"kind", "text"}});
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

// The colour name of a pixel, or "other".
std::string colourAt(const QImage& frame, int x, int y) {
    const QColor c = frame.pixelColor(x, y);
    // Being up to 39 off in each channel still counts, which leaves room for losses in video and
    // JPEG coding. The four named colours differ by 255 in at least one channel, so no pixel can
    // match two.
    const auto near = [&](int r, int g, int b) {
        return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 &&
               std::abs(c.blue() - b) < 40;
    };
    if (near(255, 0, 0)) return "red";
    if (near(0, 0, 255)) return "blue";
    if (near(0, 255, 0)) return "green";
    if (near(0, 0, 0)) return "black";
    return "other";
}

std::string centreOf(const QImage& frame) {
    return colourAt(frame, frame.width() / 2, frame.height() / 2);
}

// A worker on its own thread with a port whose messages the test reads, ticked by hand.
class Harness {
public:
    Harness() {
        // Made and destroyed on the test's thread, not the worker's: Qt only promises that
        // offscreen surfaces work across platforms when the GUI thread creates and destroys them.
        surface_ = std::make_unique<QOffscreenSurface>();
        surface_->setFormat(previewSurfaceFormat());
        surface_->create();
        // Messages reach `out_` through the test thread's events, which is why `send` and `tick`
        // process events before a test looks at the result.
        port_ = std::make_shared<PreviewPort>(
            &context_, [this](PreviewOutbound message) { out_.push_back(std::move(message)); });
        PreviewWorkerDeps deps;
        // With the worker's own loop off, a frame can only come from a call to `tick`, so tests
        // can count frames exactly.
        deps.runLoop = false;
        deps.now = [this] { return clock; };
        // Opens a real video source but counts it first, so a test can tell a decoder that was
        // kept from one that was opened again.
        deps.openVideo = [this](const std::string& url) {
            ++opened[url];
            return std::make_shared<VideoSource>(url);
        };
        // The worker is built on the thread that will also tick and destroy it.
        owner_.run([&] { worker_ = std::make_unique<PreviewWorker>(port_, deps); });
    }
    // The worker goes first, on its own thread, while the port and the surface it was given still
    // exist. Only then is the port closed and the surface released.
    ~Harness() {
        owner_.run([&] { worker_.reset(); });
        port_->close();
        surface_.reset();
    }
    // The port's and the worker's callbacks hold `this`, so a copy would leave them pointing at
    // the other object.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Returns once the worker has handled the message and its replies have been collected, so
    // `sent` can be checked straight after.
    void send(PreviewInbound message) {
        owner_.run([&] { worker_->receive(std::move(message)); });
        QCoreApplication::processEvents();
    }
    void init() { send(PreviewInit{surface_.get()}); }
    // Without `urls`, no source in the timeline has a file yet.
    void render(TimelinePtr timeline, double time, std::map<std::string, std::string> urls = {}) {
        send(PreviewRender{std::move(timeline), time, std::move(urls)});
    }

    // One tick; the frame it drew, when it drew one.
    std::optional<QImage> tick() {
        owner_.run([&] { worker_->tick(); });
        QCoreApplication::processEvents();
        std::optional<QImage> frame = port_->frames().take();
        // Only ticks that drew something add a frame, so the size of `frames` is the number of
        // draws.
        if (frame) frames.push_back(*frame);
        return frame;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // Ticks, letting loads land in between, until `done` holds; false after 30 s.
    bool tickUntil(const std::function<bool()>& done) {
        // The limit is measured in real time; the worker's `clock` stands still while this waits.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The condition is tested before the first tick, so one that already holds costs no tick
        // at all.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            tick();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // False while nothing has been drawn, so it can be polled from the very first tick.
    bool lastCentre(const std::string& colour) const {
        return !frames.empty() && centreOf(frames.back()) == colour;
    }

    // Picks out the messages of one type, in order of arrival, from everything sent since the
    // harness was made. Nothing is ever removed, so tests remember an earlier count to see what is
    // new.
    template <class T>
    std::vector<T> sent() const {
        std::vector<T> found;
        for (const PreviewOutbound& m : out_)
            if (const T* typed = std::get_if<T>(&m)) found.push_back(*typed);
        return found;
    }
    std::vector<bool> stalls() const {
        std::vector<bool> found;
        for (const PreviewStalled& s : sent<PreviewStalled>()) found.push_back(s.stalled);
        return found;
    }

    // The worker's state belongs to its thread, so it is read there and the result is handed back.
    template <class F>
    auto onWorker(F fn) {
        return owner_.run([&] { return fn(*worker_); });
    }

    // Answers every caption asked for so far with a flat bitmap of its box size, or `size`.
    void answerCaptions(QColor colour, std::optional<QSize> size = std::nullopt) {
        // `answered_` is kept between calls, so a request gets one answer from here. Requests that
        // these answers provoke are not in this copy and wait for the next call.
        const std::vector<PreviewNeedText> asked = sent<PreviewNeedText>();
        for (; answered_ < asked.size(); ++answered_) {
            const PreviewNeedText& need = asked[answered_];
            // A box less than a pixel wide or high would be cut to 0 and give an empty image, so
            // each side is at least 1.
            QImage bitmap(size.value_or(QSize(std::max(1, static_cast<int>(need.layer.box.w)),
                                              std::max(1, static_cast<int>(need.layer.box.h)))),
                          QImage::Format_RGBA8888);
            bitmap.fill(colour);
            send(PreviewTextBitmap{need.key, bitmap});
        }
    }

    std::map<std::string, int> opened;  // video sources opened per file
    std::vector<QImage> frames;         // every frame drawn, in order
    // The time the worker sees. It moves only when a test adds to it, so idle periods pass on
    // demand and without waiting.
    std::chrono::steady_clock::time_point clock{};

private:
    // Declared before the worker, so the thread outlives it.
    test::OwnerThread owner_;
    QObject context_;
    std::unique_ptr<QOffscreenSurface> surface_;
    PreviewPortPtr port_;
    std::unique_ptr<PreviewWorker> worker_;
    std::vector<PreviewOutbound> out_;
    std::size_t answered_ = 0;
};

TimelinePtr oneTrack(const std::string& kind, Json clips) {
    return doc(Json::array({track("v1", kind, std::move(clips))}));
}

// Stills load in the background, so results can arrive out of order. Whatever the order, only the
// file named by the latest render may end up on screen.
TEST(PreviewWorker, StillsLoadWhenTheirFileArrivesAndReloadWhenItChanges) {
    QTemporaryDir dir;
    const std::string broken = dir.filePath("broken.png").toStdString();
    QFile file(QString::fromStdString(broken));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    // Slow to decode, so its load ends after a newer one's.
    const std::string bigRed = test::testMedia().make(
        "worker-big-red.png", {"-f", "lavfi", "-i", "color=c=red:s=4000x4000", "-frames:v", "1"});

    struct Case {
        const char* name;
        std::string first;  // shown before the change; empty: overtaken before any tick
        std::string next;   // the file the source moves to
        std::string shown;  // what the centre settles on
    };
    const Case cases[] = {
        {"a new file replaces the picture", still("red"), still("blue"), "blue"},
        {"a new file that fails shows nothing, not the old picture", still("red"), broken, "black"},
        {"a load overtaken by a newer file is dropped", "", still("blue"), "blue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.init();
        // The same snapshot is used for every render, so the urls are all that changes between
        // them.
        const TimelinePtr timeline = oneTrack("video", Json::array({picture("pic")}));
        std::size_t before = 0;
        if (!c.first.empty()) {
            // No file yet: nothing loads and the picture is empty.
            h.render(timeline, 1);
            h.ticks(5);
            EXPECT_TRUE(h.lastCentre("black"));
            EXPECT_TRUE(h.sent<PreviewDims>().empty());
            // The file arrives with a later render.
            h.render(timeline, 1, {{"pic", c.first}});
            ASSERT_TRUE(h.tickUntil([&] { return h.lastCentre("red"); }));
            // The size is reported when the picture has loaded, and once only, however many frames
            // were drawn while waiting.
            ASSERT_EQ(h.sent<PreviewDims>().size(), 1u);
            EXPECT_EQ(h.sent<PreviewDims>()[0].w, 64);
            // Frames up to here may be red. In the overtaken case this stays 0, so there no frame
            // at all may be red.
            before = h.frames.size();
        } else {
            // The next render follows without a tick, so the slow file is overtaken before any
            // frame could show it.
            h.render(timeline, 1, {{"pic", bigRed}});
        }
        h.render(timeline, 1, {{"pic", c.next}});
        // The right colour alone is not enough. A frame must have been drawn since the change, and
        // no background task may be left that could still deliver the old picture.
        ASSERT_TRUE(h.tickUntil([&] {
            return h.lastCentre(c.shown) && h.frames.size() > before &&
                   detachedTasksInFlight() == 0;
        }));
        // Extra ticks give a stale result the chance to be drawn before the frames are checked.
        h.ticks(3);
        for (std::size_t i = before; i < h.frames.size(); ++i)
            EXPECT_NE(centreOf(h.frames[i]), "red") << "frame " << i;
    }
}

// The file exists and can be read but holds no video. QFile closes it on leaving the function, so
// the bytes are written out before the path is used.
std::string garbageFile(const QTemporaryDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(4096, 'x'));
    return path.toStdString();
}

// A stall means that a picture is expected and late. A file that cannot be decoded, or a source
// with no file, will never deliver one, so waiting for it would hold up playback for nothing.
TEST(PreviewWorker, OnlyAVideoOnItsWayStalls) {
    QTemporaryDir dir;
    const std::string garbage = garbageFile(dir, "garbage.mp4");
    struct Case {
        const char* name;
        std::map<std::string, std::string> urls;
        std::vector<bool> stalls;
        std::string logged;
    };
    const Case cases[] = {
        {"a cold video stalls once and recovers once",
         {{"clip", test::h264Clip("30")}},
         {true, false},
         ""},
        {"a file that cannot be decoded never stalls",
         {{"clip", garbage}},
         {},
         "[preview] video not decodable (needs an H.264 proxy?): clip"},
        {"a video without a file in this render never stalls", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Harness h;
        h.init();
        h.render(oneTrack("video", Json::array({movie("m", "clip")})), 1, c.urls);
        // Where no stall is expected the count matches at once. The undecodable file is then
        // waited for by its log line, and the source without a file relies on the ticks that
        // follow.
        ASSERT_TRUE(h.tickUntil([&] {
            return h.stalls().size() == c.stalls.size() && (c.logged.empty() || log.has(c.logged));
        }));
        // Catches a stall that is reported late or a second time after the wait has ended.
        h.ticks(20);
        EXPECT_EQ(h.stalls(), c.stalls);
    }
}

TEST(PreviewWorker, PausedDrawsOnceAndCapturesNeedAPicture) {
    Harness h;
    // A capture is always answered, even when there is nothing to draw. Otherwise the side that
    // asked would wait for a reply with this request id.
    h.send(PreviewCapture{1, std::nullopt});  // before "init"
    h.init();
    h.send(PreviewCapture{2, 100});  // before "render"
    const std::vector<PreviewCaptured> early = h.sent<PreviewCaptured>();
    ASSERT_EQ(early.size(), 2u);
    for (const PreviewCaptured& captured : early) {
        EXPECT_FALSE(captured.bytes);
        EXPECT_EQ(captured.error, "Error: nothing to render yet");
    }

    h.render(oneTrack("video", Json::array({picture("pic")})), 1, {{"pic", still("red")}});
    ASSERT_TRUE(h.tickUntil([&] { return h.lastCentre("red"); }));
    const std::size_t drawn = h.sent<PreviewRendered>().size();
    EXPECT_EQ(drawn, h.frames.size());
    // Nothing has changed since the last draw, so twenty more ticks must add neither a message nor
    // a frame.
    h.ticks(20);
    EXPECT_EQ(h.sent<PreviewRendered>().size(), drawn);
    EXPECT_EQ(h.frames.size(), drawn);

    // A seek draws once more, at its time.
    h.send(PreviewSeek{2});
    h.ticks(20);
    ASSERT_EQ(h.sent<PreviewRendered>().size(), drawn + 1);
    EXPECT_EQ(h.sent<PreviewRendered>().back().time, 2);

    h.send(PreviewCapture{3, 100});
    // The answer is there without a tick in between: a capture draws its own picture when it is
    // received.
    const PreviewCaptured captured = h.sent<PreviewCaptured>().back();
    EXPECT_EQ(captured.requestId, 3);
    ASSERT_TRUE(captured.bytes) << captured.error.value_or("");
    const QImage jpeg = QImage::fromData(*captured.bytes, "JPEG");
    // The canvas is 1080 x 1920, so a height of 100 gives a width of 100 * 1080 / 1920 = 56.25,
    // which becomes 56.
    EXPECT_EQ(jpeg.size(), QSize(56, 100));
    EXPECT_EQ(centreOf(jpeg), "red");
}

TEST(PreviewWorker, AFailingTickLogsOncePerTimelineAndDrawsNothing) {
    test::LogCapture log;
    Harness h;
    h.init();
    // Builds a new snapshot for each width. A canvas a million pixels wide is more than can be
    // drawn, which is what makes the tick fail.
    const auto sized = [](int width) {
        return oneTrack("text", Json::array({caption("cap", {{"text", "Hi"}})}))
            ->with("canvas", {{"width", width}, {"height", 192}, {"fps", 30}});
    };
    const TimelinePtr tooWide = sized(1'000'000);
    h.render(tooWide, 1);
    h.ticks(5);
    // Five ticks had the chance to fail, yet there is one line: a broken timeline must not fill
    // the log at every tick.
    EXPECT_EQ(log.startingWith("[preview] frame failed: ").size(), 1u);
    h.render(tooWide, 1);  // the same snapshot again
    h.ticks(5);
    EXPECT_EQ(log.startingWith("[preview] frame failed: ").size(), 1u);
    // One pixel wider is just as impossible to draw, but it is another timeline, so it gets its
    // own line.
    h.render(sized(1'000'001), 1);
    h.ticks(5);
    EXPECT_EQ(log.startingWith("[preview] frame failed: ").size(), 2u);
    EXPECT_TRUE(h.frames.empty());
    EXPECT_TRUE(h.sent<PreviewRendered>().empty());

    // A failure is not final: the same worker draws the next usable timeline on the first tick.
    // The caption's bitmap was never sent, so the frame does not wait for it either.
    h.render(sized(108), 1);
    h.tick();
    EXPECT_EQ(h.frames.size(), 1u);
}

TEST(PreviewWorker, ACaptionDrawsAboveMediaOfEqualZ) {
    // The picture is as large as the canvas, so it lies under the caption wherever the caption's
    // box is placed.
    const std::string fullRed =
        test::testMedia().make("worker-red-canvas.png",
                               {"-f", "lavfi", "-i", "color=c=red:s=1080x1920", "-frames:v", "1"});
    struct Case {
        const char* name;
        double captionZ;
        std::string seen;
    };
    const Case cases[] = {
        {"equal z: the caption is on top", 0, "green"},
        {"lower z: the picture covers it", -1, "red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.init();
        const TimelinePtr timeline =
            doc(Json::array({track("v1", "video", Json::array({picture("pic")})),
                             track("t1", "text", Json::array({caption("cap", {{"text", "Hello"}})}),
                                   {{"z", c.captionZ}})}));
        h.render(timeline, 1, {{"pic", fullRed}});
        // The picture loads on the pool: until it has, a frame holds the caption alone. Both
        // are waited for, so the frame compared holds the two.
        ASSERT_TRUE(h.tickUntil(
            [&] { return !h.sent<PreviewNeedText>().empty() && !h.sent<PreviewDims>().empty(); }));
        // The bitmap is plain green over the whole box, so the pixel compared does not depend on
        // the shape of a letter.
        h.answerCaptions(Qt::green);
        // Frames drawn so far may lack the caption. Waiting for one more makes sure that the frame
        // compared was drawn after the bitmap came in.
        const std::size_t drawn = h.frames.size();
        ASSERT_TRUE(h.tickUntil([&] { return h.frames.size() > drawn; }));
        // The frame has the size of the canvas, so the box's coordinates can be used as pixels of
        // the frame.
        const Rect box = h.sent<PreviewNeedText>()[0].layer.box;
        EXPECT_EQ(colourAt(h.frames.back(), static_cast<int>(box.x + box.w / 2),
                           static_cast<int>(box.y + box.h / 2)),
                  c.seen);
    }
}

TEST(PreviewWorker, ACaptionIsAskedForUntilItsBitmapCameAndThenNever) {
    Harness h;
    h.init();
    h.render(oneTrack("text", Json::array({caption("cap", {{"text", "Hello"}})})), 1);
    h.ticks(5);
    ASSERT_EQ(h.sent<PreviewNeedText>().size(), 1u);  // once while it is pending
    const std::string key = h.sent<PreviewNeedText>()[0].key;

    // An answer without a bitmap ends the pending state, so the caption is asked for again under
    // the same key. If it stayed pending, one failure would leave the caption missing for good.
    h.send(PreviewTextBitmap{key, std::nullopt});  // rasterising failed
    h.ticks(3);
    ASSERT_EQ(h.sent<PreviewNeedText>().size(), 2u);
    EXPECT_EQ(h.sent<PreviewNeedText>()[1].key, key);

    // The failure was sent by hand and not counted as answered, so this answers both requests. The
    // key gets its bitmap twice, which must do no harm.
    h.answerCaptions(Qt::green);
    // Thirty seeks from 1 s to just under 2 s each redraw the caption, and all of them must use
    // the bitmap already there.
    for (int frame = 30; frame < 60; ++frame) {
        h.send(PreviewSeek{frame / 30.0});
        h.tick();
    }
    EXPECT_EQ(h.sent<PreviewNeedText>().size(), 2u);
    EXPECT_GT(h.onWorker([](PreviewWorker& w) { return w.textTextureBytes(); }), 0u);
}

TEST(PreviewWorker, KaraokeCaptionTexturesStayWithinTheirBudget) {
    Json words = Json::array();
    // With 200 words across 200 frames the highlight keeps moving on, and each state of it is a
    // bitmap with its own key.
    for (int i = 0; i < 200; ++i) words.push_back({{"text", "word" + std::to_string(i)}});
    // A small canvas draws fast; the bitmaps are the size a full-screen caption's would be.
    const TimelinePtr timeline =
        oneTrack("text",
                 Json::array({caption(
                     "sing", {{"content", words}, {"animation", {{"build", "word-highlight"}}}}, 0,
                     200)}))
            ->with("canvas", {{"width", 108}, {"height", 192}, {"fps", 30}});
    // Each bitmap takes 972 * 400 * 4 = 1,555,200 bytes, so 200 of them would come to about 311
    // MB.
    const QSize bitmap(972, 400);
    Harness h;
    h.init();
    h.render(timeline, 0);
    for (int frame = 0; frame < 200; ++frame) {
        // The first tick after the seek asks for the new bitmap; the second, after the answer,
        // draws with it and so makes it a texture.
        h.send(PreviewSeek{frame / 30.0});
        h.tick();
        h.answerCaptions(Qt::green, bitmap);
        h.tick();
    }
    std::set<std::string> keys;
    for (const PreviewNeedText& need : h.sent<PreviewNeedText>()) keys.insert(need.key);
    // Keeping them all would not fit.
    ASSERT_GT(keys.size() * bitmap.width() * bitmap.height() * 4, TEXT_TEXTURE_BUDGET);
    // As many requests as distinct keys: no bitmap was dropped while still needed and then asked
    // for again.
    EXPECT_EQ(keys.size(), h.sent<PreviewNeedText>().size());
    // The peak is checked because the present size would hide a moment over the budget that was
    // trimmed again.
    const std::size_t peak = h.onWorker([](PreviewWorker& w) { return w.peakTextTextureBytes(); });
    EXPECT_GT(peak, 0u);
    EXPECT_LE(peak, TEXT_TEXTURE_BUDGET);

    // Off screen for 2 s, the rest go too.
    h.send(PreviewSeek{10});
    h.tick();
    // The clip ends after 200 frames, about 6.7 s, so at 10 s it is off screen. That alone frees
    // nothing, as the clock has not moved yet.
    EXPECT_GT(h.onWorker([](PreviewWorker& w) { return w.textTextureBytes(); }), 0u);
    // The clock moves by exactly the idle time, so reaching the limit is enough and passing it is
    // not required.
    h.clock += TEXT_TEXTURE_IDLE;
    h.tick();
    EXPECT_EQ(h.onWorker([](PreviewWorker& w) { return w.textTextureBytes(); }), 0u);
}

TEST(PreviewWorker, EachVisibleLayerOfASourceHasItsDecoderAndUnusedSourcesAreReleased) {
    const std::string file = test::h264Clip("30");
    const auto videoSources = [](PreviewWorker& w) { return w.videoSources(); };
    Harness h;
    h.init();
    // A dissolve within one recording: two layers of one source, different frames.
    const TimelinePtr both =
        doc(Json::array({track("v1", "video", Json::array({movie("a", "clip")})),
                         track("v2", "video", Json::array({movie("b", "clip", 0, 300, 150)}),
                               {{"z", 1}, {"opacity", 0.5}})}));
    // Both clips refer to "clip", so one entry serves the two. The second starts 150 further into
    // the source, and a single decoder would have to jump back and forth between them.
    h.render(both, 1, {{"clip", file}});
    // Both decoders start cold, yet there is one stall and one recovery: it is reported for the
    // picture as a whole, not for each layer.
    ASSERT_TRUE(h.tickUntil([&] { return h.stalls().size() == 2; }));
    EXPECT_EQ(h.stalls(), (std::vector<bool>{true, false}));
    EXPECT_EQ(h.opened[file], 2);
    EXPECT_EQ(h.onWorker(videoSources), 2u);

    // A timeline without the source lets go of both decoders; using it again reopens it.
    h.render(oneTrack("text", Json::array({caption("cap", {{"text", "Hi"}})})), 1,
             {{"clip", file}});
    // The file is still in the urls, but no clip uses it: it is the timeline that decides what is
    // kept, and one tick is enough to let go.
    h.tick();
    EXPECT_EQ(h.onWorker(videoSources), 0u);
    h.render(both, 1, {{"clip", file}});
    ASSERT_TRUE(h.tickUntil([&] { return h.onWorker(videoSources) == 2u; }));
    // Two opened at first and two more after the release make four, so the decoders were really
    // closed and not just set aside.
    EXPECT_EQ(h.opened[file], 4);
}

// Runs without the harness: no worker is supplied, so the client starts a real one whose own loop
// has to draw. No store is set either, as a caption names no file to resolve.
TEST(PreviewWorker, TheClientStartsOneThatDrawsOnItsOwnLoop) {
    std::vector<double> rendered;
    PreviewClientDeps deps;
    deps.onRendered = [&](double time) { rendered.push_back(time); };
    auto client = createPreviewClient(std::move(deps));
    client->render(oneTrack("text", Json::array({caption("cap", {{"text", "Hello"}})})), 2);
    // Nobody ticks by hand here, so the wait covers starting the worker as well as its first
    // frame.
    ASSERT_TRUE(test::spinUntil([&] { return !rendered.empty(); }, 20s));
    EXPECT_EQ(rendered[0], 2);
    const std::optional<QImage> frame = client->frames().take();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(1080, 1920));
    client->dispose();
}

}  // namespace
}  // namespace reelmint
