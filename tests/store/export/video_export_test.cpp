// The video export the user watches, over a project's tool host whose export tool is
// scripted against the application's real export queue: the arguments it gets, the queue's
// events kept by job id until the tool answers, every way the job ends, and the abort before
// and after the tool answered.
#include "store/export/video_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "export/export_queue.h"
#include "lib/async.h"
#include "platform/data_root.h"
#include "platform/process_command_runner.h"
#include "storage/local_fs.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "tools/host/host_context.h"
#include "tools/host/tool_host.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

// The project id and also the name of its folder: SetUp creates "film/internals" under the
// temporary root, and the context factory opens its store on "film".
constexpr const char* PROJECT = "film";

// What the scripted tool and its encode do in one run. With every field left at its default, the
// tool queues the job and answers at once, and the encode succeeds without reporting progress.
struct Script {
    std::optional<Json> refusal{};    // answered instead of queueing
    bool holdBeforeSubmit = false;    // the tool still checking
    bool holdAfterSubmit = false;     // queued, not answered yet
    bool settleBeforeAnswer = false;  // answers only once the encode settled
    bool progress = false;            // one record: 1 of 4 s at twice real time
    bool holdEncode = false;          // runs until released or cancelled
    std::optional<std::string> encodeError{};
    bool failBuild = false;
};

// The moment at which the export is aborted. Each value but Nothing is reached by waiting for
// flags that the scripted tool or encode sets, not by waiting a fixed time.
enum class Press { Nothing, WhileChecking, BeforeAnswer, WhileEncoding };

// The export queue, the tool host and the export job belong to the process, not to a test. The
// fixture therefore clears them on both sides of each test and puts its own parts in through the
// factory and the tool registry.
class VideoExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.filePath("film/internals")));
        // A host left open by an earlier test would still hold that test's context, so it is
        // closed before the factory is replaced.
        closeToolHost();
        useExportJob().reset();
        factory.emplace(hostContextFactorySeam().overrideForScope(
            [this](std::string projectId, std::string) -> QCoro::Task<ClientToolContextPtr> {
                // This lambda is a coroutine, so the exception is kept in its task and comes out
                // where the context is awaited, not where the factory is called.
                if (script.failBuild) throw std::runtime_error("no tool context for film");
                auto ctx = std::make_shared<ClientToolContext>();
                ctx->store = ProjectStoreAccess::create(root.filePath("film").toStdString(),
                                                        std::make_shared<LocalFs>());
                ctx->runner = std::make_shared<ProcessCommandRunner>();
                ctx->baseRunner = ctx->runner;
                ctx->projectId = std::move(projectId);
                co_return ctx;
            }));
        // Collects the ids of settled jobs for settleBeforeAnswer. The set is not emptied between
        // cases, which is why the wait there looks for its own id.
        settledIds = exportQueue().settled().add(
            [this](const std::string& id, SettledJob) { settled.insert(id); });
    }
    void TearDown() override {
        // A job still running holds lambdas that capture this fixture, so the queue has to come to
        // rest before the members are destroyed.
        spinUntil([] { return !exportQueue().busy(); });
        closeToolHost();
        useExportJob().reset();
    }

    // Starts the export with the scripted tool in place of the real one.
    QCoro::Task<void> start(ExportSettings settings, std::string outputPath) {
        // This method is not a coroutine, so the scripted tool is registered before the export's
        // own task is created. With failBuild the registration still goes through, and the failure
        // reaches the export job instead.
        openToolHost(PROJECT)->registry().registerTool(
            "export", [this](Json args, ClientToolContextPtr ctx) {
                return exportTool(std::move(args), std::move(ctx));
            });
        return runVideoExport(PROJECT, std::move(settings), std::move(outputPath));
    }

    QCoro::Task<ToolResult> exportTool(Json args, ClientToolContextPtr ctx) {
        // Stored before the first wait, so a test can look at the arguments while the tool is
        // held.
        seenArgs = args;
        if (script.holdBeforeSubmit) {
            checking = true;
            co_await answerGate;
        }
        // Comes after the hold, so that an abort can be pressed first and the refusal arrive
        // afterwards. A refused export submits nothing to the queue.
        if (script.refusal) co_return *script.refusal;
        ExportSpec job;
        job.store = ctx->store;
        // The scripted encode writes no file, so this path names a destination at which nothing
        // appears.
        job.destPath = root.filePath("out/film.mp4").toStdString();
        job.stagePath = job.destPath;
        job.filename = "film.mp4";
        job.run = [this](AbortSignalPtr signal, ExportProgressFn onProgress) {
            return encode(std::move(signal), std::move(onProgress));
        };
        QCoro::Task<ExportSubmission> submit = exportQueue().submitExport(std::move(job));
        const ExportSubmission submission = co_await std::move(submit);
        // Kept so that a test can later send progress under this id.
        jobId = submission.jobId;
        if (script.holdAfterSubmit) {
            queued = true;
            co_await answerGate;
        }
        // Holds the answer back until the queue has announced the end of the job. The export
        // cannot know the id yet at that moment, so it passes only if it kept the event and finds
        // it again once the answer names the job.
        if (script.settleBeforeAnswer) {
            const std::string id = submission.jobId;
            QCoro::Task<void> wait = waitFor([this, id] { return settled.contains(id); });
            co_await std::move(wait);
        }
        // The duration is what progress is measured against: 1000 ms of 4 s make a fraction of
        // 0.25.
        co_return Json{{"ok", true},
                       {"status", "exporting"},
                       {"job_id", submission.jobId},
                       {"saved_to", "film.mp4"},
                       {"duration_s", 4.0}};
    }

    QCoro::Task<ExportRunOutcome> encode(AbortSignalPtr signal, ExportProgressFn onProgress) {
        encoding = true;
        // Reported before the hold, so together with holdAfterSubmit the record arrives while the
        // export still waits for the job id.
        if (script.progress) onProgress(RenderProgress{30, 60, 1000, 2, false});
        if (script.holdEncode) {
            // The copy shares its state with encodeGate, so resolving the member releases this
            // wait. A later case that assigns a new gate to the member leaves this one alone.
            Deferred<void> release = encodeGate;
            // Makes an abort reject the gate. The subscription has to stay alive during the wait
            // below, or a cancelled encode would hang.
            const Subscription cancel = rejectOnAbort(release, signal);
            try {
                co_await release;
            } catch (const AbortError&) {
                // A killed encode ends with an ordinary error. The cases still expect "export
                // cancelled", so the export must not pass this text on after an abort.
                throw std::runtime_error("ffmpeg was killed");
            }
        }
        if (script.encodeError) throw std::runtime_error(*script.encodeError);
        co_return ExportRunOutcome{};
    }

    // Polls every 5 ms and has no limit of its own. The condition is taken by value, so it lives
    // in the coroutine's frame for as long as the wait lasts.
    static QCoro::Task<void> waitFor(std::function<bool()> done) {
        while (!done()) co_await sleepFor(5ms);
    }

    QTemporaryDir root;
    // The data root points to a folder that is not there and the projects root is unset, so the
    // settings of the machine running the tests have no influence.
    test::ScopedEnv dataRoot{dataDirEnvName(), "/nonexistent/reelmint-data"};
    test::ScopedEnv projectsRoot{projectsDirEnvName(), std::nullopt};
    std::optional<Seam<HostContextFactory>::Override> factory;
    Script script;
    // Serves both holds of the tool, before and after queueing; the encode has a gate of its own.
    Deferred<void> answerGate;
    Deferred<void> encodeGate;
    bool checking = false;
    bool queued = false;
    bool encoding = false;
    Json seenArgs;
    std::string jobId;
    std::set<std::string> settled;
    Subscription settledIds;
};

