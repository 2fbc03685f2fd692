/*
 * Tests the download, metadata and search tools end to end, with yt-dlp and ffprobe replaced by
 * scripted answers and name lookup by a fixed table. A test registers rules on the fake runner,
 * calls a tool to completion, then checks the returned JSON, the recorded command lines and what
 * is left in the project folder. Newer rules win over older ones, so a test can override the
 * fixture's defaults, and a run of once() rules is written in reverse of the order in which they
 * answer. The address check is the real one, and the project lives in a temporary folder.
 */
#include "tools/net/net_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/lib/probing_fs.h"
#include "support/fake_command_runner.h"
#include "support/run_until_done.h"
#include "tests/tools/net/net_test_project.h"
#include "tools/import/link_download.h"
#include "tools/net/video_metadata.h"
#include "tools/net/ytdlp_run.h"

namespace reelmint {
namespace {

using test::FakeCommandRunner;
using test::runUntilDone;
using Args = std::vector<std::string>;

// A probe of a video of `seconds` with a picture and no sound.
std::string probeJson(double seconds) {
    // The duration is a string with six decimals, so 12 becomes "12.000000", while the picture
    // size is numeric. The single stream is video, which is what makes this a clip without sound.
    return Json{
        {"format", {{"duration", std::to_string(seconds)}, {"size", "2048"}}},
        {"streams",
         Json::array(
             {{{"codec_type", "video"}, {"width", 64}, {"height", 48}, {"r_frame_rate", "10/1"}}})}}
        .dump();
}

// The arguments every attempt starts with, for one player client.
Args commonArgs(const Args& call, const std::string& client) {
    // The proxy address is copied from the actual call because its port differs between runs, so
    // comparing against this list proves nothing about it; the download test checks it separately.
    // A call with fewer than three arguments yields an empty proxy here and a failed comparison,
    // not a read past the end.
    Args expected{"--ignore-config",
                  "--proxy",
                  call.size() > 2 ? call[2] : "",
                  "--extractor-args",
                  "youtube:player_client=" + client,
                  "--retries",
                  "3",
                  "--fragment-retries",
                  "3",
                  "--sleep-requests",
                  "1.5"};
    return expected;
}

// The value after `option` in a call's arguments.
std::string after(const Args& args, const std::string& option) {
    // Finds the first occurrence only. A missing option and an option in last place both give an
    // empty string. Passing "--" returns the link, since the link follows it.
    const auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// Gives each test its own project folder, runner and context. Members are destroyed in reverse
// order, so the context and runner go before the lookup override and the folder.
class NetTools : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.path().toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        // The override is kept in a member so that it lasts through the test body; as a local of
        // SetUp it would end before the tool is called.
        policy.emplace(linkPolicySeam().overrideForScope(LinkPolicy{
            .resolve = [](QString host) -> QCoro::Task<QList<QHostAddress>> {
                if (host == "video.example" || host == "www.youtube.com")
                    co_return QList<QHostAddress>{QHostAddress("93.184.216.34")};
                // One public and one private address for the same name: a single private answer
                // must be enough to refuse the host.
                if (host == "inside.example")
                    co_return QList<QHostAddress>{QHostAddress("93.184.216.34"),
                                                  QHostAddress("192.168.1.20")};
                if (host == "localhost") co_return QList<QHostAddress>{QHostAddress("127.0.0.1")};
                // An empty answer stands for a name that does not exist and leads to the "could
                // not be found" error, which differs from a refusal.
                co_return QList<QHostAddress>{};
            },
            .allowed = isPublicAddress,
        }));
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        context->runner = runner;
        ctx = context;
        // The cache is shared by the whole process. Clearing it before and after keeps one test's
        // metadata from answering another's request without a run.
        videoMetadataCache().clear();
        // The default probe result: a test that registers nothing else sees a 12 s clip of 64x48,
        // whatever was requested.
        runner->on("ffprobe", FakeCommandRunner::argsContain({"-show_format"}),
                   FakeCommandRunner::succeed(probeJson(12)));
        runner->on("ffprobe", FakeCommandRunner::argsContain({"stream=codec_type"}),
                   FakeCommandRunner::succeed("video\n"));
    }
    void TearDown() override { videoMetadataCache().clear(); }

