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
#include <string>
#include <thread>
#include <vector>

#include "lib/async.h"
#include "owner_thread.h"
#include "preview/preview_renderer.h"
#include "preview/video_source.h"
#include "preview_media.h"
#include "support/log_capture.h"
#include "support/timeline_builders.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::clip;
using test::doc;
using test::track;

std::string still(const std::string& colour) {
    return test::testMedia().make(
        "worker-" + colour + ".png",
        {"-f", "lavfi", "-i", "color=c=" + colour + ":s=64x64", "-frames:v", "1"});
}

Json picture(const std::string& ref, double in = 0, double out = 300) {
    return clip(ref, in, out, {{"kind", "image"}, {"media_ref", ref}});
}

Json movie(const std::string& id, const std::string& ref, double in = 0, double out = 300,
           double sourceIn = 0) {
    return clip(id, in, out, {{"kind", "video"}, {"media_ref", ref}, {"source_in", sourceIn}});
}

Json caption(const std::string& id, Json extra, double in = 0, double out = 300) {
    Json c = clip(id, in, out, {{"kind", "text"}});
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

// The colour name of a pixel, or "other".
std::string colourAt(const QImage& frame, int x, int y) {
    const QColor c = frame.pixelColor(x, y);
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
        surface_ = std::make_unique<QOffscreenSurface>();
        surface_->setFormat(previewSurfaceFormat());
        surface_->create();
        port_ = std::make_shared<PreviewPort>(
            &context_, [this](PreviewOutbound message) { out_.push_back(std::move(message)); });
        PreviewWorkerDeps deps;
        deps.runLoop = false;
        deps.now = [this] { return clock; };
        deps.openVideo = [this](const std::string& url) {
            ++opened[url];
            return std::make_shared<VideoSource>(url);
        };
        owner_.run([&] { worker_ = std::make_unique<PreviewWorker>(port_, deps); });
    }
    ~Harness() {
        owner_.run([&] { worker_.reset(); });
        port_->close();
        surface_.reset();
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void send(PreviewInbound message) {
        owner_.run([&] { worker_->receive(std::move(message)); });
        QCoreApplication::processEvents();
    }
    void init() { send(PreviewInit{surface_.get()}); }
    void render(TimelinePtr timeline, double time, std::map<std::string, std::string> urls = {}) {
        send(PreviewRender{std::move(timeline), time, std::move(urls)});
    }

    // One tick; the frame it drew, when it drew one.
    std::optional<QImage> tick() {
        owner_.run([&] { worker_->tick(); });
        QCoreApplication::processEvents();
        std::optional<QImage> frame = port_->frames().take();
        if (frame) frames.push_back(*frame);
        return frame;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // Ticks, letting loads land in between, until `done` holds; false after 30 s.
    bool tickUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            tick();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    bool lastCentre(const std::string& colour) const {
        return !frames.empty() && centreOf(frames.back()) == colour;
    }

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

    template <class F>
    auto onWorker(F fn) {
        return owner_.run([&] { return fn(*worker_); });
    }

    // Answers every caption asked for so far with a flat bitmap of its box size.
    void answerCaptions(QColor colour) {
        const std::vector<PreviewNeedText> asked = sent<PreviewNeedText>();
        for (; answered_ < asked.size(); ++answered_) {
            const PreviewNeedText& need = asked[answered_];
            QImage bitmap(std::max(1, static_cast<int>(need.layer.box.w)),
                          std::max(1, static_cast<int>(need.layer.box.h)), QImage::Format_RGBA8888);
            bitmap.fill(colour);
            send(PreviewTextBitmap{need.key, bitmap});
        }
    }

    std::map<std::string, int> opened;  // video sources opened per file
    std::vector<QImage> frames;         // every frame drawn, in order
    std::chrono::steady_clock::time_point clock{};

private:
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
            ASSERT_EQ(h.sent<PreviewDims>().size(), 1u);
            EXPECT_EQ(h.sent<PreviewDims>()[0].w, 64);
            before = h.frames.size();
        } else {
            h.render(timeline, 1, {{"pic", bigRed}});
        }
        h.render(timeline, 1, {{"pic", c.next}});
        ASSERT_TRUE(h.tickUntil([&] {
            return h.lastCentre(c.shown) && h.frames.size() > before &&
                   detachedTasksInFlight() == 0;
        }));
        h.ticks(3);
        for (std::size_t i = before; i < h.frames.size(); ++i)
            EXPECT_NE(centreOf(h.frames[i]), "red") << "frame " << i;
    }
}

}  // namespace
}  // namespace reelmint
