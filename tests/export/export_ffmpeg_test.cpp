// The export tool and the application's queue on a real project folder with the installed
// ffmpeg: the encode goes through its staging sibling and lands playable, with its ledger
// row and note; a cancel or a failing rename leaves an earlier file at the destination as it
// was, and nothing else behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "export/export_tool.h"
#include "lib/subscription.h"
#include "platform/process_command_runner.h"
#include "project/job_ledger.h"
#include "project/job_notes.h"
#include "storage/fs_like.h"
#include "storage/local_fs.h"
#include "support/media_fixture.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline_file.h"

namespace reelmint::export_ffmpeg_test {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

// The output folder while the encode runs: the staging sibling, beside an earlier export.
const QRegularExpression STAGING(R"(^(film\.mp4, )?film\.part-[0-9a-z]{6}\.mp4$)");

class ExportFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* dir : {"film/internals", "film/library", "out"})
            QDir().mkpath(root.filePath(dir));
        // The source is encoded as mpeg4 on purpose: finding h264 in the export later shows that
        // the picture was really encoded again and not just copied.
        const std::string clip = test::testMedia().make(
            "export-source.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=2", "-f", "lavfi",
                                  "-i", "sine=d=2", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
        const std::string still = test::testMedia().make(
            "export-still.png", {"-f", "lavfi", "-i", "testsrc2=s=640x360", "-frames:v", "1"});
        QFile::copy(QString::fromStdString(clip), root.filePath("film/library/media_clip.mp4"));
        QFile::copy(QString::fromStdString(still), root.filePath("film/library/media_still.png"));
        // The ids are what the timeline's `media_ref` values point at, and the paths are relative
        // to the project folder, matching the two copies made above.
        const Json rows = Json::array(
            {{{"id", "media_clip"}, {"filename", "clip.mp4"}, {"path", "library/media_clip.mp4"}},
             {{"id", "media_still"},
              {"filename", "still.png"},
              {"path", "library/media_still.png"}}});
        write("film/internals/library.json",
              Json{{"version", 1}, {"clips", rows}, {"folders", Json::array()}}.dump());
        // The context carries the signal of `turn`, so a test can end the asking turn while its
        // export is still going.
        ctx = std::make_shared<const ClientToolContext>(
            ClientToolContext{store, runner, turn->signal(), std::nullopt, "film", runner});
    }

    void TearDown() override {
        // The queue outlives the fixture, while its job works in the temporary folder and its
        // events reach handlers that hold `this`. Waiting here lets the job finish before the
        // members are destroyed.
        spinUntil([] { return !exportQueue().busy(); }, 60s);
    }

    void write(const QString& rel, const std::string& bytes) {
        QFile file(root.filePath(rel));
        // A failed assertion returns from this helper only, not from the calling test. The file is
        // closed when `file` goes out of scope, so the bytes are written out by the time the
        // caller goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(bytes));
    }

    // One clip on a video track: a second of the clip, or ten minutes of the still.
    void writeTimeline(bool longEncode) {
        // Lengths are in frames at 30 a second: 18000 / 30 is 600 seconds, and 30 is one second.
        // The long one gives a cancel time to arrive while the encoder is still working.
        const Json clip = longEncode ? test::clip("s", 0, 18000,
                                                  {{"kind", "image"}, {"media_ref", "media_still"}})
                                     : test::clip("c", 0, 30,
                                                  {{"kind", "video"},
                                                   {"media_ref", "media_clip"},
                                                   {"source_in", 0},
                                                   {"source_out", 30}});
        const TimelinePtr timeline =
            test::doc(Json::array({test::track("v1", "video", Json::array({clip}))}));
        write("film/internals/timeline.json", serializeTimeline(*timeline));
    }

    std::string dest() const { return root.filePath("out/film.mp4").toStdString(); }

    // The output folder's files, sorted and joined by ", ".
    std::string outFiles() const {
        // Sorting by name puts "film.mp4" before "film.part-...", which is the order the STAGING
        // pattern expects.
        return QDir(root.filePath("out"))
            .entryList(QDir::Files, QDir::Name)
            .join(", ")
            .toStdString();
    }

    // Whether a running process names a file of the output folder.
    bool encoderRunning() const {
        const QByteArray out = root.filePath("out/").toUtf8();
        // Entries of /proc that are not processes have no cmdline file, so the open fails and they
        // are skipped. The temporary folder's path is unique to this fixture, so an ffmpeg started
        // elsewhere does not match.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(out)) return true;
        }
        return false;
    }

    // Queues the export to out/film.mp4; every progress record of it runs `onProgress`.
    std::string start(std::function<void(const std::string& jobId)> onProgress = {}) {
        // This returns once the job is queued, not once it is encoded; callers wait for `settled`
        // themselves.
        const ToolResult queued =
            runUntilDone(exportTimelineTool({{"output_path", dest()}}, ctx), 60s);
        EXPECT_EQ(queued.value("ok", false), true) << queued.dump();
        jobId = queued.value("job_id", "");
        // Both handlers filter on `jobId`, because the queue is shared by the whole process and
        // may report other jobs. `onProgress` is captured by value since the records arrive after
        // this function has returned.
        progress = exportQueue().progress().add(
            [this, onProgress](const std::string& id, const RenderProgress&) {
                if (id != jobId) return;
                // Only the first listing is kept, and it is taken before `onProgress` runs: a
                // cancel made there could remove the staging file before it was seen.
                if (stagedWhileRunning.empty()) stagedWhileRunning = outFiles();
                if (onProgress) onProgress(id);
            });
        settling = exportQueue().settled().add([this](const std::string& id, SettledJob job) {
            if (id == jobId) settled = std::move(job);
        });
        return jobId;
    }

    std::optional<JobStatus> ledgerStatus() {
        // Opens the ledger anew through the store instead of asking the queue, so the answer is
        // what was saved in the project folder. A job without a row gives nullopt.
        const JobLedgerPtr ledger = runUntilDone(JobLedger::open(store));
        for (const JobRecord& record : ledger->list())
            if (record.id == jobId) return record.status;
        return std::nullopt;
    }

    // Declared first and so destroyed last: the folder stays until everything that works in it is
    // gone. The subscriptions at the end go first, before the strings and the result their
    // handlers write to.
    QTemporaryDir root;
    // Calls pass through to the real disk unless a test installs a hook that throws.
    std::shared_ptr<test::FaultyFs> fs =
        std::make_shared<test::FaultyFs>(std::make_shared<LocalFs>());
    ProjectStorePtr store = ProjectStoreAccess::create(root.filePath("film").toStdString(), fs);
    std::shared_ptr<CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
    std::shared_ptr<AbortController> turn = std::make_shared<AbortController>();
    ClientToolContextPtr ctx;
    std::string jobId;
    std::string stagedWhileRunning;  // the output folder at the first progress record
    std::optional<SettledJob> settled;
    Subscription progress;
    Subscription settling;
};

