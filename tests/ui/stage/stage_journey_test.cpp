// The stage playing a real project: the preview worker and GPU compositor on the software
// rasteriser of a virtual display, and the sound engine decoding the clip's audio into an
// output the test pulls at the wall clock's pace. Play runs the picture, the playhead, the
// sound and the master meter; pause stops them.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "preview/audio/preview_audio.h"
#include "storage/local_fs.h"
#include "store/editor/editor_store.h"
#include "support/artifacts.h"
#include "support/media_fixture.h"
#include "support/pulled_audio.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"
#include "ui/audio_meter.h"
#include "ui/stage/preview_canvas.h"
#include "ui/stage/stage_panel.h"

namespace reelmint {
namespace {

using test::spinUntil;

// Some pixel clearly brighter than black.
bool notBlack(const QImage& image) {
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (qGray(image.pixel(x, y)) > 40) return true;
    return false;
}

TEST(StageJourney, PlayRunsPictureSoundAndMeterAndPauseStopsThem) {
    const std::string video = test::testMedia().make(
        "stage-journey.mp4", {"-f", "lavfi", "-i", "testsrc2=s=270x480:r=30:d=4", "-f", "lavfi",
                              "-i", "sine=frequency=440:sample_rate=48000:d=4", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    QTemporaryDir temp;
    const std::string dir = temp.filePath("journey").toStdString();
    QDir().mkpath(QString::fromStdString(dir + "/internals"));
    QDir().mkpath(QString::fromStdString(dir + "/library"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(video),
                            QString::fromStdString(dir + "/library/clip.mp4")));
    const Json window{{"media_ref", "library/clip.mp4"}, {"source_in", 0}, {"source_out", 120}};
    Json picture = window;
    picture["kind"] = "video";
    Json sound = window;
    sound["kind"] = "audio";
    const TimelinePtr timeline = test::doc(
        Json::array({test::track("v1", "video", Json::array({test::clip("pic", 0, 120, picture)})),
                     test::track("a1", "audio", Json::array({test::clip("snd", 0, 120, sound)}))}));

    const EditorStorePtr editor = activeEditorStore();
    editor->update([&](EditorState& s) {
        s.projectId = "journey";
        s.store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
        s.timeline = timeline;
        s.playhead = 0;
    });

    auto output = std::make_shared<test::PulledOutput::Control>();
    StagePanelDeps deps;
    deps.makeOutput = [output] { return std::make_unique<test::PulledOutput>(output); };
    deps.watchRendered = [](std::function<void(std::optional<std::string>)> fn) {
        fn(std::nullopt);
        return Subscription();
    };
    auto panel = std::make_unique<StagePanel>(std::move(deps));
    panel->resize(480, 760);
    panel->show();

    // The output consumes what the wall clock says, as a device would.
    QElapsedTimer wall;
    wall.start();
    qint64 pulledMs = 0;
    std::vector<float> block;
    QTimer pull;
    QObject::connect(&pull, &QTimer::timeout, [&] {
        const qint64 now = wall.elapsed();
        const int frames = int((now - pulledMs) * MIX_RATE / 1000);
        pulledMs = now;
        block.resize(std::size_t(frames) * 2);
        if (frames > 0 && output->mixer) panel->audio().render(block.data(), frames);
    });
    pull.start(10);

    QWidget* picture0 = panel->canvas()->pictureBox();
    // The first frame is on screen and the sound decoded: the cold start is the clock's own
    // test, this one is about running.
    ASSERT_TRUE(
        spinUntil([&] { return notBlack(picture0->grab().toImage()); }, std::chrono::seconds(20)));
    ASSERT_TRUE(
        spinUntil([&] { return panel->audio().pendingDecodes() == 0; }, std::chrono::seconds(20)));

    QPushButton* play = nullptr;
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->accessibleName() == "play") play = b;
    ASSERT_NE(play, nullptr);
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(panel->playing());
    EXPECT_TRUE(
        spinUntil([&] { return editor->state().playhead >= 0.5; }, std::chrono::milliseconds(1000)))
        << "the playhead reached " << editor->state().playhead;

    // The software decoder of a sanitized build may trail the playhead; the picture still
    // moves on.
    const QImage first = picture0->grab().toImage();
    QImage second;
    EXPECT_TRUE(spinUntil([&] {
        second = picture0->grab().toImage();
        return second != first;
    })) << "the picture moves";
    EXPECT_TRUE(notBlack(first));
    EXPECT_TRUE(notBlack(second));

    EXPECT_TRUE(spinUntil([&] { return panel->audio().levels().master[0] > 0; }));
    AudioMeter* meter = nullptr;
    for (AudioMeter* m : panel->findChildren<AudioMeter*>())
        if (m->accessibleName() == "master level") meter = m;
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(spinUntil([&] { return meter->leftBar()->fillPercent() > 0; }));
    panel->grab().save(test::artifactPath("stage-playing.png"));

    EXPECT_EQ(play->accessibleName(), "pause");
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_FALSE(panel->playing());
    const double stopped = editor->state().playhead;
    QTest::qWait(300);
    EXPECT_EQ(editor->state().playhead, stopped);
    EXPECT_FALSE(panel->audio().playing());

    pull.stop();
    panel.reset();
    editor->update([](EditorState& s) { s = EditorState(); });
}

}  // namespace
}  // namespace reelmint