    // yt-dlp writes `bytes` as dl.<ext> beside its output template and answers `code`.
    static FakeCommandRunner::Answer writes(std::string ext, int code = 0,
                                            std::string stderrText = {}) {
        FakeCommandRunner::Answer answer;
        answer.respond = [ext, code, stderrText](const FakeCommandRunner::Call& call) {
            // Writes where a real run would, by filling in the template given to the tool:
            // "x/dl.%(ext)s" with ext "mp4" becomes "x/dl.mp4". The 7 is the length of "%(ext)s".
            // A call without that template makes replace() throw. The file is written even when
            // `code` reports failure, which lets a test leave debris behind.
            std::string out = after(call.args, "-o");
            out.replace(out.find("%(ext)s"), 7, ext);
            QFile file(QString::fromStdString(out));
            if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(2048, 'v'));
            return CommandResult{code, "", stderrText};
        };
        return answer;
    }
    // Leaves out the ffprobe calls, so the counts in the tests are yt-dlp attempts.
    std::vector<FakeCommandRunner::Call> ytdlp() const { return runner->callsTo("yt-dlp"); }
    Json rows() const { return test::catalogueRows(project); }
    // Hidden names count, which matters because the working folders start with ".dl-". An empty
    // list therefore means that an attempt left nothing behind.
    QStringList downloads() const {
        return test::projectEntries(project, "internals/cache/downloads");
    }
    Json call(QCoro::Task<ToolResult> task) { return runUntilDone(std::move(task)); }

    QTemporaryDir temp;
    std::string project;
    std::optional<Seam<LinkPolicy>::Override> policy;
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    ClientToolContextPtr ctx;
};

