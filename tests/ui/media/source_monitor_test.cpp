// The source monitor over the active editor's selection on the ffmpeg media backend with real
// files: its states and texts, sound with the music note and the transport, a slow answer for
// an earlier selection, and a video played and scrubbed with real clicks. Also the strip of
// clip faces the timeline paints, as a screenshot.
#include "ui/media/source_monitor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

#include "lib/async.h"
#include "preview/resolve.h"
#include "storage/local_fs.h"
#include "store/editor/editor_store.h"
#include "support/artifacts.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "ui/elided_label.h"
#include "ui/media/clip_thumbnail.h"
#include "ui/media/clip_waveform.h"
#include "ui/media/media_player_view.h"
#include "ui/theme.h"

// Qt's media backend leaks per opened file; its suppression needs full stacks (lsan.supp).
extern "C" const char* __asan_default_options() {
    // AddressSanitizer's runtime calls this function by name at start-up, hence the C linkage.
    // Zero turns off the frame-pointer unwinder for allocations, so their stacks stay complete
    // through libraries built without frame pointers, at the price of slower allocations.
    return "fast_unwind_on_malloc=0";
}

namespace reelmint {
namespace {

using test::spinUntil;

// Fractions are cut, not rounded: 75.9 is one minute and 15 seconds, and 9.99 stays at 0:09.
// Seconds are padded to two digits, minutes are not. NaN and infinity have no minutes to show and
// must give 0:00.
TEST(SourceTime, MinutesAndWholeSeconds) {
    struct Case {
        double seconds;
        const char* shown;
    };
    for (const Case& c : std::vector<Case>{{75.9, "1:15"},
                                           {0, "0:00"},
                                           {9.99, "0:09"},
                                           {600, "10:00"},
                                           {std::nan(""), "0:00"},
                                           {std::numeric_limits<double>::infinity(), "0:00"}})
        EXPECT_EQ(formatSourceTime(c.seconds), QString::fromUtf8(c.shown)) << c.seconds;
}

// A project in a temporary folder, made the active editor's store, so a selection set through the
// editor leads to real files. No monitor exists until a test calls mount(), which lets a test pass
// its own dependencies.
class SourceMonitorTest : public ::testing::Test {
protected:
    SourceMonitorTest() {
        dir = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(dir + "/library"));
        QDir().mkpath(QString::fromStdString(dir + "/internals"));
        store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
        editor = activeEditorStore();
        // mount() hands the monitor its dependencies but no project, so the store has to be in the
        // editor's state by then.
        editor->update([this](EditorState& s) { s.store = store; });
        // The application's look, so the screenshots show what a user sees.
        theme::applyTheme(*qApp);
    }
    ~SourceMonitorTest() override {
        // The monitor goes first, so that the reset below does not reach a live widget. The editor
        // store is the active one and not the fixture's own, so its state is cleared for whoever
        // uses it next.
        monitor.reset();
        editor->update([](EditorState& s) { s = EditorState(); });
    }
    // The monitor is really shown, because shows() counts visible labels only and the mouse events
    // need laid-out widgets.
    void mount(SourceMonitorDeps deps = {}) {
        monitor = std::make_unique<SourceMonitor>(std::move(deps));
        monitor->resize(480, 360);
        monitor->show();
    }
    void select(std::optional<std::string> ref) { editor->setSelectedLibraryRef(std::move(ref)); }
    // Copies the generated file into the project's library and returns its project-relative
    // reference, such as library/source.mp4, which is the form select() takes.
    std::string media(const std::string& name, const std::vector<std::string>& recipe) {
        const std::string made = test::testMedia().make(name, recipe);
        QFile::copy(QString::fromStdString(made), QString::fromStdString(dir + "/library/" + name));
        return "library/" + name;
    }
    // The text must match in full. A label under a hidden parent is not visible either, so text
    // belonging to a state that is not showing does not count.
    bool shows(const QString& text) const {
        for (QLabel* label : monitor->findChildren<QLabel*>())
            if (label->text() == text && label->isVisible()) return true;
        return false;
    }
    // Finds a descendant by its exact accessible name, or gives null. The transport button answers
    // to "play" or "pause" depending on the playback, so look it up again after each change.
    template <class W = QWidget>
    W* named(const QString& name) const {
        for (W* w : monitor->findChildren<W*>())
            if (w->accessibleName() == name) return w;
        return nullptr;
    }

