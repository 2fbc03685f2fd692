/*
 * Exercises the per-project tool host: how hosts are cached and built, and what a tool call is
 * given while it runs. Opening a host starts an asynchronous build through a context factory,
 * which the fixture replaces with one that can be held back, made to fail or made to leave out the
 * runner. A call then goes through the host, which gives it a signal and an origin of its own and,
 * for job tools of an open document, a job in that document's scope. The cache and the editor
 * snapshot belong to the process, so the fixture clears both around each test.
 */
#include "tools/host/tool_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/catalogue_rows.h"
#include "platform/data_root.h"
#include "platform/process_command_runner.h"
#include "project/engine_fixture.h"
#include "support/process_state.h"
#include "support/scoped_env.h"
#include "tools/editor_context_snapshot.h"
#include "tools/generate/generation_jobs.h"
#include "tools/host/host_context.h"
#include "tools/transcribe/transcribe.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

using PendingResult = test::Pending<ToolResult>;

using test::isAlive;

// Runs /bin/sh, which the application itself never may.
std::shared_ptr<CommandRunner> shellRunner() {
    // Every name is taken as the program's own location, so "/bin/sh" is started just as it is
    // written. The runner is static and shared by all the contexts built here.
    static const auto runner = std::make_shared<ProcessCommandRunner>([](std::string_view program) {
        return ProgramLocation{std::string(program), {}};
    });
    return runner;
}

// An open project "demo" whose host builds its context over the fixture's store and a runner
// of real programs; the data root points nowhere, so the project lives in its default folder.
class ToolHostTest : public test::EngineTest {
protected:
    ToolHostTest() {
        // Hosts left in the cache by an earlier test were built with that test's factory and
        // store, so they have to go before this one opens any.
        closeToolHost();
        factory.emplace(hostContextFactorySeam().overrideForScope(
            [this](std::string projectId, std::string) -> QCoro::Task<ClientToolContextPtr> {
                // Counted before the hold, so that a test can see a build has begun while it is
                // still waiting.
                ++builds;
                if (buildHold) co_await *buildHold;
                // Read only after the hold is released: a test may start a build, set this flag
                // while the build waits, and have that build fail.
                if (failBuilds) throw std::runtime_error("no context");
                auto ctx = std::make_shared<ClientToolContext>();
                ctx->store = store;
                if (withRunner) {
                    ctx->runner = shellRunner();
                    ctx->baseRunner = ctx->runner;
                }
                ctx->projectId = std::move(projectId);
                co_return ctx;
            }));
    }
    ~ToolHostTest() override {
        // Closes the hosts while the factory override and the store they use still exist; members
        // are destroyed only after this body.
        closeToolHost();
        setEditorContextSnapshot({});
    }

    std::shared_ptr<ProjectToolHost> readyHost() {
        auto host = openToolHost(ID);
        runUntilDone(awaitReady(host));
        return host;
    }
    // Takes the host by value, which keeps it alive in the coroutine's frame until the build has
    // ended, even if the cache lets go of it meanwhile.
    static QCoro::Task<void> awaitReady(std::shared_ptr<ProjectToolHost> host) {
        co_await host->ready();
    }

    // The jobs of the open document's scope, by kind.
    std::vector<std::string> jobKinds() const {
        // Stays empty when no document is open, so the outside call can be checked in the same way
        // as the others.
        std::vector<std::string> kinds;
        if (document)
            for (const ProjectJobInfo& job : document->jobs()->list()) kinds.push_back(job.kind);
        return kinds;
    }

    test::ScopedEnv dataRoot{dataDirEnvName(), "/nonexistent/reelmint-data"};
    test::ScopedEnv projectsRoot{projectsDirEnvName(), std::nullopt};
    std::optional<Seam<HostContextFactory>::Override> factory;
    int builds = 0;
    bool failBuilds = false;
    bool withRunner = true;
    std::optional<Deferred<void>> buildHold;
};

