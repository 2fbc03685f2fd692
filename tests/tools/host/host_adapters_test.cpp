// The editor's adapters over the host: the command runner with stand-in sidecars and a
// recording host dispatch, the file system's probe through the host, and a tool context
// built by makeHostContext importing real media.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/lib/host_bridge.h"
#include "platform/import_progress.h"
#include "platform/process_group.h"
#include "storage/project_store_access.h"
#include "support/log_capture.h"
#include "support/media_fixture.h"
#include "support/process_state.h"
#include "support/run_until_done.h"
#include "tools/host/host_command_runner.h"
#include "tools/host/host_context.h"
#include "tools/host/host_fs.h"
#include "tools/import/import_media.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

using test::isAlive;

// The script can only be started once its owner has the execute permission. The assertion ends
// this helper alone: SetUp goes on after a failed open, though the test is marked as failed.
void writeExecutable(const QString& path, const std::string& script) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script.data(), static_cast<qint64>(script.size()));
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Stand-in sidecars in a temporary bundled folder; the host dispatch records each command
// and answers through the real host commands, or fails the process-tree kill on request.
class HostRunner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        bin = temp.filePath("bin");
        resources = temp.filePath("share");
        QDir().mkpath(bin);
        QDir().mkpath(resources);
        // Prints its arguments and working folder; "bad" writes an invalid UTF-8 byte,
        // "sleep" reports its pid and sleeps.
        const std::string echo = R"(#!/bin/sh
case "$1" in
  bad) printf 'x\377y'; exit 0 ;;
  sleep) echo "ffmpeg $$"; exec sleep 60 ;;
esac
for a; do printf '%s|' "$a"; done; pwd -P
)";
        // No ffprobe is written to any folder the runner is given, and the refusal test depends on
        // that to see the "not installed" error.
        for (const char* name : {"ffmpeg", "whisper-cli", "reelmint-browser"})
            writeExecutable(bin + "/" + name, echo);
        // The system's heif-convert runs from the search path, never from the bundle.
        system = temp.filePath("usr-bin");
        QDir().mkpath(system);
        // The two copies of heif-convert print different things. The echo script repeats its
        // arguments and the bundled one says "bundled", so the output tells which of them was
        // started.
        writeExecutable(system + "/heif-convert", echo);
        writeExecutable(bin + "/heif-convert", "#!/bin/sh\necho bundled\n");
        // yt-dlp re-runs itself as a worker, and the worker starts ffmpeg.
        writeExecutable(bin + "/yt-dlp", R"(#!/bin/sh
if [ "$1" = worker ]; then echo "worker $$"; "$(dirname "$0")/ffmpeg" sleep & wait; exit; fi
echo "yt-dlp $$"; "$0" worker & wait
)");
        writeExecutable(resources + "/reelmint-browser.mjs", "");
        // The places are, in order, the bundled folders, the folders of the search path and the
        // resources folder. Giving them explicitly keeps programs installed on the test machine
        // out of the results.
        runner = std::make_unique<HostCommandRunner>(
            HostRunnerPlaces{{bin.toStdString()}, {system.toStdString()}, resources.toStdString()});
        bridge.emplace(hostBridgeSeam().overrideForScope(
            [this](std::string name, Json args, HostChannelPtr channel) {
                // Recorded before the arguments are moved on to the real command below, and before
                // a requested failure, so a failed kill is in the list as well.
                calls.emplace_back(name, args);
                if (name == "kill_process_tree" && failKill)
                    return failWith("no such process group");
                return commands.invoke(std::move(name), std::move(args), std::move(channel));
            }));
    }

    // The message is taken by value because the coroutine's frame must own it: the caller's string
    // may be gone by the time the reply is awaited.
    static QCoro::Task<HostReply> failWith(std::string message) {
        co_return HostReply{HostReplyKind::Failed, nullptr, std::move(message)};
    }

    // The "<name> <pid>" lines the stand-ins print, once all of `names` are in.
    std::map<std::string, long> pids(const std::string& out) const {
        // Reading stops at the first text that isn't a name followed by a number. If a name comes
        // twice, the later pid replaces the earlier one.
        std::map<std::string, long> found;
        std::istringstream lines(out);
        std::string name;
        long pid = 0;
        while (lines >> name >> pid) found[name] = pid;
        return found;
    }

    QTemporaryDir temp;
    QString bin;
    QString system;
    QString resources;
    HostCommands commands;
    std::vector<std::pair<std::string, Json>> calls;
    bool failKill = false;
    std::unique_ptr<HostCommandRunner> runner;
    // Declared last so that it is destroyed first: the override captures this fixture and uses the
    // calls and the commands, which must outlive it.
    std::optional<Seam<HostBridge>::Override> bridge;
};

