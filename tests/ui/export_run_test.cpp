// A real export started from the export dialog: the project's tool host, the export tool, the
// application's queue and the installed ffmpeg, watched through the visible export job until
// the file is there (and decodes), or until "Cancel render" stops a long one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/export_queue.h"
#include "gallery.h"
#include "lib/async.h"
#include "platform/data_root.h"
#include "platform/process_command_runner.h"
#include "storage/local_fs.h"
#include "store/export/video_export.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline_file.h"
#include "timeline/render/branding.h"
#include "tools/host/host_context.h"
#include "tools/host/tool_host.h"
#include "ui/export_dialog.h"
#include "ui_test_env.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;

// The context factory in SetUp opens the same project folder whatever id it is given, so this name
// does not have to be registered anywhere.
constexpr const char* PROJECT = "film";

// ffmpeg or ffprobe; its exit code, standard output and standard error.
struct Ran {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks for up to two minutes. Both outputs are trimmed, so a single printed value such as "480"
// can be compared without its line break.
Ran runProgram(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(120000);
    return {process.exitCode(), process.readAllStandardOutput().trimmed(),
            process.readAllStandardError().trimmed()};
}

// Builds a small project on disk and connects the dialog to the real export. Pressing "Export"
// starts runVideoExport, the tool host gets its context from the factory set here, and progress
// comes back through the shared job, whose status texts are collected in seen.
class ExportRunTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(root.isValid());
        for (const char* dir : {"film/internals", "film/library", "out"})
            ASSERT_TRUE(QDir().mkpath(root.filePath(dir)));
        // One second of moving test picture at 30 frames a second with a tone, which matches the
        // 30 source frames the short timeline takes from it.
        const std::string clip = test::testMedia().make(
            "export-run-clip.mp4",
            {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=1", "-f", "lavfi", "-i", "sine=d=1",
             "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
        const std::string still = test::testMedia().make(
            "export-run-still.png", {"-f", "lavfi", "-i", "testsrc2=s=640x360", "-frames:v", "1"});
        ASSERT_TRUE(QFile::copy(QString::fromStdString(clip),
                                root.filePath("film/library/media_clip.mp4")));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(still),
                                root.filePath("film/library/media_still.png")));
        // The ids are those the timelines refer to in media_ref, and the paths are relative to the
        // project folder.
        const Json rows = Json::array(
            {{{"id", "media_clip"}, {"filename", "clip.mp4"}, {"path", "library/media_clip.mp4"}},
             {{"id", "media_still"},
              {"filename", "still.png"},
              {"path", "library/media_still.png"}}});
        write("film/internals/library.json",
              Json{{"version", 1}, {"clips", rows}, {"folders", Json::array()}}.dump());

        // Closed before the factory is replaced, so a host from an earlier test cannot go on using
        // a context that points at another folder.
        closeToolHost();
        useExportJob().reset();
        // Overrides where the tool host gets its project from. The lambda reads the fixture's
        // temporary folder through this, so the override must not outlive the fixture.
        factory.emplace(hostContextFactorySeam().overrideForScope(
            [this](std::string projectId, std::string) -> QCoro::Task<ClientToolContextPtr> {
                auto ctx = std::make_shared<ClientToolContext>();
                ctx->store = ProjectStoreAccess::create(root.filePath("film").toStdString(),
                                                        std::make_shared<LocalFs>());
                // A runner that starts real processes. Both runner fields share the one instance,
                // so nothing sits between the export tool and ffmpeg.
                ctx->runner = std::make_shared<ProcessCommandRunner>();
                ctx->baseRunner = ctx->runner;
                ctx->projectId = std::move(projectId);
                co_return ctx;
            }));