TEST_F(ToolHostTest, CacheKeepsOneHostPerProjectUntilClosedOrItsBuildFails) {
    const auto first = readyHost();
    // The second open comes from the cache. That is why the three ready hosts of this part cost
    // three builds and not four.
    EXPECT_EQ(openToolHost(ID), first);
    EXPECT_NE(first->store(), nullptr);

    closeToolHost(ID);
    const auto second = readyHost();
    EXPECT_NE(second, first);
    closeToolHost();
    const auto third = readyHost();
    EXPECT_NE(third, second);
    EXPECT_EQ(builds, 3);
    closeToolHost();

    // A failed build leaves; once the fault clears the next open works.
    failBuilds = true;
    const auto failed = openToolHost(ID);
    EXPECT_THROW(runUntilDone(awaitReady(failed)), std::runtime_error);
    // A host whose build failed passes the same error on to a call made through it, instead of
    // running the tool without a context.
    EXPECT_THROW(runUntilDone(failed->run("get_timeline", Json::object())), std::runtime_error);
    failBuilds = false;
    const auto recovered = openToolHost(ID);
    EXPECT_NE(recovered, failed);
    runUntilDone(awaitReady(recovered));
    closeToolHost();

    // An old host failing late never evicts the newer one.
    buildHold.emplace();
    // This copy shares its state with the member. It can still release the waiting build after the
    // member has been reset for the newer host.
    Deferred<void> hold = *buildHold;
    const int buildsBefore = builds;
    const auto old = openToolHost(ID);
    // The old build must have reached the hold before the host is closed and the hold removed;
    // otherwise it might never wait and the overlap would not happen.
    ASSERT_TRUE(spinUntil([&] { return builds == buildsBefore + 1; }));
    closeToolHost(ID);
    buildHold.reset();
    const auto newer = readyHost();
    // Set only once the newer host is ready, so the old build alone sees it when the hold is
    // released.
    failBuilds = true;
    hold.resolve();
    EXPECT_THROW(runUntilDone(awaitReady(old)), std::runtime_error);
    // Gives any cleanup that follows the late failure a chance to run; a wrong eviction would
    // otherwise happen after the check and go unseen.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(openToolHost(ID), newer);

    // An id no folder can be made for fails the build.
    const auto unsafe = openToolHost("../up");
    EXPECT_THROW(runUntilDone(awaitReady(unsafe)), std::invalid_argument);
    // A second open gives a different host, which shows that the failed one didn't stay in the
    // cache.
    EXPECT_NE(openToolHost("../up"), unsafe);
}

TEST_F(ToolHostTest, OnlyJobToolsOfAnOpenDocumentRunInItsScope) {
    struct Case {
        const char* name;
        const char* tool;
        bool documentOpen;
        std::vector<std::string> jobsWhileRunning;
    };
    const Case cases[] = {
        {"a job tool of an open project", "import_media", true, {"tool.import_media"}},
        {"a read tool", "get_timeline", true, {}},
        {"a job tool with no document (an outside call)", "import_media", false, {}},
    };
    for (const Case& c : cases) {
        if (c.documentOpen)
            open(test::clips(1));
        else if (document) {
            // The document of the previous case has to be closed through the registry and let go,
            // or this call would still find its scope.
            runUntilDone(registry->discardClose(ID));
            document.reset();
        }
        const auto host = readyHost();
        std::vector<std::string> seen;
        // Registered under a real tool's name, because the name is what decides whether the call
        // becomes a job. The jobs are noted while the tool runs. The inner lambda captures
        // nothing, so its coroutine can't refer to a closure that is already gone.
        host->registry().registerTool(c.tool, [&](Json, ClientToolContextPtr) {
            seen = jobKinds();
            return []() -> QCoro::Task<ToolResult> { co_return Json{{"ok", true}}; }();
        });
        EXPECT_EQ(runUntilDone(host->run(c.tool, Json::object())), (Json{{"ok", true}})) << c.name;
        EXPECT_EQ(seen, c.jobsWhileRunning) << c.name;
        // The job has left the scope by the time the result is handed over, so a finished call
        // doesn't hold up a later close.
        EXPECT_TRUE(jobKinds().empty()) << c.name;
        closeToolHost();
    }

    // Once the close begins, a job tool is refused before it starts.
    open(test::clips(1));
    const auto host = readyHost();
    bool ran = false;
    host->registry().registerTool("import_media", [&](Json, ClientToolContextPtr) {
        ran = true;
        return []() -> QCoro::Task<ToolResult> { co_return Json{{"ok", true}}; }();
    });
    // Only the beginning of the close is needed: the scope refuses new jobs from here on, though
    // the document is still open.
    document->jobs()->beginClose();
    EXPECT_EQ(runUntilDone(host->run("import_media", Json::object())),
              (Json{{"ok", false}, {"error", "import_media: not run — the project is closing"}}));
    EXPECT_FALSE(ran);
}