TEST_F(HostRunner, RoutesEachProgramWithItsOwnFolderAndArguments) {
    QTemporaryDir work;
    const std::string given = QDir(work.path()).canonicalPath().toStdString();
    const std::string own = QDir::current().canonicalPath().toStdString();
    const std::string script =
        QFileInfo(resources + "/reelmint-browser.mjs").absoluteFilePath().toStdString();
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
    };
    // Each argument is printed with a bar after it, so "a b" shows up as one argument and not two.
    // In the "bad" case octal 377 is the byte 0xFF, which is never valid in UTF-8 and comes out as
    // U+FFFD.
    const Case cases[] = {
        {"ffmpeg", {"-i", "a b"}, "-i|a b|" + given + "\n"},
        {"whisper-cli", {"-m", "x"}, "-m|x|" + own + "\n"},
        {"reelmint-browser", {"search", "q"}, script + "|search|q|" + own + "\n"},
        {"ffmpeg", {"bad"}, "x\uFFFDy"},
        {"heif-convert", {"--quiet", "/a.heic"}, "--quiet|/a.heic|" + given + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Every case passes the same folder, but only ffmpeg and heif-convert run in it.
        // whisper-cli and the browser report the test's own folder, and the browser gets its
        // script's path ahead of the other arguments.
        const CommandResult r = runUntilDone(runner->run(c.program, c.args, nullptr, given));
        EXPECT_EQ(r.code, 0) << r.stderr;
        EXPECT_EQ(r.stdout, c.out);
    }
}

TEST_F(HostRunner, RefusesEveryProgramOutsideTheSidecarsWithAReadableError) {
    QTemporaryDir noScript;
    // This runner has the same bundled programs but a resources folder with no script in it, so
    // the browser itself is found and only its script is missing.
    HostCommandRunner bare(
        HostRunnerPlaces{{bin.toStdString()}, {}, noScript.path().toStdString()});
    struct Case {
        HostCommandRunner* runner;
        const char* program;
        std::string error;
    };
    const std::string allowed =
        "is not one of the programs this application runs (ffmpeg, ffprobe, yt-dlp, "
        "whisper-cli, reelmint-browser)";
    // Programs are matched by their bare name: a path to ffmpeg is refused just like "sh", even
    // where it would lead to a real program. ffprobe is on the list and gets further, so its error
    // is about the missing copy.
    const Case cases[] = {
        {runner.get(), "sh", "command failed to run (sh): \"sh\" " + allowed},
        {runner.get(), "/usr/bin/ffmpeg",
         "command failed to run (/usr/bin/ffmpeg): \"/usr/bin/ffmpeg\" " + allowed},
        {runner.get(), "./ffmpeg", "command failed to run (./ffmpeg): \"./ffmpeg\" " + allowed},
        {runner.get(), "ffprobe",
         "command failed to run (ffprobe): ffprobe is not installed: no copy ships with the "
         "application and none was found on the search path"},
        {&bare, "reelmint-browser",
         "command failed to run (reelmint-browser): the browser driver's script is missing "
         "from " +
             noScript.path().toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const CommandResult r = runUntilDone(c.runner->run(c.program, {"-version"}));
        // A refusal comes back as an ordinary result and not as an exception. The flag lets a
        // caller tell it from a program that did run and ended badly.
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.stdout, "");
        EXPECT_EQ(r.stderr, c.error);
        EXPECT_TRUE(r.neverStarted);
    }
}

TEST_F(HostRunner, AnAlreadyFiredSignalStartsNothing) {
    const std::string marker = temp.filePath("ran").toStdString();
    // The working folder doesn't exist either, yet the answer is "cancelled": the signal decides
    // before the folder can cause an error.
    const CommandResult r = runUntilDone(
        runner->run("ffmpeg", {"-y", marker}, AbortSignal::abortedWith("stop"), "/nonexistent"));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.stderr, "cancelled");
    // No process was started, so there is no pid to kill and the host hears nothing.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(marker)));
}