// Compares the complete argument list for each kind of window, then follows the file into the
// catalogue. Every case succeeds: an unusable window falls back to the whole video and says so in
// a note.
TEST_F(NetTools, DownloadBuildsItsArgumentsAndLandsInTheLibrary) {
    const std::string url = "https://video.example/watch?v=abc";
    struct Case {
        const char* name;
        Json extra;
        std::string formats;
        std::string sections;  // empty: none
        Json note;
    };
    // Alternatives are separated by slashes and tried from left to right, so the 720-line limit is
    // a preference: the last entries drop it and still find something. The audio variant adds
    // "+ba" to the choices that would otherwise yield a picture alone.
    const std::string videoOnly =
        "bv*[height<=720][ext=mp4]/bv*[height<=720]/bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";
    const std::string withAudio =
        "bv*[height<=720][ext=mp4]+ba[ext=m4a]/bv*[height<=720]+ba/b[height<=720][ext=mp4]/"
        "b[ext=mp4]/bv*+ba/b";
    // Only a complete window in the right order reaches yt-dlp, printed with two decimals: 1.5 and
    // 4 become "*1.50-4.00". The other cases expect no section option at all.
    const Case cases[] = {
        {"whole", Json::object(), videoOnly, "", nullptr},
        {"window", {{"start_s", 1.5}, {"end_s", 4}}, videoOnly, "*1.50-4.00", nullptr},
        {"with audio", {{"with_audio", true}}, withAudio, "", nullptr},
        {"start only",
         {{"start_s", 3}},
         videoOnly,
         "",
         "only one of start_s/end_s was provided; downloaded the FULL video. Omit BOTH for the "
         "whole video, or pass BOTH for a sub-window."},
        {"end only",
         {{"end_s", 3}},
         videoOnly,
         "",
         "only one of start_s/end_s was provided; downloaded the FULL video. Omit BOTH for the "
         "whole video, or pass BOTH for a sub-window."},
        {"inverted",
         {{"start_s", 5}, {"end_s", 2}},
         videoOnly,
         "",
         "requested window was empty/inverted; downloaded the FULL video instead. For a "
         "sub-window pass start_s < end_s; omit both for the whole video."},
    };
    runner->on("yt-dlp", writes("mp4"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = ytdlp().size();
        // A new name for each case, clip0.mp4, clip1.mp4 and so on, keeps the cases from colliding
        // in the library.
        Json args{{"url", url}, {"output_name", "clip" + std::to_string(n++) + ".mp4"}};
        args.update(c.extra);
        const Json result = call(downloadVideoTool(args, ctx));
        ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
        // Exactly one more run: a first client that succeeds ends the attempts.
        ASSERT_EQ(ytdlp().size(), before + 1);
        const Args got = ytdlp().back().args;
        Args expected = commonArgs(got, "default");
        expected.insert(expected.end(), {"-f", c.formats, "--merge-output-format", "mp4"});
        if (!c.sections.empty())
            expected.insert(expected.end(), {"--download-sections", c.sections});
        // The output template contains a folder name that varies, so it is taken from the call and
        // its start and end are checked below. The link comes last, behind "--".
        expected.insert(expected.end(), {"-o", after(got, "-o"), "--no-playlist", "--no-warnings",
                                         "--force-overwrites", "--", url});
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(got[2].starts_with("http://127.0.0.1:")) << got[2];
        EXPECT_TRUE(after(got, "-o").starts_with(project + "/internals/cache/downloads/.dl-"));
        EXPECT_TRUE(after(got, "-o").ends_with("/dl.%(ext)s"));
        // A missing note and a null one are treated alike.
        EXPECT_EQ(result.value("note", Json(nullptr)), c.note);
        // The length comes from probing the file and not from the request: the 2.5 s window also
        // reports 12.
        EXPECT_EQ(result["duration_s"], 12);
        EXPECT_EQ(result["width"], 64);
        EXPECT_EQ(result["video_duration_s"], nullptr);
        // The newest row is last. It must carry the id the tool returned, and its path is relative
        // to the project.
        const Json row = rows().back();
        EXPECT_EQ(row["id"], result["media_ref"]);
        EXPECT_EQ(row["source"], (Json{{"added_by", "download_video"}, {"url", url}}));
        EXPECT_TRUE(
            QFile::exists(QString::fromStdString(project + "/" + row["path"].get<std::string>())));
        // The finished file has been moved out and its working folder removed.
        EXPECT_TRUE(downloads().isEmpty()) << downloads().join(",").toStdString();
    }
}

TEST_F(NetTools, ClientsAreTriedInTurnWithAFreshFolderEach) {
    // The first attempt leaves a finished-looking file and fails; the second exits 0 having
    // written nothing. The stale file must not pass as its output.
    // The most recent rule answers first.
    runner->once("yt-dlp", FakeCommandRunner::succeed());
    // Registered last, so it answers first: the failed attempt that leaves dl.webm. The next
    // client then exits 0, which ends the attempts after two runs, and the missing file turns that
    // into a failure. The error is the general one because "ERROR: blocked" belongs to the earlier
    // attempt.
    runner->once("yt-dlp", writes("webm", 1, "ERROR: blocked"));
    const Json failed = call(
        downloadVideoTool({{"url", "https://video.example/v"}, {"output_name", "a.mp4"}}, ctx));
    EXPECT_EQ(failed, (Json{{"ok", false}, {"error", "yt-dlp failed"}})) << failed.dump();
    ASSERT_EQ(ytdlp().size(), 2u);
    EXPECT_EQ(after(ytdlp()[0].args, "--extractor-args"), "youtube:player_client=default");
    EXPECT_EQ(after(ytdlp()[1].args, "--extractor-args"), "youtube:player_client=web_safari");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(downloads().isEmpty());

    // Every client failing reports the last one's error.
    runner->once("yt-dlp", FakeCommandRunner::fail(1, "ERROR: third"));
    runner->once("yt-dlp", FakeCommandRunner::fail(1, "ERROR: second"));
    // The texts are registered from third to first so that they come out as first, second, third.
    runner->once("yt-dlp", FakeCommandRunner::fail(1, "ERROR: first"));
    const Json all = call(
        downloadVideoTool({{"url", "https://video.example/v"}, {"output_name", "a.mp4"}}, ctx));
    EXPECT_EQ(all["error"], "ERROR: third");
    // Two runs from the first half plus three here, one for each client. Index 4 is thus the last
    // client, "ios".
    ASSERT_EQ(ytdlp().size(), 5u);
    EXPECT_EQ(after(ytdlp()[4].args, "--extractor-args"), "youtube:player_client=ios");
    EXPECT_TRUE(downloads().isEmpty());
}

// A clip much shorter than its window is rejected after the download. The limit depends on the
// requested length: 0.3 s is kept for a 1 s window, while 0.4 s is refused for a 10 s one.
TEST_F(NetTools, NearEmptyWindowsAreRefused) {
    struct Case {
        double start, end, actual;
        std::string error;  // empty: kept
    };
    const Case cases[] = {
        {0, 10, 1.5, ""},
        {0, 10, 0.4,
         "yt-dlp produced a near-empty clip (actual_duration=0.40s, requested=10.00s). Likely an "
         "out-of-bounds section. Try a different window."},
        {20, 21, 0.2,
         "yt-dlp produced a near-empty clip (actual_duration=0.20s, requested=1.00s). Likely an "
         "out-of-bounds section. Try a different window."},
        {20, 21, 0.3, ""},
    };
    runner->on("yt-dlp", writes("mp4"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actual);
        // Used up by this iteration's probe, and ahead of the fixture's 12 s rule, so each case
        // measures its own length.
        runner->once("ffprobe", FakeCommandRunner::argsContain({"-show_format"}),
                     FakeCommandRunner::succeed(probeJson(c.actual)));
        // Kept cases add rows as the loop goes on, so a refusal is checked against the count just
        // before it and not against zero.
        const std::size_t before = rows().size();
        const Json result = call(downloadVideoTool({{"url", "https://video.example/v"},
                                                    {"output_name", "w.mp4"},
                                                    {"start_s", c.start},
                                                    {"end_s", c.end}},
                                                   ctx));
        if (c.error.empty()) {
            EXPECT_TRUE(result["ok"].get<bool>()) << result.dump();
            EXPECT_EQ(result["actual_duration_s"], c.actual);
        } else {
            EXPECT_EQ(result,
                      (Json{{"ok", false}, {"error", c.error}, {"video_duration_s", nullptr}}));
            EXPECT_EQ(rows().size(), before);
        }
        EXPECT_TRUE(downloads().isEmpty());
    }
}

TEST_F(NetTools, ContentThatIsNotMediaIsRefused) {
    runner->on("yt-dlp", writes("mp4"));
    // Replaces the fixture's answer to the stream query: the file exists and the download
    // succeeded, but no video stream is reported. The error names the requested output, not the
    // working file.
    runner->on("ffprobe", FakeCommandRunner::argsContain({"stream=codec_type"}),
               FakeCommandRunner::succeed(""));
    const Json result = call(
        downloadVideoTool({{"url", "https://video.example/v"}, {"output_name", "t.mp4"}}, ctx));
    EXPECT_EQ(result["error"],
              "'t.mp4' is not a readable video file — its content doesn't match its name.");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(downloads().isEmpty());
}

// Bad arguments are rejected before any command starts. Blanks count as missing, both kinds of
// slash are refused in a name, and so is "..mp4", which contains no slash.
TEST_F(NetTools, ArgumentErrors) {
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"url", "  "}, {"output_name", "a.mp4"}}, "url is required."},
        {{{"url", "https://video.example/v"}, {"output_name", " "}}, "output_name is required."},
        {{{"url", "https://video.example/v"}, {"output_name", "a/b.mp4"}},
         "invalid output_name a/b.mp4 (simple filename only)."},
        {{{"url", "https://video.example/v"}, {"output_name", "a\\b.mp4"}},
         "invalid output_name a\\b.mp4 (simple filename only)."},
        {{{"url", "https://video.example/v"}, {"output_name", "..mp4"}},
         "invalid output_name ..mp4 (simple filename only)."},
    };
    for (const Case& c : cases) EXPECT_EQ(call(downloadVideoTool(c.args, ctx))["error"], c.error);
    EXPECT_EQ(call(videoGetMetadataTool({{"url", ""}}, ctx))["error"], "url is required.");
    EXPECT_EQ(call(youtubeSearchTool({{"query", " "}}, ctx))["error"], "query is required.");
    // No output_name is given either, so the answer shows that the missing context is noticed
    // before that argument is looked at.
    EXPECT_EQ(call(downloadVideoTool({{"url", "https://video.example/v"}}, nullptr))["error"],
              "client tool runtime not ready");
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(NetTools, LinksToNonPublicPlacesStartNothing) {
    const std::string scheme = " refused: only http and https links can be fetched";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///etc/passwd", "download" + scheme},
        {"ftp://video.example/a.mp4", "download" + scheme},
        {"127.0.0.1", "download" + scheme},
        {"-x", "download" + scheme},
        {"https://localhost/a", "download refused: localhost is not a public internet address"},
        {"http://127.0.0.1/a", "download refused: 127.0.0.1 is not a public internet address"},
        {"https://[::1]/a", "download refused: ::1 is not a public internet address"},
        {"https://10.0.0.1/a", "download refused: 10.0.0.1 is not a public internet address"},
        {"https://169.254.169.254/latest",
         "download refused: 169.254.169.254 is not a public internet address"},
        {"https://inside.example/a",
         "download refused: inside.example is not a public internet address"},
        {"https://nowhere.example/a", "download failed: nowhere.example could not be found"},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(call(downloadVideoTool({{"url", url}, {"output_name", "a.mp4"}}, ctx))["error"],
                  error);
        // The metadata tool gives the same text as the download tool and adds the link.
        EXPECT_EQ(call(videoGetMetadataTool({{"url", url}}, ctx)),
                  (Json{{"ok", false}, {"error", error}, {"url", url}}));
    }
    // The decimal form of 127.0.0.1, as the C library reads it.
    const Json decimal = call(videoGetMetadataTool({{"url", "https://2130706433/"}}, ctx));
    EXPECT_TRUE(decimal["error"].get<std::string>().ends_with("is not a public internet address"))
        << decimal.dump();
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_TRUE(downloads().isEmpty());
}