TEST_F(ExportFfmpeg, LandsThroughItsStagingSiblingWithLedgerRowAndNote) {
    writeTimeline(false);
    start();
    // The turn that asked ends at once; the export is not its to stop.
    turn->abort();
    // This has to be an assertion that stops the test, since `settled` is dereferenced from here
    // on.
    ASSERT_TRUE(spinUntil([&] { return settled.has_value(); }, 120s));

    EXPECT_EQ(settled->status, JobStatus::Done) << settled->error.value_or("");
    // `rfind` with position 0 tests for a prefix, which leaves room for a list of warnings after
    // the filename.
    EXPECT_EQ(settled->detail.value_or("").rfind("saved as film.mp4", 0), 0u)
        << settled->detail.value_or("");
    EXPECT_TRUE(STAGING.match(QString::fromStdString(stagedWhileRunning)).hasMatch())
        << stagedWhileRunning;
    // The staging name must be gone as well, which shows that the file was moved into place and
    // not copied.
    EXPECT_EQ(outFiles(), "film.mp4");
    EXPECT_EQ(ledgerStatus(), JobStatus::Done);
    bool noted = false;
    // Notes are looked up by project folder, and this one must carry the same detail text as the
    // settled event.
    for (const SettledJob& note : processJobNotes().pendingJobNotes(store->projectDir()))
        noted = noted || (note.id == jobId && note.detail == settled->detail);
    EXPECT_TRUE(noted);

    // Playable: every frame and sample decodes.
    QByteArray streams;
    std::string error;
    // Runs args[0] with the remaining arguments and returns its exit code. Each run overwrites
    // `error`, so it has to be checked before the next call.
    const auto probe = [&](const QStringList& args, QByteArray* out) {
        QProcess process;
        process.start(args[0], args.mid(1));
        process.waitForFinished(120000);
        if (out) *out = process.readAllStandardOutput();
        error = process.readAllStandardError().toStdString();
        return process.exitCode();
    };
    const QString film = QString::fromStdString(dest());
    // The null output decodes everything and writes no file. With "-v error" ffmpeg prints nothing
    // but errors, so an empty `error` means that no frame or sample was complained about.
    EXPECT_EQ(probe({"ffmpeg", "-v", "error", "-i", film, "-f", "null", "-"}, nullptr), 0);
    EXPECT_EQ(error, "");
    ASSERT_EQ(probe({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                     "csv=p=0", film},
                    &streams),
              0);
    EXPECT_EQ(streams.trimmed().split('\n').first(), "h264") << streams.toStdString();
}