// Three processes form a chain here: yt-dlp starts its worker, and the worker starts ffmpeg.
// Killing the first alone would leave the other two running, which is why Stop goes through the
// host's tree kill.
TEST_F(HostRunner, StopKillsTheDownloadItsWorkerAndTheirFfmpegThroughTheHost) {
    AbortController stop;
    std::string seen;
    auto pending = std::make_shared<test::Pending<CommandResult>>();
    auto task =
        test::collect(runner->run("yt-dlp", {"--", "https://example.com/v"}, stop.signal(),
                                  std::nullopt, [&](const std::string& chunk) { seen += chunk; }),
                      pending);
    // Waits for all three lines, because a stop sent earlier could come before the worker or its
    // ffmpeg exists and the test would prove less.
    ASSERT_TRUE(spinUntil([&] { return pids(seen).size() == 3; })) << seen;
    const auto started = pids(seen);
    for (const auto& [name, pid] : started) ASSERT_TRUE(isAlive(pid)) << name;

    stop.abort();
    // Settled on the spot: no waiting for the processes to go.
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }, 50ms));
    EXPECT_EQ(pending->result->code, -1);
    EXPECT_EQ(pending->result->stderr, "cancelled");
    // What was printed before the stop is kept in the result, equal to the chunks that were passed
    // on while the program ran.
    EXPECT_EQ(pending->result->stdout, seen);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "kill_process_tree");
    // Only the pid of yt-dlp is sent. The worker and ffmpeg are never named, so their end shows
    // that the host reached the entire tree.
    EXPECT_EQ(calls[0].second, (Json{{"pid", started.at("yt-dlp")}}));
    // The result is settled before the processes are gone, so their end needs a wait of its own.
    EXPECT_TRUE(spinUntil(
        [&] {
            for (const auto& [name, pid] : started)
                if (isAlive(pid)) return false;
            return true;
        },
        1000ms));

    // A run that already ended sends nothing more.
    stop.abort();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(HostRunner, AFailedTreeKillIsLoggedAndTheRunStillResolves) {
    // Makes the recorded dispatch answer the kill with a failure without running the real command,
    // so the host ends nothing in this test.
    failKill = true;
    test::LogCapture log;
    AbortController stop;
    std::string seen;
    auto pending = std::make_shared<test::Pending<CommandResult>>();
    auto task = test::collect(runner->run("ffmpeg", {"sleep"}, stop.signal(), std::nullopt,
                                          [&](const std::string& chunk) { seen += chunk; }),
                              pending);
    ASSERT_TRUE(spinUntil([&] { return pids(seen).count("ffmpeg") == 1; }));
    const long pid = pids(seen).at("ffmpeg");
    stop.abort();
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }, 1000ms));
    EXPECT_EQ(pending->result->stderr, "cancelled");
    const std::string expected = "[shell] could not kill ffmpeg (pid " + std::to_string(pid) +
                                 ") on Stop — it keeps running: no such process group";
    // The log line may arrive after the result, hence the wait. If it never comes, the last
    // warning captured is printed to show what was logged in its stead.
    EXPECT_TRUE(spinUntil([&] { return log.has(expected); }))
        << (log.warnings().empty() ? "" : log.warnings().back());
    // The direct child is still killed on its own.
    EXPECT_TRUE(spinUntil([&] { return !isAlive(pid); }, 1000ms));
}

class HostFsProbe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        bridge.emplace(hostBridgeSeam().overrideForScope(bridgeTo(commands)));
        // Reports are collected under the path they name, so a report credited to the wrong file
        // shows up as an extra key or a wrong total.
        sink.emplace(importProgressSeam().overrideForScope(
            [this](const std::string& path, std::uint64_t read, std::uint64_t total) {
                reports[path].emplace_back(read, total);
            }));
    }
    // Writes the head and then stretches the file to its full size, which leaves zeros behind the
    // head without writing them out. The stream is a temporary and closes at the end of its
    // statement, so the head is on disk before the resize. The size must not be smaller than the
    // head, or the head is cut.
    std::string sparse(const char* name, std::uint64_t size, const std::string& head) {
        const std::string path = temp.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << head;
        std::filesystem::resize_file(path, size);
        return path;
    }

    QTemporaryDir temp;
    HostCommands commands;
    std::optional<Seam<HostBridge>::Override> bridge;
    std::optional<Seam<ImportProgressSink>::Override> sink;
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> reports;
};