TEST_F(NetTools, MetadataIsCuratedCachedAndItsFailuresExplained) {
    const std::string url = "https://video.example/watch?v=m";
    const Json info{{"extractor_key", "Youtube"}, {"title", "Clip"}, {"duration", 61}};
    runner->once("yt-dlp", FakeCommandRunner::succeed(info.dump()));
    // The blanks around the link are dropped before it is used as a key: the second call, without
    // them, is served from the cache and the run count stays at one.
    const Json first = call(videoGetMetadataTool({{"url", " " + url + " "}}, ctx));
    EXPECT_EQ(first["cached"], false);
    EXPECT_EQ(first["metadata"], curateInfoJson(info, url));
    const Json second = call(videoGetMetadataTool({{"url", url}}, ctx));
    EXPECT_EQ(second["cached"], true);
    EXPECT_EQ(second["metadata"], first["metadata"]);
    ASSERT_EQ(ytdlp().size(), 1u);
    const Args got = ytdlp()[0].args;
    Args expected = commonArgs(got, "default");
    expected.insert(expected.end(), {"--dump-single-json", "--skip-download", "--no-playlist",
                                     "--no-warnings", "--", url});
    EXPECT_EQ(got, expected);

    // An attempt that exits 0 but prints nothing counts as failed.
    const std::string other = "https://video.example/watch?v=n";
    // Answers second. The empty output comes first and moves on to the next client, whose text
    // exits 0 and is accepted as output, but cannot be parsed. A parse error is therefore final
    // and starts no further client.
    runner->once("yt-dlp", FakeCommandRunner::succeed("{not json"));
    runner->once("yt-dlp", FakeCommandRunner::succeed(""));
    const Json bad = call(videoGetMetadataTool({{"url", other}}, ctx));
    EXPECT_TRUE(bad["error"].get<std::string>().starts_with("yt-dlp JSON parse failed: "))
        << bad.dump();
    EXPECT_EQ(bad["url"], other);
    // The same link is asked for again and gives a new error each time, so failures are not
    // cached.
    runner->on("yt-dlp", FakeCommandRunner::fail(1, "ERROR: Private video"));
    EXPECT_EQ(call(videoGetMetadataTool({{"url", other}}, ctx)),
              (Json{{"ok", false}, {"error", "ERROR: Private video"}, {"url", other}}));
    runner->on("yt-dlp", FakeCommandRunner::fail(1, ""));
    EXPECT_EQ(call(videoGetMetadataTool({{"url", other}}, ctx))["error"], "yt-dlp failed");
}