// The earlier export at the destination survives a cancelled encode and a rename that fails
// after a complete one; neither an encoder nor a staging file is left.
TEST_F(ExportFfmpeg, AFailedExportLeavesTheEarlierFileAndNothingElse) {
    // The cancel needs the ten-minute encode so that it lands while ffmpeg runs; the failing
    // rename needs the short one so that the encode completes first.
    struct Case {
        std::string what;
        bool longEncode;
        bool cancel;
        bool failRename;
        std::string error;  // "" when any message will do
    } cases[] = {
        {"cancelled mid-encode", true, true, false, "export cancelled"},
        {"the rename fails", false, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier file is plain text, so any write by the encoder would show in the comparison
        // below. The state of the previous case is cleared too, or the wait would end at once on
        // the old result.
        write("out/film.mp4", "the earlier export");
        writeTimeline(c.longEncode);
        settled.reset();
        stagedWhileRunning.clear();
        // Only renames of a staging path fail; every other file operation goes through, so the
        // failure can still be recorded in the ledger. The hook refers to `c` and is removed at
        // the end of each pass.
        fs->onCall([&](const test::FsCall& call) {
            if (c.failRename && call.op == "rename" &&
                call.path.find(".part-") != std::string::npos)
                throw FsError(FsErrorKind::Other, "rename refused (injected)");
        });
        // The cancel comes from inside a progress record, which shows that the encode has begun.
        start([&](const std::string& id) {
            if (c.cancel) cancelExport(id);
        });
        ASSERT_TRUE(spinUntil([&] { return settled.has_value(); }, 120s));

        EXPECT_EQ(settled->status, JobStatus::Failed);
        // The rename case leaves the wording open, but the check after this still demands some
        // message.
        if (!c.error.empty()) {
            EXPECT_EQ(settled->error, c.error);
        }
        EXPECT_FALSE(settled->error.value_or("").empty());
        EXPECT_TRUE(STAGING.match(QString::fromStdString(stagedWhileRunning)).hasMatch())
            << "the staging file was written: " << stagedWhileRunning;
        // The encoder's process may take a moment to disappear after the job has settled, hence
        // the short wait.
        EXPECT_TRUE(spinUntil([&] { return !encoderRunning(); }, 5s));
        EXPECT_EQ(outFiles(), "film.mp4");
        QFile earlier(QString::fromStdString(dest()));
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), "the earlier export");
        EXPECT_EQ(ledgerStatus(), JobStatus::Failed);
        // The reservation must be released here, as the next case exports to the same path.
        EXPECT_FALSE(isDestinationReserved(dest()));
        fs->onCall(nullptr);
    }
}

}  // namespace
}  // namespace reelmint::export_ffmpeg_test