TEST_F(HostFsProbe, AnswersAsTheHostCommandAndReportsProgressForItsPath) {
    constexpr std::uint64_t size = 100ull << 20;
    // The length 4 is needed because the literal begins with zero bytes and would otherwise be
    // read as an empty string. With the eight characters that follow, the head is 12 bytes, as
    // many as the probe asks for.
    const std::string head = std::string("\0\0\0\x14", 4) + "ftypqt  ";
    const std::string path = sparse("big.mov", size, head);
    HostFs fs;
    ASSERT_TRUE(fs.has(FsCapability::ProbeMedia));
    const MediaProbe probe = runUntilDone(fs.probeMedia(path, 12), 60s);

    // Runs the same host command directly to get the id to compare with. Its channel ignores what
    // it is sent, so this second read adds nothing to the reports counted below.
    const HostReply direct =
        runUntilDone(commands.invoke("probe_media_file", Json{{"path", path}, {"headBytes", 12}},
                                     HostChannel::create([](const Json&) {})),
                     60s);
    ASSERT_TRUE(direct.ok()) << direct.error;
    EXPECT_EQ(probe.id12, direct.value["id12"]);
    EXPECT_EQ(probe.size, size);
    EXPECT_EQ(probe.head.toStdString(), head);
    // Reports can arrive after the probe's result. The wait accepts 13 or more, and the pause
    // after it lets a surplus one come in, so that the exact count can catch it.
    ASSERT_TRUE(spinUntil([&] { return reports[path].size() >= 13; }));
    spinUntil([] { return false; }, 50ms);  // nothing more arrives
    EXPECT_EQ(reports[path].size(), 13u);
    EXPECT_EQ(reports[path].back(), std::make_pair(size, size));
    EXPECT_EQ(reports.size(), 1u);

    // A missing file fails with the host's message, before any report.
    const std::string missing = temp.filePath("gone.mp4").toStdString();
    EXPECT_THROW(runUntilDone(fs.probeMedia(missing, 12)), FsError);
    // Uses contains because indexing the map would create an entry for the path.
    EXPECT_FALSE(reports.contains(missing));
}

// The two files differ in size, 40 MiB and 24 MiB, so a report that went to the wrong probe gives
// itself away by its total.
TEST_F(HostFsProbe, ConcurrentProbesKeepTheirReportsApart) {
    const std::string a = sparse("a.mp4", 40ull << 20, "a");
    const std::string b = sparse("b.mp4", 24ull << 20, "b");
    HostFs fs;
    auto pa = std::make_shared<test::Pending<MediaProbe>>();
    auto pb = std::make_shared<test::Pending<MediaProbe>>();
    auto ta = test::collect(fs.probeMedia(a, 1), pa);
    auto tb = test::collect(fs.probeMedia(b, 1), pb);
    ASSERT_TRUE(spinUntil([&] { return pa->result && pb->result; }, 60s));
    // Both results may be in before the last reports are, so this waits until each file has been
    // reported as read to its end.
    ASSERT_TRUE(spinUntil([&] {
        return !reports[a].empty() && reports[a].back().first == (40ull << 20) &&
               !reports[b].empty() && reports[b].back().first == (24ull << 20);
    }));
    for (const auto& [read, total] : reports[a]) EXPECT_EQ(total, 40ull << 20);
    for (const auto& [read, total] : reports[b]) EXPECT_EQ(total, 24ull << 20);
    EXPECT_EQ(pa->result->head, "a");
    EXPECT_EQ(pb->result->head, "b");
}

TEST(HostContext, ImportsGeneratedMediaEndToEnd) {
    // Static, so the fixtures are set up once and stay until the process ends.
    static const test::MediaFixtures fixtures(QDir::tempPath().toStdString() +
                                              "/reelmint-host-fixtures");
    // One second of a 64x48 test picture with a sine tone: small and quick to make, yet a real
    // file with video and audio for the import to examine.
    const std::string clip = fixtures.make(
        "tone.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi",
                     "-i", "sine=duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
    QTemporaryDir temp;
    const std::string project = temp.filePath("project").toStdString();
    QDir().mkpath(QString::fromStdString(project + "/internals"));
    HostCommands commands;
    std::vector<std::string> called;
    // Passes everything on to the real commands and only notes the names. It refers to the two
    // locals above it, so it must be declared after them and be released first.
    const auto bridge =
        hostBridgeSeam().overrideForScope([&](std::string name, Json args, HostChannelPtr channel) {
            called.push_back(name);
            return commands.invoke(std::move(name), std::move(args), std::move(channel));
        });

    const ClientToolContextPtr ctx = runUntilDone(makeHostContext("p1", project));
    ASSERT_TRUE(ctx->store && ctx->runner);
    // The context shares the application's one runner and doesn't create its own.
    EXPECT_EQ(ctx->runner, applicationCommandRunner());
    const Json result = runUntilDone(importMediaTool(Json{{"source", {{"path", clip}}}}, ctx), 60s);
    ASSERT_EQ(result["ok"], true) << result.dump();

    // Read from the disk and not through the store, which proves that the import really wrote its
    // row to the project's folder.
    QFile catalogue(QString::fromStdString(project + "/internals/library.json"));
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const Json rows = parseJson(catalogue.readAll().toStdString()).value()["clips"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["kind"], "video");
    EXPECT_EQ(rows[0]["path"], clip) << rows.dump();  // linked where it is
    EXPECT_EQ(rows[0]["size_bytes"], QFileInfo(QString::fromStdString(clip)).size());
    // The content id came from the host's probe.
    EXPECT_NE(std::find(called.begin(), called.end(), "probe_media_file"), called.end());
}

}  // namespace
}  // namespace reelmint