// Calls the runner directly, below the link check that would refuse "-x" in the tools. The "--" in
// front of the link is what makes yt-dlp read it as an address and not as an option.
TEST(YtdlpRun, ALinkIsNeverAnOption) {
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->on("yt-dlp", FakeCommandRunner::succeed("{}"));
    auto context = std::make_shared<ClientToolContext>();
    context->runner = runner;
    YtdlpRun run;
    run.args = {"--dump-single-json"};
    run.link = "-x";
    // With this set, an attempt has to print something to count. "{}" is enough, so one run
    // suffices.
    run.wantsOutput = true;
    const YtdlpOutcome outcome = runUntilDone(runYtdlp(context, run));
    EXPECT_EQ(outcome.result.code, 0);
    ASSERT_EQ(runner->calls().size(), 1u);
    const Args& args = runner->calls()[0].args;
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "-x");
}

TEST_F(NetTools, SearchAsksForAtMost25AndEnrichesEveryHit) {
    // Four kinds of hit: one with a link, one with only an id, from which a link is built, one
    // with neither, which is dropped, and one with a private address, which is listed but not
    // looked up. That leaves three results.
    const Json listing{
        {"entries", Json::array({{{"url", "https://video.example/watch?v=1"},
                                  {"title", "One"},
                                  {"channel", "Chan"},
                                  {"duration", 30}},
                                 {{"id", "a b&c"}, {"title", "Two"}, {"uploader", "Up"}},
                                 {{"title", "no link"}},
                                 {{"url", "https://10.0.0.1/watch"}, {"title", "Inside"}}})}};
    // The rules are told apart by their arguments: the flat listing serves the search, and the
    // full link picks the answer for each lookup. The id "a b&c" must arrive percent-encoded as
    // "a%20b%26c" to match.
    runner->on("yt-dlp", FakeCommandRunner::argsContain({"--flat-playlist"}),
               FakeCommandRunner::succeed(listing.dump()));
    runner->on("yt-dlp", FakeCommandRunner::argsContain({"https://video.example/watch?v=1"}),
               FakeCommandRunner::succeed(Json{{"duration", 30}, {"channel", "Chan"}}.dump()));
    runner->on("yt-dlp",
               FakeCommandRunner::argsContain({"https://www.youtube.com/watch?v=a%20b%26c"}),
               FakeCommandRunner::fail(1, "ERROR: gone"));

    const Json result =
        call(youtubeSearchTool({{"query", "-cats"}, {"n", 100}, {"beat_id", 7}}, ctx));
    ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
    // The count is cut from 100 to 25. The prefix also keeps a query that starts with a dash from
    // looking like an option.
    EXPECT_EQ(after(runner->calls()[0].args, "--"), "ytsearch25:-cats");
    EXPECT_EQ(result["query"], "-cats");
    EXPECT_EQ(result["beat_id"], 7);
    EXPECT_EQ(result["enriched"], true);
    EXPECT_EQ(result["result_count"], 3);
    const Json& r = result["results"];
    EXPECT_EQ(r[0]["metadata"]["duration_s"], 30);
    EXPECT_EQ(r[0]["metadata_error"], nullptr);
    EXPECT_EQ(r[0]["is_short"], false);
    EXPECT_EQ(r[1]["url"], "https://www.youtube.com/watch?v=a%20b%26c");
    // This hit has no channel, so its uploader fills the field.
    EXPECT_EQ(r[1]["channel"], "Up");
    EXPECT_EQ(r[1]["metadata"], nullptr);
    // A failed lookup is recorded on its own hit, and the search as a whole still succeeds.
    EXPECT_EQ(r[1]["metadata_error"], "ERROR: gone");
    EXPECT_EQ(r[2]["metadata_error"],
              "download refused: 10.0.0.1 is not a public internet address");
    // The search, one run for the first hit, every client for the failing second; the
    // refused link started nothing.
    EXPECT_EQ(ytdlp().size(), 1u + 1u + 3u);

    struct Case {
        Json n;
        std::string link;
    };
    // A missing count and one given as text both fall back to 5, zero is raised to 1, and 3 is
    // used as it is.
    const Case sizes[] = {
        {nullptr, "ytsearch5:q"}, {0, "ytsearch1:q"}, {"7", "ytsearch5:q"}, {3, "ytsearch3:q"}};
    for (const Case& c : sizes) {
        Json args{{"query", "q"}, {"enrich", false}};
        if (!c.n.is_null()) args["n"] = c.n;
        const std::size_t before = runner->calls().size();
        const Json plain = call(youtubeSearchTool(args, ctx));
        ASSERT_EQ(runner->calls().size(), before + 1) << "enrich false runs the search only";
        EXPECT_EQ(after(runner->calls().back().args, "--"), c.link);
        EXPECT_EQ(plain["enriched"], false);
        EXPECT_EQ(plain["beat_id"], nullptr);
        // Both fields are present but null when lookups are off, which sets "not asked" apart from
        // a failure, where the error is filled in.
        EXPECT_EQ(plain["results"][0]["metadata"], nullptr);
        EXPECT_EQ(plain["results"][0]["metadata_error"], nullptr);
    }
}