    // Declared first and so destroyed last: the folder outlives the store and the monitor working
    // on it.
    QTemporaryDir temp;
    std::string dir;
    ProjectStorePtr store;
    EditorStorePtr editor;
    std::unique_ptr<SourceMonitor> monitor;
};

// One monitor goes through the states in turn, so each is entered from another state and not only
// from a fresh widget.
TEST_F(SourceMonitorTest, StatesTextsAndSoundWithTheMusicNote) {
    mount();
    EXPECT_EQ(monitor->showing(), "empty");
    EXPECT_TRUE(shows("Click a library clip to preview it here."));

    select("library/missing.mp4");
    // Read straight after the selection with no turn of the event loop, so the loading text must
    // be put up at once.
    EXPECT_TRUE(shows("Loading…"));
    ASSERT_TRUE(spinUntil([&] { return monitor->showing() == "unresolved"; }));
    EXPECT_TRUE(shows("Couldn't resolve this file."));

    { QFile(QString::fromStdString(dir + "/library/notes.txt")).open(QIODevice::WriteOnly); }
    select("library/notes.txt");
    ASSERT_TRUE(spinUntil([&] { return monitor->showing() == "other"; }));
    EXPECT_TRUE(shows("No preview for this file type."));

    // Sound: the note and the transport; the name's tooltip is the whole reference, escaped.
    const std::string tone = media("a<b>.m4a", {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac"});
    select(tone);
    ASSERT_TRUE(spinUntil([&] { return monitor->showing() == "player"; }));
    EXPECT_TRUE(shows("🎵"));
    // The player exists and plays the sound, but it has no picture to show, so the note is seen in
    // its place.
    EXPECT_FALSE(monitor->player()->isVisible());
    ASSERT_NE(named("play"), nullptr);
    EXPECT_TRUE(named("play")->isVisible());
    EXPECT_TRUE(named("source time")->isVisible());
    EXPECT_EQ(monitor->findChild<ElidedLabel*>()->text(), "a<b>.m4a");
    // Qt treats a tooltip that looks like markup as rich text; unescaped, the <b> would vanish
    // from the name and turn the rest bold.
    EXPECT_EQ(monitor->findChild<ElidedLabel*>()->toolTip(), "library/a&lt;b&gt;.m4a");
    EXPECT_TRUE(
        spinUntil([&] { return named<QLabel>("source time label")->text() == "0:00 / 0:02"; }));

    select(std::nullopt);
    EXPECT_EQ(monitor->showing(), "empty");
}

TEST_F(SourceMonitorTest, ASlowAnswerForAnEarlierSelectionNeverReplacesTheCurrentOne) {
    Deferred<std::optional<std::string>> slow;
    SourceMonitorDeps deps;
    // Holds back the answer for slow.mp4 until the test gives it, and sends every other reference
    // to the real resolver.
    deps.resolvePreview = [&slow](ProjectStorePtr s,
                                  std::string ref) -> QCoro::Task<std::optional<std::string>> {
        if (ref == "library/slow.mp4") {
            // The test resolves `slow` and not this copy, so the wait ends only because copies
            // share one result.
            Deferred<std::optional<std::string>> waiting = slow;
            std::optional<std::string> answer = co_await waiting;
            co_return answer;
        }
        auto resolving = resolvePreviewUrl(std::move(s), std::move(ref));
        co_return co_await std::move(resolving);
    };
    mount(std::move(deps));
    QImage still(32, 32, QImage::Format_RGB32);
    still.fill(Qt::red);
    still.save(QString::fromStdString(dir + "/library/still.png"));

    select("library/slow.mp4");
    EXPECT_EQ(monitor->showing(), "loading");
    select("library/still.png");
    ASSERT_TRUE(spinUntil([&] { return monitor->showing() == "still"; }));
    // The late answer names a picture that exists, so it cannot be dropped merely for being
    // unusable. The missing player and the name still.png then show that the second selection kept
    // its place.
    slow.resolve(std::optional<std::string>(dir + "/library/still.png"));
    // Nothing is meant to happen, so there is no condition to wait for; the pause gives a wrongly
    // accepted answer time to show.
    QTest::qWait(100);
    EXPECT_EQ(monitor->showing(), "still");
    EXPECT_EQ(monitor->player(), nullptr);
    EXPECT_EQ(monitor->findChild<ElidedLabel*>()->text(), "still.png");
}

TEST_F(SourceMonitorTest, AVideoPlaysAndItsScrubBarMovesItAndTheTime) {
    mount();
    // The test pattern changes over time, which lets the end of the test tell by comparing
    // pictures that the video moved.
    const std::string video =
        media("source.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=4", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p"});
    select(video);
    ASSERT_TRUE(spinUntil([&] { return monitor->showing() == "player"; }));
    MediaPlayerView* player = monitor->player();
    // Being resolved is not yet being loaded: the length and the video track are known later.
    // Asking for 3.5 seconds leaves room for a reported length slightly off 4.
    ASSERT_TRUE(spinUntil([&] { return player->duration() > 3.5 && player->hasVideo(); }));
    EXPECT_TRUE(player->isVisible());
    EXPECT_FALSE(shows("🎵"));
    auto* time = named<QLabel>("source time label");
    EXPECT_EQ(time->text(), "0:00 / 0:04");

    QTest::mouseClick(named<QPushButton>("play"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return player->playing(); }));
    EXPECT_EQ(named<QPushButton>("pause")->text(), "❚❚");
    // Wait for a real frame before pausing, because `before` is taken from the player below and an
    // empty picture would differ from anything.
    ASSERT_TRUE(spinUntil([&] { return !player->frame().isNull(); }));
    QTest::mouseClick(named<QPushButton>("pause"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !player->playing(); }));

    // The handle dragged three quarters along: the video and the time follow.
    auto* slider = named<QSlider>("source time");
    // QSlider's own way of filling this option is protected, so it is filled by hand. The style
    // needs it to say where the handle is, and the press must land on the handle to start a drag.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    const QPoint handle =
        slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    // Three quarters of 4 seconds is about 3. The check below asks only for more than 2.2, as the
    // handle's width and the grabbed point shift the result.
    const QPoint to(slider->width() * 3 / 4, handle.y());
    const QImage before = player->frame();
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    QTest::mouseMove(slider, to);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
    EXPECT_TRUE(spinUntil([&] { return player->position() > 2.2; }));
    // The expected text is worked out again on each try, since the position may still be changing.
    // The second condition rejects a label that never left the start.
    EXPECT_TRUE(spinUntil([&] {
        return time->text() == formatSourceTime(player->position()) + " / 0:04" &&
               time->text() != "0:00 / 0:04";
    })) << time->text().toStdString();
    // Paused, the picture shows the frame it was moved to.
    EXPECT_TRUE(spinUntil([&] { return player->frame() != before; }));
    monitor->grab().save(test::artifactPath("source-monitor.png"));
}

TEST_F(SourceMonitorTest, TheClipStripPaintsThumbnailsTextAndWaveforms) {
    QImage frame(320, 180, QImage::Format_RGB32);
    // Both gradients stay within a byte: red runs from 40 to 199 and green from 90 to 149.
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) frame.setPixel(x, y, qRgb(40 + x / 2, 90 + y / 3, 160));
    frame.save(QString::fromStdString(dir + "/library/shot.png"));
    // ffmpeg's sine source has an amplitude of 1/8, so the volume of 6 brings it to about 0.75. At
    // 3 Hz the 4 seconds hold 12 cycles, slow enough to show as separate swells.
    const std::string wav =
        media("strip-voice.wav", {"-f", "lavfi", "-i", "sine=frequency=3:sample_rate=48000:d=4",
                                  "-af", "volume=6", "-ac", "2"});
    const std::optional<Peaks> peaks = wavPeaks(dir + "/" + wav);
    ASSERT_TRUE(peaks);
    // The key must name the same file and window, 0 to 4, as setWindow() below; then the peaks are
    // found at once and nothing has to be measured.
    peakCache().put(peakKey(dir, wav, 0, 4), std::make_shared<const Peaks>(*peaks));

    QWidget strip;
    strip.setStyleSheet(QStringLiteral("background: #17171a;"));
    auto* lanes = new QVBoxLayout(&strip);
    const auto clipBox = [&](QWidget* face, int width) {
        face->setFixedSize(width, 48);
        face->setAutoFillBackground(true);
        QPalette p = face->palette();
        p.setColor(QPalette::Window, QColor(0x26, 0x4d, 0x73));
        face->setPalette(p);
        return face;
    };
    // The inner layouts and the faces are made without a parent. Adding them under `lanes` hands
    // them to `strip`, which deletes them when the test ends.
    auto* video = new QHBoxLayout;
    auto* shot = new ClipThumbnailView;
    shot->model().set(store, Json{{"media_ref", "library/shot.png"}}, "video", std::nullopt, 48);
    video->addWidget(clipBox(shot, 220));
    auto* title = new ClipThumbnailView;
    title->model().set(
        store, Json{{"text", "<b>Opening</b> title"}, {"style", {{"color", "#ffd166"}}}}, "text");
    video->addWidget(clipBox(title, 160));
    auto* generating = new ClipThumbnailView;
    generating->model().set(store, Json{{"media_ref", "media_gen_0123456789ab"}}, "video",
                            "generating");
    video->addWidget(clipBox(generating, 140));
    auto* failed = new ClipThumbnailView;
    failed->model().set(store, Json{{"text", "x"}}, "text", "failed");
    video->addWidget(clipBox(failed, 140));
    lanes->addLayout(video);
    auto* audio = new QHBoxLayout;
    auto* wave = new ClipWaveformView;
    wave->setWindow(store, wav, 0, 4);
    audio->addWidget(clipBox(wave, 400));
    audio->addStretch(1);
    lanes->addLayout(audio);
    strip.resize(700, 130);
    strip.show();
    // Only the picture arrives later and needs a wait; the peaks were put in the cache beforehand.
    ASSERT_TRUE(spinUntil([&] { return !shot->model().image().isNull(); }));
    ASSERT_TRUE(wave->model().peaks());
    QTest::qWait(50);
    strip.grab().save(test::artifactPath("clip-strip.png"));
    // The cache is not the fixture's and its destructor leaves it alone, so the entry made above
    // is dropped here.
    peakCache().clear();
}

}  // namespace
}  // namespace reelmint
