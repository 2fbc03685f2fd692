// The stage's rendered mode on the ffmpeg media backend with real files and no audio device:
// the video of a project without a timeline, played and paused by the toggle event, the
// playhead following it and moving it, and rendered references that must show nothing.
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMediaDevices>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "lib/events.h"
#include "lib/listeners.h"
#include "storage/local_fs.h"
#include "store/editor/editor_store.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "ui/media/media_player_view.h"
#include "ui/stage/stage_panel.h"

// The media backend's own leak is suppressed by its library's name, which only a full
// unwind of each allocation reaches (tests/lsan.supp).
extern "C" const char* __asan_default_options() {
    // The sanitizer runtime looks this function up by its plain C name at startup, which is why it
    // has C linkage.
    return "fast_unwind_on_malloc=0";
}

namespace reelmint {
namespace {

using test::spinUntil;

// Each test gets its own project folder with a real video in it and a panel already mounted.
// Loading, playing and seeking go through the media backend and finish later, so the tests wait
// for results with spinUntil and do not read them right after a call.
class StageRenderedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A 2 second test pattern at 320x240 and 30 fps with a 440 Hz tone. The length matters:
        // the duration check expects 2 s and the seek target is capped just below it.
        const std::string video = test::testMedia().make(
            "stage-rendered.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=2", "-f",
                                   "lavfi", "-i", "sine=frequency=440:d=2", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
        dir = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(dir + "/internals"));
        // The folder has to exist before the copy below, as QFile::copy creates none.
        QDir().mkpath(QString::fromStdString(dir + "/exports"));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(video),
                                QString::fromStdString(dir + "/exports/final.mp4")));
        // The active editor is the standalone one: a project bound, no timeline.
        editor = activeEditorStore();
        // The project is bound before the panel is built, so the panel finds a project without a
        // timeline from its first look at the editor.
        editor->update([this](EditorState& s) {
            s.projectId = "rendered";
            s.store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
            s.playhead = 0;
        });
        StagePanelDeps deps;
        deps.makeOutput = [] { return std::unique_ptr<AudioOutput>(); };
        deps.watchRendered = [this](std::function<void(std::optional<std::string>)> fn) {
            // Called during construction of the panel, with the default reference set below. That
            // is why the first test can expect the rendered mode at once.
            fn(rendered);
            return renderedChanged.add(std::move(fn));
        };
        panel = std::make_unique<StagePanel>(std::move(deps));
        panel->resize(640, 560);
        panel->show();
    }
    void TearDown() override {
        // The panel goes before the state is reset, so it does not react to the reset. The editor
        // comes from activeEditorStore() and not from this fixture, so its state is put back to
        // the default for whoever uses it next.
        panel.reset();
        editor->update([](EditorState& s) { s = EditorState(); });
    }
    void setRendered(std::optional<std::string> ref) {
        rendered = ref;
        renderedChanged.notify(ref);
    }

    QTemporaryDir temp;
    std::string dir;
    EditorStorePtr editor;
    // The initial value is in place before SetUp runs, so each test starts with the copied video
    // as its reference.
    std::optional<std::string> rendered = "exports/final.mp4";
    Listeners<std::optional<std::string>> renderedChanged;
    std::unique_ptr<StagePanel> panel;
};

TEST_F(StageRenderedTest, APlainProjectShowsItsRenderedVideoWhichPlaysSeeksAndLeadsThePlayhead) {
    ASSERT_TRUE(panel->renderedShown());
    MediaPlayerView* player = panel->player();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->isVisible());
    // The buttons are searched for in a loop because either answer is fine here: they may be
    // missing altogether or present but hidden.
    for (QPushButton* b : panel->findChildren<QPushButton*>()) {
        if (b->accessibleName() == "Live" || b->accessibleName() == "Rendered") {
            EXPECT_FALSE(b->isVisible()) << "no timeline: no switch";
        }
    }
    ASSERT_TRUE(spinUntil([&] { return player->file().has_value(); }));
    // The player reports the full path, so the project folder is normalised before the relative
    // reference is added to it.
    EXPECT_EQ(*player->file(),
              QDir::cleanPath(QString::fromStdString(dir)).toStdString() + "/exports/final.mp4");
    // The length is known only once the backend has opened the file. The tolerance covers streams
    // that do not end exactly at 2 s.
    ASSERT_TRUE(spinUntil([&] { return std::abs(panel->duration() - 2) < 0.1; }))
        << "the video's own length";
    // This can be checked only on a machine that has no audio device; elsewhere the step is
    // skipped.
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        EXPECT_FALSE(player->hasAudioOutput()) << "no device, no output";
    }

    EventHub::instance().emit(EVENT_TOGGLE_PLAY);
    ASSERT_TRUE(spinUntil([&] { return player->playing(); }));
    ASSERT_TRUE(spinUntil([&] { return editor->state().playhead > 0.3; }))
        << "the playhead follows the video";
    // The playhead alone could move without a picture, so a decoded frame is asked for as well.
    EXPECT_FALSE(player->frame().isNull());
    EventHub::instance().emit(EVENT_TOGGLE_PLAY);
    ASSERT_TRUE(spinUntil([&] { return !player->playing(); }));

    // A playhead moved elsewhere by a second moves the video there.
    const double target = std::min(1.8, player->position() + 1);
    editor->setPlayhead(target);
    // The video is paused, so once the seek has landed the position stays and can be compared.
    EXPECT_TRUE(spinUntil([&] { return std::abs(player->position() - target) < 0.1; }));
    // The playhead has to remain at the target as well; the position from before the seek must not
    // pull it back.
    EXPECT_NEAR(editor->state().playhead, target, 0.1);
}

TEST_F(StageRenderedTest, ALinkOrAMissingFileShowsNothingAndOpensNoConnection) {
    // Waits for the good file first. Otherwise the empty player expected below could simply be one
    // that had not loaded yet.
    ASSERT_TRUE(spinUntil([&] { return panel->player() && panel->player()->file(); }));
    QTcpServer server;
    // With no port given, the system picks a free one, which then goes into the link. The server
    // really listens, so an attempt to open the link would arrive here.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const std::string link =
        "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/final.mp4";
    for (const std::string& ref : {link, std::string("exports/missing.mp4")}) {
        SCOPED_TRACE(ref);
        setRendered(ref);
        EXPECT_TRUE(spinUntil([&] { return !panel->player()->file(); }));
        // The toggle asks for playback with nothing loaded. The 300 ms of event loop after it give
        // a wrongly started player, or a connection, time to show up.
        EventHub::instance().emit(EVENT_TOGGLE_PLAY);
        QTest::qWait(300);
        EXPECT_FALSE(panel->player()->playing());
        EXPECT_TRUE(panel->player()->frame().isNull());
    }
    EXPECT_EQ(connections, 0);
    // Connections are never taken off the server, so one that arrived would still be pending here,
    // a second witness beside the counter.
    EXPECT_FALSE(server.hasPendingConnections());
}

}  // namespace
}  // namespace reelmint