TEST_F(NetTools, SearchFailures) {
    runner->once("yt-dlp", FakeCommandRunner::succeed("[1,"));
    const Json parse = call(youtubeSearchTool({{"query", "q"}}, ctx));
    EXPECT_TRUE(parse["error"].get<std::string>().starts_with("ytsearch JSON parse failed: "));
    EXPECT_EQ(parse["query"], "q");
    // With its 17-character prefix the full text would be 417 characters long, so a size under 400
    // shows that the output is shortened.
    runner->on("yt-dlp", FakeCommandRunner::fail(1, std::string(400, 'e')));
    const Json failed = call(youtubeSearchTool({{"query", "q"}}, ctx));
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("ytsearch failed: eee"));
    EXPECT_LT(failed["error"].get<std::string>().size(), 400u);
    runner->on("yt-dlp", FakeCommandRunner::fail(1, ""));
    EXPECT_EQ(call(youtubeSearchTool({{"query", "q"}}, ctx)),
              (Json{{"ok", false}, {"error", "ytsearch failed: no output"}, {"query", "q"}}));
    // No hits is a success with an empty list. "enriched" reflects what was asked for, so it is
    // true although nothing was looked up.
    runner->on("yt-dlp", FakeCommandRunner::succeed(R"({"entries":[]})"));
    EXPECT_EQ(call(youtubeSearchTool({{"query", "q"}}, ctx)), (Json{{"ok", true},
                                                                    {"query", "q"},
                                                                    {"result_count", 0},
                                                                    {"results", Json::array()},
                                                                    {"enriched", true},
                                                                    {"beat_id", nullptr}}));
}

}  // namespace
}  // namespace reelmint