        gallery.resize(1100, 720);
        gallery.findChild<Overlay*>()->hide();
        // What the menu bar does with the dialog's settings, once the user chose where.
        dialog = new ExportDialog(&gallery, {}, [this](ExportSettings settings) {
            // Returns without waiting for the export. The tests then run the event loop and watch
            // the job to learn when it ends.
            fireAndForget(runVideoExport(PROJECT, std::move(settings), dest().toStdString()));
        });
        // Qt runs slots in connection order, so connecting after the dialog is built lets a dialog
        // that already listens refresh its label first. Consecutive repeats are dropped, which
        // leaves one entry for each change of text.
        statuses = QObject::connect(&useExportJob(), &ExportJobStore::changed, [this] {
            const QString status = label("exportStatus")->text();
            if (seen.empty() || seen.back() != status) seen.push_back(status);
        });
        gallery.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    }
    void TearDown() override {
        // Resetting the job below would otherwise call the slot again and add to seen after the
        // test has ended.
        QObject::disconnect(statuses);
        // An export may still be writing when a test fails early. Waiting for the queue keeps it
        // from using the project folder while that is being removed, and the host is closed only
        // afterwards.
        spinUntil([] { return !exportQueue().busy(); }, 60s);
        closeToolHost();
        useExportJob().reset();
        UiTest::TearDown();
    }

    void write(const QString& rel, const std::string& bytes) {
        QFile file(root.filePath(rel));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(bytes));
    }

    // The second-long clip with its sound, or ten minutes of the still.
    void writeTimeline(bool tenMinutes) {
        // Both tracks take the same 30 frames, one second, so picture and sound end together.
        const auto clip = [](const char* id, const char* kind) {
            return test::clip(id, 0, 30,
                              {{"kind", kind},
                               {"media_ref", "media_clip"},
                               {"source_in", 0},
                               {"source_out", 30}});
        };
        // 18000 frames at 30 a second are 600 seconds. A single still fills them, which gives a
        // long render without a large source file.
        const Json tracks =
            tenMinutes
                ? Json::array({test::track(
                      "v1", "video",
                      Json::array({test::clip(
                          "s", 0, 18000, {{"kind", "image"}, {"media_ref", "media_still"}})}))})
                : Json::array({test::track("v1", "video", Json::array({clip("c", "video")})),
                               test::track("a1", "audio", Json::array({clip("s", "audio")}))});
        write("film/internals/timeline.json", serializeTimeline(*test::doc(tracks)));
    }

    // Opens the dialog, picks "480p" with the keyboard and presses "Export".
    void startAt480p() {
        dialog->open();
        auto* resolution = dialog->findChild<QWidget*>(QStringLiteral("exportResolution"));
        // "480p" is the sixth entry, so five Downs lead to it from the first. This relies on a
        // dialog whose choice has not been changed before.
        for (int i = 0; i < 5; ++i) QTest::keyClick(resolution, Qt::Key_Down);
        click("exportStart");
    }

    QString dest() const { return root.filePath("out/film.mp4"); }
    QLabel* label(const char* name) const {
        return dialog->findChild<QLabel*>(QString::fromLatin1(name));
    }
    QString status() const { return label("exportStatus")->text(); }
    void click(const char* name) {
        QTest::mouseClick(dialog->findChild<QWidget*>(QString::fromLatin1(name)), Qt::LeftButton);
    }

    // The ffmpeg processes this program started that are not reaped yet.
    static int ffmpegChildren() {
        int found = 0;
        // The listing also holds folders that are not processes. Those without a readable stat
        // file are skipped, and the test for the name and the parent drops the others.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + pid + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            // A line reads like "812 (ffmpeg) S 790 …". The name may itself hold spaces or
            // brackets, so the split starts after the last ")": field 0 is then the state and
            // field 1 the parent's process id, 790 here.
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (line.contains("(ffmpeg)") && fields.size() > 1 && fields[1].toLong() == ::getpid())
                ++found;
        }
        return found;
    }

    QTemporaryDir root;
    // Points the application's data folder at a place that does not exist, so the run does not
    // depend on what the user has there.
    test::ScopedEnv dataRoot{dataDirEnvName(), "/nonexistent/reelmint-data"};
    test::ScopedEnv projectsRoot{projectsDirEnvName(), std::nullopt};
    std::optional<Seam<HostContextFactory>::Override> factory;
    test::Gallery gallery;
    ExportDialog* dialog = nullptr;
    std::vector<QString> seen;  // the status line, each change
    QMetaObject::Connection statuses;
};

TEST_F(ExportRunTest, ADialogExportLandsAPlayableFile) {
    writeTimeline(false);
    startAt480p();
    // This would also end at once if no job had begun, so the "Done" check that follows is what
    // proves the export ran.
    ASSERT_TRUE(spinUntil([&] { return !useExportJob().exportRunning(); }, 120s));

    EXPECT_EQ(status(), "Done") << label("exportError")->text().toStdString();
    EXPECT_EQ(label("exportSaved")->text(), "Saved to " + dest());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "Preparing…");
    // The bar left "Starting…" for a percentage before the end.
    bool percent = false;
    for (const QString& s : seen) percent = percent || s.endsWith('%');
    EXPECT_TRUE(percent) << QStringList(seen.begin(), seen.end()).join(" | ").toStdString();

    // Decodes the whole file and throws the frames away. With messages limited to errors, an empty
    // error output means that ffmpeg had nothing to complain about.
    const Ran decode = runProgram("ffmpeg", {"-v", "error", "-i", dest(), "-f", "null", "-"});
    EXPECT_EQ(decode.code, 0);
    EXPECT_EQ(decode.err, "");
    // Prints one codec name per stream, so the comparison also fixes their number and order: video
    // first, then sound.
    const Ran streams = runProgram(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", dest()});
    EXPECT_EQ(streams.out.split('\n'), (QList<QByteArray>{"h264", "aac"}));
    // The chosen size reached ffmpeg: the portrait canvas at 480 across.
    const Ran width =
        runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=width", "-of", "csv=p=0", dest()});
    EXPECT_EQ(width.out, "480");
    const Ran length = runProgram(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", dest()});
    // The second of the timeline, then the end card every export carries.
    EXPECT_NEAR(length.out.toDouble(), 1 + ENDCARD_SEC, 0.25) << length.out.toStdString();
}

TEST_F(ExportRunTest, CancelRenderStopsALongExportAndLeavesNothing) {
    writeTimeline(true);
    startAt480p();
    auto* bar = dialog->findChild<ExportProgressBar*>();
    // An unknown position lies below the bar's minimum, so a value of 1 or more means that ffmpeg
    // has reported real progress and the cancel below interrupts a running render.
    ASSERT_TRUE(spinUntil([&] { return bar->value() >= 1; }, 120s)) << status().toStdString();
    EXPECT_TRUE(status().endsWith('%'));
    QTest::qWait(EXPORT_BAR_EASE_MS + 50);  // the bar's width settles for the picture

    const QString dir = test::binaryDir() + QStringLiteral("/artifacts");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(gallery.grab().toImage().save(dir + QStringLiteral("/export-dialog-progress.png")));

    click("exportCancel");
    ASSERT_TRUE(spinUntil([&] { return !useExportJob().exportRunning(); }, 60s));
    EXPECT_EQ(status(), "Cancelled");
    // The job may report its end before the process has been reaped, hence a short wait of its
    // own.
    EXPECT_TRUE(spinUntil([] { return ffmpegChildren() == 0; }, 5s));
    // The output folder must be empty: a cancelled export may leave neither the film nor a partial
    // file.
    EXPECT_EQ(QDir(root.filePath("out")).entryList(QDir::Files), QStringList());
}

}  // namespace
}  // namespace reelmint
