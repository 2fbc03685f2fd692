/*
 * Downloads from a local https server with real processes and checks the tool's result, the
 * catalogue rows and the download folder, which must be empty again after success, refusal and
 * stop alike. A test sets up what the server sends, then either runs the tool to its end through
 * download or keeps the running task in hand so that it can be aborted. Running processes are
 * found by reading /proc, so the stop test needs Linux.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/lib/probing_fs.h"
#include "platform/process_command_runner.h"
#include "support/media_fixture.h"
#include "support/media_link_server.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "tests/tools/net/net_test_project.h"
#include "tools/import/link_download.h"
#include "tools/net/net_tools.h"

namespace reelmint {
namespace {

using test::runUntilDone;

std::string fetchedVideo() {
    // Static, so the fixture folder is set up on the first call and used again by later tests. It
    // lies outside the tests' own temporary folders and is not removed with them.
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-media-fixtures");
    // Three seconds at 64 x 48, the figures the first test expects back. The faststart flag puts
    // the index at the front, so a reader need not reach the end of the file first.
    return made.make("fetched.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3",
                                     "-c:v", "mpeg4", "-movflags", "+faststart"});
}

// Empty when the file cannot be read, as /proc/<pid>/cmdline of a process that ends while
// it is read (the stream buffer throws on that read error).
std::string readAll(const std::string& path) {
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly)) return {};
    return in.readAll().toStdString();
}

// The result's text, or the error a stopped call ends with.
QCoro::Task<void> settle(QCoro::Task<ToolResult> task,
                         std::shared_ptr<std::optional<std::string>> ended) {
    // The await has to be inside the try block, because a stopped download ends by throwing and
    // not by returning a result.
    try {
        const ToolResult result = co_await std::move(task);
        *ended = result.dump();
    } catch (const std::exception& error) {
        *ended = error.what();
    }
}

// Processes whose command line names `needle`.
int processesNaming(const std::string& needle) {
    int count = 0;
    // Process folders in /proc are named by number; entries such as "self" fail the conversion
    // below and are skipped.
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        pid.toInt(&number);
        if (!number) continue;
        // Arguments in cmdline are separated by zero bytes, so the needle has to lie within a
        // single argument. A process that ended after the listing reads as empty and is not
        // counted.
        std::string line = readAll("/proc/" + pid.toStdString() + "/cmdline");
        if (line.find(needle) != std::string::npos) ++count;
    }
    return count;
}

// Real yt-dlp (through a wrapper that accepts the stand-in's certificate) fetching from an
// https stand-in on 127.0.0.1, which the policy of these tests alone lets the relay reach.
class YtdlpDownload : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.path().toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        setCeiling(MAX_DOWNLOAD_BYTES);
        const std::string wrapper =
            (test::sourceDir() + "/tests/support/ytdlp/yt-dlp").toStdString();
        // Only yt-dlp is replaced by the wrapper; other programs are located in the usual way. The
        // path is captured by value because the runner outlives SetUp.
        auto runner = std::make_shared<ProcessCommandRunner>([wrapper](std::string_view program) {
            if (program == "yt-dlp") return ProgramLocation{wrapper, {}};
            return locateSidecar(program);
        });
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        context->runner = runner;
        // Downloads in a test listen to the fixture's one controller, so stop.abort reaches
        // whichever is running.
        context->signal = stop.signal();
        ctx = context;
        server.serve("/clip.mp4", readAll(fetchedVideo()), "video/mp4");
    }
    void setCeiling(std::uint64_t bytes) {
        // The old override must end first. The argument of emplace is evaluated before the old
        // value is destroyed, so without this line the new policy would be set while the old one
        // was in force, and ending the old one afterwards could undo it.
        policy.reset();
        policy.emplace(linkPolicySeam().overrideForScope(LinkPolicy{
            .allowed = [](const QHostAddress& a) { return a == QHostAddress("127.0.0.1"); },
            .maxBytes = bytes,
        }));
    }
    // Keys in extra are added to the arguments and win over the two set here. The long limit
    // leaves room for real processes to start and finish.
    Json download(const std::string& path, const std::string& name, Json extra = Json::object()) {
        Json args{{"url", server.url("127.0.0.1", path)}, {"output_name", name}};
        args.update(extra);
        return runUntilDone(downloadVideoTool(args, ctx), std::chrono::seconds(120));
    }
    Json rows() const { return test::catalogueRows(project); }
    QStringList downloads() const {
        return test::projectEntries(project, "internals/cache/downloads");
    }

    QTemporaryDir temp;
    std::string project;
    test::MediaLinkServer server;
    std::optional<Seam<LinkPolicy>::Override> policy;
    AbortController stop;
    ClientToolContextPtr ctx;
};

// Fetches the whole clip, then one second of it, and expects two separate catalogue rows.
TEST_F(YtdlpDownload, AVideoAndAWindowLand) {
    const Json whole = download("/clip.mp4", "clip.mp4");
    ASSERT_TRUE(whole["ok"].get<bool>()) << whole.dump();
    // Measured from the file that landed; the tolerance allows for small differences in how a
    // container states its length.
    EXPECT_NEAR(whole["duration_s"].get<double>(), 3, 0.2);
    EXPECT_EQ(whole["width"], 64);
    const Json row = rows().back();
    EXPECT_EQ(row["id"], whole["media_ref"]);
    EXPECT_EQ(row["source"], (Json{{"added_by", "download_video"},
                                   {"url", server.url("127.0.0.1", "/clip.mp4")}}));

    const Json window = download("/clip.mp4", "part.mp4", {{"start_s", 1}, {"end_s", 2}});
    ASSERT_TRUE(window["ok"].get<bool>()) << window.dump();
    // One second was asked for. The bound is loose because a cut can reach out to nearby key
    // frames; it shows that less than the full three seconds landed.
    EXPECT_LT(window["duration_s"].get<double>(), 2.5);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(",").toStdString();
}

// Three downloads that must fail with their own message and leave neither a file nor a row.
TEST_F(YtdlpDownload, RefusalsLeaveNothingBehind) {
    // The first address is allowed and the one redirected to is not, so checking the link at the
    // start would not be enough: the target of a redirect has to be checked too.
    server.answer("/hop", 302, server.url("127.0.0.2", "/clip.mp4"));
    // The name and the content type both say video while the body is 4096 letters, so the content
    // has to be judged.
    server.serve("/text.mp4", std::string(4096, 't'), "video/mp4");
    // 64 << 20 is 64 MiB against a ceiling of 1 << 20, or 1 MiB, so the limit is passed without
    // moving gigabytes. The message names 5 GB whatever ceiling is set.
    server.claim("/big.mp4", std::uint64_t(64) << 20);
    struct Case {
        const char* path;
        std::uint64_t ceiling;
        std::string error;  // a part of the error
    };
    const Case cases[] = {
        {"/hop", MAX_DOWNLOAD_BYTES,
         "download refused: 127.0.0.2 is not a public internet address"},
        {"/text.mp4", MAX_DOWNLOAD_BYTES,
         "'t.mp4' is not a readable video file — its content doesn't match its name."},
        {"/big.mp4", 1 << 20,
         "download stopped: the file is over the 5 GB limit. Download it yourself and import the "
         "file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Set again for each case, as the last one needs a lower ceiling than the others.
        setCeiling(c.ceiling);
        const Json result = download(c.path, "t.mp4");
        EXPECT_FALSE(result["ok"].get<bool>());
        EXPECT_NE(result["error"].get<std::string>().find(c.error), std::string::npos)
            << result.dump();
        EXPECT_TRUE(downloads().isEmpty()) << downloads().join(",").toStdString();
    }
    EXPECT_TRUE(rows().empty());
}

// Aborts a running download and checks that the processes it started are gone as well, not just
// the call itself.
TEST_F(YtdlpDownload, StopEndsTheRunAndItsChildren) {
    server.claim("/endless.mp4", std::uint64_t(1) << 30);
    auto ended = std::make_shared<std::optional<std::string>>();
    auto task = downloadVideoTool(
        {{"url", server.url("127.0.0.1", "/endless.mp4")}, {"output_name", "e.mp4"}}, ctx);
    auto keep = settle(std::move(task), ended);
    // More than 256 KiB sent means that the transfer is really under way. An earlier abort might
    // stop the tool before its processes exist.
    ASSERT_TRUE(test::spinUntil([&] { return server.bytesSent() > (256u << 10); },
                                std::chrono::seconds(60)));
    // The project path appears in the arguments of the running processes. Finding it now gives the
    // later count of zero its meaning.
    EXPECT_GT(processesNaming(project), 0);
    stop.abort("stopped");
    ASSERT_TRUE(test::spinUntil([&] { return ended->has_value(); }, std::chrono::seconds(10)));
    // Waited for separately, since a process may take a moment to vanish from /proc after the call
    // has ended.
    EXPECT_TRUE(
        test::spinUntil([&] { return processesNaming(project) == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(",").toStdString();
    EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace reelmint