// How a test tool starts its child.
enum class Start { CallRunner, OwnSignal, BaseRunner };
// What ends the call.
enum class End { Stop, Close };

TEST_F(ToolHostTest, ChildrenDieWithTheCallUnlessTheyRunForSomeoneElse) {
    struct Case {
        const char* name;
        Start start;
        End end;
        bool killed;
    };
    // A command started through the call's runner without a signal ends with the call, whether by
    // Stop or by the project's close. Giving it a signal of its own, or starting it through the
    // base runner, unties it from the call.
    const Case cases[] = {
        {"Stop, through the call's runner", Start::CallRunner, End::Stop, true},
        {"the project's close, through the call's runner", Start::CallRunner, End::Close, true},
        {"Stop, with the command's own signal", Start::OwnSignal, End::Stop, false},
        {"Stop, through the base runner", Start::BaseRunner, End::Stop, false},
    };
    for (const Case& c : cases) {
        // A fresh document for each case, since one whose scope has begun to close takes no more
        // jobs.
        open(test::clips(1));
        const auto host = readyHost();
        AbortController own;
        std::string out;
        host->registry().registerTool(
            "import_media", [&](Json, ClientToolContextPtr ctx) -> QCoro::Task<ToolResult> {
                const std::shared_ptr<CommandRunner> runner =
                    c.start == Start::BaseRunner ? ctx->baseRunner : ctx->runner;
                // Null leaves the choice of signal to the runner. The separate signal is never
                // fired, so nothing in this test stops a command bound to it.
                AbortSignalPtr signal = c.start == Start::OwnSignal ? own.signal() : nullptr;
                auto running =
                    runner->run("/bin/sh", {"-c", "sleep 60 & echo $$ $!; wait"}, std::move(signal),
                                std::nullopt, [&](const std::string& chunk) { out += chunk; });
                CommandResult result = co_await std::move(running);
                co_return Json{{"ok", result.code == 0}, {"stderr", result.stderr}};
            });
        AbortController stop;
        auto pending = std::make_shared<PendingResult>();
        auto task =
            test::collect(host->run("import_media", Json::object(), stop.signal()), pending);
        // The line break shows that both pids have arrived in full; a chunk could end in the
        // middle of a number.
        ASSERT_TRUE(spinUntil([&] { return out.find('\n') != std::string::npos; })) << c.name;
        long child = 0;
        long grandchild = 0;
        std::istringstream(out) >> child >> grandchild;
        // Stays 0 if either number could not be read. Stopping here keeps a wrong pid from
        // reaching the kill further down.
        ASSERT_GT(grandchild, 1) << c.name;

        if (c.end == End::Stop)
            stop.abort("stopped");
        else
            document->jobs()->beginClose();
        if (c.killed) {
            EXPECT_TRUE(spinUntil([&] { return !isAlive(child) && !isAlive(grandchild); }, 2000ms))
                << c.name;
            ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); })) << c.name;
            EXPECT_EQ((*pending->result)["stderr"], "cancelled") << c.name;
        } else {
            // The condition never holds, so this simply lets 200 ms go by. A kill sent by mistake
            // has that long to take effect before the processes are looked at.
            spinUntil([] { return false; }, 200ms);
            EXPECT_TRUE(isAlive(child) && isAlive(grandchild)) << c.name;
            EXPECT_FALSE(pending->result.has_value()) << c.name;
            ::kill(-static_cast<pid_t>(child), SIGKILL);
            // The negative pid in the kill addresses the child's process group, so the sleep goes
            // as well and isn't left behind for a minute. The call can only end now, once its
            // command has.
            ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); })) << c.name;
        }
        runUntilDone(registry->discardClose(ID));
        document.reset();
        closeToolHost();
    }
}