TEST_F(VideoExportTest, EveryWayTheExportEndsFinishesTheJob) {
    const std::string chosen = "/home/u/out/film.mp4";
    struct Case {
        const char* what;
        Script script;
        Press press;
        std::string outputPath;
        ExportPhase phase;
        std::optional<std::string> error;
        std::optional<std::string> savedTo;
    } cases[] = {
        {"an encode that settles before the tool answers",
         {.settleBeforeAnswer = true},
         Press::Nothing,
         chosen,
         ExportPhase::Done,
         std::nullopt,
         chosen},
        {"no destination chosen: the tool's file name",
         {},
         Press::Nothing,
         "",
         ExportPhase::Done,
         std::nullopt,
         "film.mp4"},
        {"the encode fails",
         {.encodeError = "ffmpeg render failed (code=1). Read stderr_tail."},
         Press::Nothing,
         chosen,
         ExportPhase::Failed,
         "ffmpeg render failed (code=1). Read stderr_tail.",
         std::nullopt},
        {"a refusal",
         {.refusal =
              Json{{"ok", false}, {"error", "timeline is empty — add clips before rendering"}}},
         Press::Nothing,
         chosen,
         ExportPhase::Failed,
         "timeline is empty — add clips before rendering",
         std::nullopt},
        {"a refusal without a message",
         {.refusal = Json{{"ok", false}}},
         Press::Nothing,
         chosen,
         ExportPhase::Failed,
         "unknown error",
         std::nullopt},
        {"the tool host cannot be built",
         {.failBuild = true},
         Press::Nothing,
         chosen,
         ExportPhase::Failed,
         "no tool context for film",
         std::nullopt},
        {"cancelled while encoding",
         {.holdEncode = true},
         Press::WhileEncoding,
         chosen,
         ExportPhase::Cancelled,
         "export cancelled",
         std::nullopt},
        {"cancelled after queueing, before the answer",
         {.holdAfterSubmit = true, .holdEncode = true},
         Press::BeforeAnswer,
         chosen,
         ExportPhase::Cancelled,
         "export cancelled",
         std::nullopt},
        {"cancelled while the tool still checks",
         {.holdBeforeSubmit = true, .holdEncode = true},
         Press::WhileChecking,
         chosen,
         ExportPhase::Cancelled,
         "export cancelled",
         std::nullopt},
        {"cancelled, then the tool refuses",
         {.refusal = Json{{"ok", false}, {"error", "timeline.json not found"}},
          .holdBeforeSubmit = true},
         Press::WhileChecking,
         chosen,
         ExportPhase::Cancelled,
         "export cancelled",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = c.script;
        // A gate resolved by the case before would let this one run straight through its hold, so
        // both are made anew.
        answerGate = {};
        encodeGate = {};
        checking = queued = encoding = false;
        jobId.clear();
        // The next open then has to ask the factory for a context again, which is what lets
        // failBuild take effect after cases that built one.
        closeToolHost();

        QCoro::Task<void> run = start({}, c.outputPath);
        switch (c.press) {
            case Press::WhileChecking:
                ASSERT_TRUE(spinUntil([&] { return checking; }));
                break;
            case Press::BeforeAnswer:
                // Both flags are needed, because the queue starts the encode independently of the
                // tool, and either may come first.
                ASSERT_TRUE(spinUntil([&] { return queued && encoding; }));
                break;
            case Press::WhileEncoding:
                ASSERT_TRUE(spinUntil([&] { return encoding; }));
                break;
            case Press::Nothing:
                break;
        }
        if (c.press != Press::Nothing) {
            // abort() hands out the function that cancels, and the second pair of parentheses
            // below calls it. It has to be checked first because it is empty when no export can be
            // cancelled, as the check after the run expects.
            ASSERT_TRUE(useExportJob().abort());
            useExportJob().abort()();
        }
        // Resolved in every case, also where nobody waits on it. In the cases held by this gate
        // the tool goes on only now, after the abort. The encode's gate is not resolved in this
        // test, so a held encode ends through the abort or not at all.
        answerGate.resolve();
        runUntilDone(std::move(run));

        const ExportJob& job = useExportJob().job();
        // Compared by name, so that a failure prints a readable phase.
        EXPECT_EQ(exportPhaseName(job.phase), exportPhaseName(c.phase));
        EXPECT_EQ(job.error, c.error);
        // A chosen path takes precedence over the tool's "film.mp4", which is shown when no path
        // was chosen.
        EXPECT_EQ(job.savedTo, c.savedTo);
        EXPECT_FALSE(useExportJob().abort());
        if (c.phase == ExportPhase::Done) {
            EXPECT_EQ(job.fraction, 1.0);
            EXPECT_EQ(job.etaSec, 0.0);
        }
        // Nothing of it is left in the queue.
        EXPECT_TRUE(spinUntil([] { return !exportQueue().busy(); }));
        EXPECT_TRUE(listExports().empty());
    }
}

TEST_F(VideoExportTest, TheToolGetsTheSettingsAndTheJobOnlyItsOwnEncodesProgress) {
    // Progress reported before the tool answered is not lost; another export's never shows.
    script.holdAfterSubmit = true;
    script.progress = true;
    script.holdEncode = true;
    QCoro::Task<void> run = start({"1080p", "high", 30}, "/home/u/film.mp4");
    ASSERT_TRUE(spinUntil([&] { return queued && encoding; }));
    // The progress record is already out, but the job stays in its first phase until the answer
    // tells which id is its own.
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Preparing);
    EXPECT_EQ(seenArgs, (Json{{"format", "mp4"},
                              {"resolution", "1080p"},
                              {"quality", "high"},
                              {"fps", 30},
                              {"output_path", "/home/u/film.mp4"}}));
    answerGate.resolve();
    ASSERT_TRUE(spinUntil([] { return useExportJob().job().phase == ExportPhase::Rendering; }));
    const ExportJob& job = useExportJob().job();
    EXPECT_EQ(job.fraction, 0.25);
    // Three of the four seconds remain, and at twice real time they take 1.5 s.
    EXPECT_EQ(job.etaSec, 1.5);
    EXPECT_EQ(job.speed, 2);
    EXPECT_EQ(job.frame, 30);

    // Taken for this job's own progress, 3900 ms of 4 s would show as 0.975.
    exportQueue().progress().notify("job_other", RenderProgress{900, 60, 3900, 9, false});
    EXPECT_EQ(useExportJob().job().fraction, 0.25);
    encodeGate.resolve();
    runUntilDone(std::move(run));
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Done);
    // Progress that arrives after the end changes nothing.
    exportQueue().progress().notify(jobId, RenderProgress{60, 60, 2000, 2, false});
    // The late record stands at 2000 ms and would have set the fraction back to 0.5.
    EXPECT_EQ(useExportJob().job().fraction, 1.0);

    // Untouched settings: no frame rate, and without a chosen path no destination.
    useExportJob().reset();
    script = {};
    runUntilDone(start({}, ""));
    // The keys of unset values are left out of the arguments, not sent as null.
    EXPECT_EQ(seenArgs, (Json{{"format", "mp4"}, {"resolution", "source"}, {"quality", "medium"}}));
}

}  // namespace
}  // namespace reelmint