TEST_F(ToolHostTest, OverlappingCallsEachSeeTheirOwnSignalAndOrigin) {
    open(test::clips(1));
    const auto host = readyHost();
    // One gate per call keeps all three inside the tool at the same time.
    std::vector<Deferred<void>> gates(3);
    int started = 0;
    host->registry().registerTool(
        "get_timeline", [&](Json args, ClientToolContextPtr ctx) -> QCoro::Task<ToolResult> {
            // Copied before the wait, so the coroutine holds the gate itself and doesn't refer to
            // an element of the vector.
            const Deferred<void> gate = gates[started++];
            co_await gate;
            // The context is read only after the gate opens, when all three calls have begun. If
            // they shared one context, they would all report the signal and origin of the same
            // call.
            co_return Json{{"call", args["start_frame"]},
                           {"aborted", ctx->signal->aborted()},
                           {"execution", ctx->origin->executionId},
                           {"project", ctx->projectId}};
        });
    std::vector<AbortController> stops(3);
    std::vector<std::shared_ptr<PendingResult>> results;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 3; ++i) {
        results.push_back(std::make_shared<PendingResult>());
        tasks.push_back(
            test::collect(host->run("get_timeline", Json{{"start_frame", i}}, stops[i].signal(),
                                    MutationOrigin{"chat", 0, 100 + i}),
                          results.back()));
    }
    ASSERT_TRUE(spinUntil([&] { return started == 3; }));
    stops[1].abort();
    // Released in the opposite order of the start, so a result handed to the wrong call would not
    // match by luck.
    for (int i = 2; i >= 0; --i) gates[i].resolve();
    ASSERT_TRUE(spinUntil([&] { return results[0]->result.has_value(); }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i]->result.has_value());
        // Call 1 must report itself aborted with execution 101, while 0 and 2 report false with
        // 100 and 102.
        EXPECT_EQ(
            *results[i]->result,
            (Json{{"call", i}, {"aborted", i == 1}, {"execution", 100 + i}, {"project", ID}}));
    }
}

TEST_F(ToolHostTest, TheTimelineReadTakesOnlyItsOwnProjectsEditorContext) {
    open(test::clips(2));
    const auto host = readyHost();
    struct Case {
        const char* name;
        EditorContextSnapshot snapshot;
        Json currentFrame;  // null: none reported
    };
    // Frame 75 is 2.5 s at 30 frames per second: two full seconds take 60 frames and 15 remain,
    // which gives the timecode 00:00:02:15. The third case differs from the second only in its
    // project id.
    const Case cases[] = {
        {"nothing published", {}, nullptr},
        {"this project at 2.5 s", {ID, 75, sharedIds({"c1"}), std::nullopt, std::nullopt}, 75},
        {"another project's playhead",
         {"other", 75, sharedIds({"c1"}), std::nullopt, std::nullopt},
         nullptr},
    };
    for (const Case& c : cases) {
        setEditorContextSnapshot(c.snapshot);
        const Json read = runUntilDone(host->run("get_timeline", Json::object()));
        ASSERT_EQ(read["ok"], true) << c.name << read.dump();
        EXPECT_EQ(read["timeline"]["tracks"][0]["clips"].size(), 2u) << c.name;
        if (c.currentFrame.is_null()) {
            // With no frame of its own to report, the answer leaves the members out and doesn't
            // set them to null.
            EXPECT_FALSE(read.contains("current_frame")) << c.name;
            EXPECT_FALSE(read.contains("selected_clip_ids")) << c.name;
        } else {
            EXPECT_EQ(read["current_frame"], c.currentFrame) << c.name;
            EXPECT_EQ(read["current_timecode"], "00:00:02:15") << c.name;
            EXPECT_EQ(read["selected_clip_ids"], Json::array({"c1"})) << c.name;
        }
    }
}

TEST_F(ToolHostTest, BuildingTheHostCompletesGenerationsThatLandedWhileClosed) {
    // The row still says "generating" while its file already lies at the path it names, which is
    // the state after a generation landed with the project closed. Both must be there before the
    // host is built, as the build is what looks for them.
    memory->addFile(catalogueFilePath(DIR), R"({"version": 1, "clips": [
        {"id": "media_gen_0a", "filename": "a.png", "path": "library/media_gen_0a.png",
         "kind": "image", "status": "generating"}]})");
    memory->addFile(std::string(DIR) + "/library/media_gen_0a.png", "bytes");
    readyHost();
    // The host can be ready before the row is completed. A count of zero alone might mean that the
    // work hasn't begun, so the text of the catalogue is checked too.
    EXPECT_TRUE(spinUntil([&] {
        return runningGenerationCount() == 0 &&
               memory->fileText(catalogueFilePath(DIR))->find("generating") == std::string::npos;
    }));
}

// A host whose context has no runner (as a context built outside the application has) still
// builds, and its tools say that no program can run rather than calling through nothing.
TEST_F(ToolHostTest, AContextWithoutARunnerBuildsAndItsToolsRunNoProgram) {
    // Has to be set before the host is opened, because the factory reads it during the build.
    withRunner = false;
    // With the file in place the tools get as far as starting a program, so the error comes from
    // the missing runner and not from missing media.
    memory->addFile(std::string(DIR) + "/library/talk.wav", "RIFF");
    open(test::doc(Json::array(
        {test::track("a1", "audio",
                     Json::array({test::clip(
                         "a", 0, 30, {{"kind", "audio"}, {"media_ref", "library/talk.wav"}})}))})));
    const auto host = readyHost();
    const std::string noRunner =
        "command failed to run (whisper-cli): " + std::string(NO_PROGRAM_RUNNER);
    struct Case {
        const char* tool;
        Json args;
        std::string error;
    };
    // The transcript tool wraps the message twice: speech is unavailable because whisper-cli
    // failed with code -1, because nothing can run it. The probe passes the runner's message on
    // without those layers.
    const Case cases[] = {
        {"get_transcript", Json::object(),
         std::string(SPEECH_UNAVAILABLE) + ": whisper-cli failed (code=-1): " + noRunner},
        {"probe_media",
         {{"media_ref", "library/talk.wav"}},
         "command failed to run (ffprobe): " + std::string(NO_PROGRAM_RUNNER)},
    };
    for (const Case& c : cases) {
        // Without a signal, and with one (a call's runner is bound to its signal).
        for (const bool stoppable : {false, true}) {
            SCOPED_TRACE(std::string(c.tool) + (stoppable ? " with a signal" : ""));
            AbortController stop;
            const Json result =
                runUntilDone(host->run(c.tool, c.args, stoppable ? stop.signal() : nullptr));
            EXPECT_EQ(result["ok"], false) << result.dump();
            // Looks for the message inside the error, so a tool may put words of its own around
            // it.
            EXPECT_NE(result.value("error", "").find(c.error), std::string::npos) << result.dump();
        }
    }
}

}  // namespace
}  // namespace reelmint
