/*
 * Runs the search, page and screenshot tools against a fake command runner and a fixed name
 * resolver, so no browser starts and no network is used. A test sets the driver's replies, runs a
 * tool to its end through call, then checks the result, the arguments the driver was given, the
 * cache folder and the catalogue. Files are real and live in a temporary project. A reply set with
 * once is used up by one run and goes ahead of the standing reply set with on.
 */
#include "tools/net/web_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/lib/probing_fs.h"
#include "support/fake_command_runner.h"
#include "support/run_until_done.h"
#include "tests/tools/net/net_test_project.h"
#include "tools/import/link_download.h"

namespace reelmint {
namespace {

using test::FakeCommandRunner;
using test::runUntilDone;
using Args = std::vector<std::string>;

// Replies are registered and calls are filtered under this name, so it must equal the program name
// the tools start.
constexpr const char* DRIVER = "reelmint-browser";

// Real PNG bytes, since the screenshot tool turns down a capture that is not a PNG.
QByteArray tinyPng() {
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5E"
        "rkJggg==");
}

// A PNG header stating 60000 x 60000 pixels: past what ffmpeg decodes.
QByteArray hugePng() {
    // A PNG keeps its width at byte 16 and its height at byte 20, four bytes each with the highest
    // first. 0xea60 is 60000. The replacements have the same length as what they replace, so the
    // rest of the data stays where it was.
    QByteArray png = tinyPng();
    // 0xea does not fit a signed char, and without the cast the braces would reject it as a
    // narrowing conversion.
    const char side[4] = {0, 0, char(0xea), 0x60};
    png.replace(16, 4, side, 4);
    png.replace(20, 4, side, 4);
    return png;
}

// Gives an empty string when the option is absent or is the last argument, so a missing option
// shows up as a failed comparison and not as a read past the end.
std::string valueAfter(const Args& args, const std::string& option) {
    const auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// The driver's answer to a shot: `bytes` written to --out, then `answer` on stdout.
FakeCommandRunner::Answer shoots(QByteArray bytes, Json answer = Json{{"ok", true}}, int code = 0) {
    FakeCommandRunner::Answer reply;
    // The path after --out is known only once the tool has started the driver, so the file is
    // written when the call comes. The lambda holds copies because it runs after shoots has
    // returned, and can run many times under a standing reply.
    reply.respond = [bytes, answer, code](const FakeCommandRunner::Call& call) {
        QFile file(QString::fromStdString(valueAfter(call.args, "--out")));
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        return CommandResult{code, answer.dump(), ""};
    };
    return reply;
}

// Fixture that gives each test its own project folder, runner and link policy, so replies, cached
// files and rows do not carry over from one test to the next.
class WebTools : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.path().toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        // Only name lookup is faked: localhost gives a loopback address and any other name gives
        // one fixed public address. The judgement itself is left to isPublicAddress. The override
        // is kept in a member so that it lasts for the test and not just for SetUp.
        policy.emplace(linkPolicySeam().overrideForScope(LinkPolicy{
            .resolve = [](QString host) -> QCoro::Task<QList<QHostAddress>> {
                if (host == "localhost") co_return QList<QHostAddress>{QHostAddress("127.0.0.1")};
                co_return QList<QHostAddress>{QHostAddress("93.184.216.34")};
            },
            .allowed = isPublicAddress,
        }));
        // The context shares the fixture's runner, so replies set later in a test still reach the
        // tools.
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        context->runner = runner;
        ctx = context;
        // The model's down-encode of a shot is not what these tests judge.
        runner->on("ffmpeg", FakeCommandRunner::fail(1, "not here"));
    }
    // Counts browser runs alone; the ffmpeg calls made for a shot are left out. Taking back()
    // needs at least one run.
    std::vector<FakeCommandRunner::Call> driver() const { return runner->callsTo(DRIVER); }
    // Blocks until the tool has finished. Refusals and driver failures come back as results with
    // an error text, so callers inspect the result and need no try block.
    Json call(QCoro::Task<ToolResult> task) { return runUntilDone(std::move(task)); }
    // What lies in the cache folder. Comparing its size shows both what was cached and whether a
    // failed call left something there.
    QStringList research() const {
        return test::projectEntries(project, "internals/cache/research");
    }
    Json rows() const { return test::catalogueRows(project); }

    // Declared first and so destroyed last: the folder is removed after the context and the runner
    // have let go of it.
    QTemporaryDir temp;
    std::string project;
    std::optional<Seam<LinkPolicy>::Override> policy;
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    ClientToolContextPtr ctx;
};

// Checks how the site and n arguments are turned into driver arguments, and how the results are
// cut to the number asked for.
TEST_F(WebTools, SearchNarrowsToASiteAndCountsResults) {
    const Json four{
        {"ok", true},
        {"results",
         Json::array({{{"title", "a"}}, {{"title", "b"}}, {{"title", "c"}}, {{"title", "d"}}})}};
    // The driver gives four results whatever --n says, so a shorter list can only come from the
    // tool's own cut.
    runner->on(DRIVER, FakeCommandRunner::succeed(four.dump()));
    struct Case {
        Json site;
        std::string query;
        std::string searched;
    };
    const Case sites[] = {
        {"HTTPS://Www.Example.COM/path?q=1", "cats", "site:www.example.com cats"},
        {"Site:news.example.org", "cats", "site:news.example.org cats"},
        {"  example.co.uk?x  ", "cats", "site:example.co.uk cats"},
        {"bad host.com", "cats", "cats"},
        {"localhost", "cats", "cats"},
        {"example.c0m", "cats", "cats"},
        {"example.com:8080", "cats", "cats"},
        {"example.com", "cats SITE:other.org", "cats SITE:other.org"},
        {nullptr, "-cats", "-cats"},
    };
    for (const Case& c : sites) {
        Json args{{"query", c.query}};
        // Null in the table means that the key is left out, which is not the same as sending a
        // null.
        if (!c.site.is_null()) args["site"] = c.site;
        const Json result = call(webSearchTool(args, ctx));
        EXPECT_EQ(result["query"], c.searched) << c.site;
        // The whole argument list is compared, so order matters here, and 5 is the count used when
        // n is absent.
        EXPECT_EQ(driver().back().args, (Args{"search", "--query", c.searched, "--n", "5"}));
    }
    struct Count {
        Json n;
        std::string asked;
        std::size_t got;
    };
    // 2.7 is cut to 2, while 0 and -3 are raised to 1. A missing n or a text such as "3" gives the
    // default of 5. The count returned is the smaller of the number asked for and the four
    // available.
    const Count counts[] = {
        {nullptr, "5", 4}, {2.7, "2", 2}, {0, "1", 1}, {-3, "1", 1}, {"3", "5", 4}};
    for (const Count& c : counts) {
        Json args{{"query", "q"}};
        if (!c.n.is_null()) args["n"] = c.n;
        const Json result = call(webSearchTool(args, ctx));
        EXPECT_EQ(valueAfter(driver().back().args, "--n"), c.asked) << c.n;
        EXPECT_EQ(result["result_count"], c.got) << c.n;
        EXPECT_EQ(result["results"].size(), c.got);
        EXPECT_EQ(result["engine"], "browser");
    }
}

// Goes through the ways a driver run can end badly and fixes the exact result for each one.
TEST_F(WebTools, DriverFailuresAreExplained) {
    struct Case {
        FakeCommandRunner::Answer answer;
        Json expected;
    };
    const Json q{{"query", "q"}};
    // Failed searches repeat the query in the result; whole objects are compared, so it has to be
    // part of what is expected.
    auto failed = [](std::string error) {
        return Json{{"ok", false}, {"error", std::move(error)}, {"query", "q"}};
    };
    // A nonzero exit code is judged first: the JSON printed with code 1 is quoted as text and not
    // parsed. Output that is not JSON is quoted up to 200 characters, here 6 for "<html>" plus
    // 194. An empty result list is a failure even with ok true. A blocked answer counts as blocked
    // when ok is false and also when ok is absent.
    const Case cases[] = {
        {FakeCommandRunner::fail(2, "Chromium is not installed"),
         failed("web_search failed: browser helper failed (code=2): Chromium is not installed")},
        {{.code = 1, .stdout = R"({"ok":false,"error":"timed out"})"},
         failed(
             R"(web_search failed: browser helper failed (code=1): {"ok":false,"error":"timed out"})")},
        {FakeCommandRunner::fail(1, ""),
         failed(
             "web_search failed: browser helper failed (code=1): no output from browser helper")},
        {FakeCommandRunner::succeed(" \n"),
         failed("web_search failed: browser helper produced no output")},
        {FakeCommandRunner::succeed("<html>" + std::string(300, 'h')),
         failed("web_search failed: browser helper returned invalid JSON: <html>" +
                std::string(194, 'h'))},
        {FakeCommandRunner::succeed(R"({"ok":false,"error":"boom"})"),
         failed("web_search failed: boom")},
        {FakeCommandRunner::succeed(R"({"ok":false})"),
         failed("web_search failed: browser helper error")},
        {FakeCommandRunner::succeed(R"({"ok":true,"results":[]})"),
         failed("no results from the browser helper")},
        {FakeCommandRunner::succeed(R"({"ok":false,"blocked":true,"error":"captcha"})"),
         Json{{"ok", false}, {"error", "captcha"}, {"blocked", true}, {"query", "q"}}},
        {FakeCommandRunner::succeed(R"({"blocked":true})"),
         Json{{"ok", false},
              {"error", "search engine blocked the request"},
              {"blocked", true},
              {"query", "q"}}},
    };
    for (const Case& c : cases) {
        // Queued one at a time, so each search meets the reply of its own case.
        runner->once(DRIVER, c.answer);
        EXPECT_EQ(call(webSearchTool(q, ctx)), c.expected);
    }
    // A query of blanks counts as missing, and a null context gives an error result.
    EXPECT_EQ(call(webSearchTool({{"query", "  "}}, ctx))["error"], "query is required");
    EXPECT_EQ(call(webSearchTool(q, nullptr))["error"], "client tool runtime not ready");
}

// Checks that the viewport argument becomes a page size, a scale and a mobile flag, and that the
// reported size is in output pixels.
TEST_F(WebTools, ViewportsPickTheRenderProfile) {
    struct Case {
        Json viewport;
        Args profile;  // --viewport, --dsf, --mobile
        std::string output;
    };
    // The profile used both when no viewport is given and when the given one cannot be used.
    const Args desktop{"1280x800", "3", "0"};
    // The output is the page size times the scale: 390 x 844 at 3 gives 1170 x 2532. Names match
    // whatever their case and outer spaces. An explicit size is taken at scale 1, so 800x600 stays
    // 800x600. Unknown names, zero, negative or too large sides, and values that are not text fall
    // back to desktop without an error.
    const Case cases[] = {
        {"mobile", {"390x844", "3", "1"}, "1170x2532"},
        {" Tablet ", {"768x1024", "3", "1"}, "2304x3072"},
        {"WIDE", {"1440x900", "3", "0"}, "4320x2700"},
        {"large_monitor", {"1920x1080", "3", "0"}, "5760x3240"},
        {"ultrawide", {"2560x1440", "3", "0"}, "7680x4320"},
        {nullptr, desktop, "3840x2400"},
        {"800x600", {"800x600", "1", "0"}, "800x600"},
        {"7680x16", {"7680x16", "1", "0"}, "7680x16"},
        {"phone", desktop, "3840x2400"},
        {"8000x10", desktop, "3840x2400"},
        {"0x5", desktop, "3840x2400"},
        {"100000x100000", desktop, "3840x2400"},
        {"-5x5", desktop, "3840x2400"},
        {42, desktop, "3840x2400"},
    };
    runner->on(DRIVER, shoots(tinyPng()));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewport.dump());
        // A fresh link each time, so nothing comes from the cache.
        const std::string url = "https://example.com/" + std::to_string(n++);
        Json args{{"url", url}};
        if (!c.viewport.is_null()) args["viewport"] = c.viewport;
        const Json result = call(getPageImageTool(args, ctx));
        ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
        EXPECT_EQ(result["viewport"], c.output);
        // Taken as a copy, because driver() hands back a temporary list that is gone at the end of
        // the statement.
        const Args got = driver().back().args;
        EXPECT_EQ(got[0], "shot");
        EXPECT_EQ(valueAfter(got, "--url"), url);
        EXPECT_EQ((Args{valueAfter(got, "--viewport"), valueAfter(got, "--dsf"),
                        valueAfter(got, "--mobile")}),
                  c.profile);
    }
}

// Follows one page through a first fetch, a cached read, another size and a forced refresh, then
// checks that failures are not cached.
TEST_F(WebTools, PagesAreCachedPerLinkAndSize) {
    const std::string url = "https://example.com/article";
    // The page is 12 characters but 13 bytes, because the accented letter takes two in UTF-8.
    // html_chars must be 12 on the fresh read and on the cached one.
    runner->on(DRIVER, FakeCommandRunner::succeed(Json{
                           {"ok", true},
                           {"html", "<p>h\xC3\xA9llo</p>"},
                           {"final_url", url + "?moved"},
                           {"title", "Article"}}.dump()));
    const Json first = call(getPageTool({{"url", url}}, ctx));
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    EXPECT_EQ(first["final_url"], url + "?moved");
    EXPECT_EQ(first["title"], "Article");
    EXPECT_EQ(first["html_chars"], 12);
    EXPECT_EQ(first["cached"], false);
    const std::string ref = first["html_artifact_id"].get<std::string>();
    EXPECT_TRUE(ref.starts_with("internals/cache/research/page_") && ref.ends_with(".html"));
    // The artifact id is a path relative to the project, so the file can be opened from it
    // directly.
    QFile page(QString::fromStdString(project + "/" + ref));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(page.readAll().toStdString(), "<p>h\xC3\xA9llo</p>");

    const Json second = call(getPageTool({{"url", url}}, ctx));
    EXPECT_EQ(second["cached"], true);
    EXPECT_EQ(second["html_chars"], 12);
    EXPECT_EQ(second["html_artifact_id"], ref);
    // Still one run: the second call was answered from the file.
    EXPECT_EQ(driver().size(), 1u);
    // A different viewport has its own cache entry, so this runs the driver again.
    EXPECT_EQ(call(getPageTool({{"url", url}, {"viewport", "mobile"}}, ctx))["cached"], false);
    // A forced refresh runs the driver although the entry exists and replaces that entry: three
    // runs in the end, but two files.
    EXPECT_EQ(call(getPageTool({{"url", url}, {"force_refresh", true}}, ctx))["cached"], false);
    EXPECT_EQ(driver().size(), 3u);

    // A wall in front of the page is a failure, and nothing is cached.
    runner->once(DRIVER, FakeCommandRunner::succeed(R"({"ok":true,"blocked":true,"html":"wall"})"));
    const std::string walled = "https://example.com/walled";
    EXPECT_EQ(call(getPageTool({{"url", walled}}, ctx)),
              (Json{{"ok", false},
                    {"error", "get_page failed: the site blocked the request"},
                    {"blocked", true}}));
    // Same link as the blocked page. Had the wall been cached, this call would return it and never
    // meet the new error.
    runner->once(DRIVER, FakeCommandRunner::fail(1, "net::ERR_NAME_NOT_RESOLVED"));
    EXPECT_EQ(call(getPageTool({{"url", walled}}, ctx))["error"],
              "get_page failed: browser helper failed (code=1): net::ERR_NAME_NOT_RESOLVED");
    EXPECT_EQ(research().size(), 2u);  // the article at two sizes
}

// A good shot must give one cache file and one catalogue row; a failed one must add neither.
TEST_F(WebTools, ScreenshotsLandWholeOrNotAtAll) {
    const std::string url = "https://example.com/tall";
    runner->once(DRIVER, shoots(tinyPng(), Json{{"ok", true}, {"truncated_height", 40000}}));
    const Json first = call(getPageImageTool({{"url", url}, {"viewport", "mobile"}}, ctx));
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    // The note is built from truncated_height in the driver's answer, which is why the reply
    // carries it.
    EXPECT_EQ(first["note"], "the page is 40000px tall; this capture is the top portion only");
    EXPECT_EQ(first["cached"], false);
    ASSERT_EQ(first["_attachments"].size(), 1u);
    EXPECT_EQ(first["_attachments"][0]["kind"], "image");
    EXPECT_EQ(first["_attachments"][0]["caption"], "get_page_image " + url);
    const Json row = rows().back();
    EXPECT_EQ(row["id"], first["media_ref"]);
    EXPECT_EQ(row["source"], (Json{{"tool", "get_page_image"}, {"url", url}}));
    EXPECT_TRUE(row["filename"].get<std::string>().starts_with("screenshot_"));
    // One entry means that the cache copy is there and no working file was left beside it.
    ASSERT_EQ(research().size(), 1u);
    EXPECT_TRUE(research()[0].startsWith("shot_"));

    // The cached answer points at the same library item, so asking twice adds no second row. The
    // note is not kept with the cached shot.
    const Json again = call(getPageImageTool({{"url", url}, {"viewport", "mobile"}}, ctx));
    EXPECT_EQ(again["cached"], true);
    EXPECT_EQ(again["media_ref"], first["media_ref"]);
    EXPECT_FALSE(again.contains("note"));
    EXPECT_EQ(driver().size(), 1u);

    struct Case {
        const char* name;
        FakeCommandRunner::Answer answer;
        Json expected;
    };
    // A capture counts only if the run succeeded, was not blocked and left a PNG. The third and
    // fourth cases do write a proper PNG, yet the exit code and the blocked flag decide against
    // it.
    const Case failures[] = {
        {"not a png", shoots("<html>"),
         Json{{"ok", false}, {"error", "screenshot was not produced"}}},
        {"nothing written", FakeCommandRunner::succeed(R"({"ok":true})"),
         Json{{"ok", false}, {"error", "screenshot was not produced"}}},
        {"exit 1 after writing", shoots(tinyPng(), Json{{"ok", false}}, 1),
         Json{{"ok", false},
              {"error", R"(get_page_image failed: browser helper failed (code=1): {"ok":false})"}}},
        {"blocked", shoots(tinyPng(), Json{{"ok", true}, {"blocked", true}}),
         Json{{"ok", false},
              {"error", "get_page_image failed: the site blocked the request"},
              {"blocked", true}}},
    };
    for (const Case& c : failures) {
        runner->once(DRIVER, c.answer);
        // force_refresh makes sure that the driver is run and its reply is the one judged.
        EXPECT_EQ(call(getPageImageTool({{"url", url}, {"force_refresh", true}}, ctx)), c.expected)
            << c.name;
        // The entry counted is the good shot from above. The assertion ends the test at once,
        // since a leftover would make the later cases fail as well.
        ASSERT_EQ(research().size(), 1u) << c.name << ": " << research().join(",").toStdString();
    }
    EXPECT_EQ(rows().size(), 1u);
}

// The result's text, or the error a stopped call ends with.
QCoro::Task<void> settleWebCall(QCoro::Task<ToolResult> task,
                                std::shared_ptr<std::optional<std::string>> ended) {
    // Both parameters are taken by value, so the coroutine keeps them alive while it is suspended.
    // The shared pointer lets the test watch for the outcome from outside.
    try {
        const ToolResult result = co_await std::move(task);
        *ended = result.dump();
    } catch (const std::exception& error) {
        *ended = error.what();
    }
}

// Stops a capture midway and checks that neither the partial file nor a catalogue row remains.
TEST_F(WebTools, AStoppedShotLeavesNoFile) {
    // The driver never answers, so the abort is what ends the call.
    runner->on(DRIVER, FakeCommandRunner::hang());
    AbortController stop;
    // A copy of the fixture's context with a signal added. It shares the same runner, so driver()
    // still sees the call.
    auto stoppable = std::make_shared<ClientToolContext>(*ctx);
    stoppable->signal = stop.signal();
    auto ended = std::make_shared<std::optional<std::string>>();
    auto keep =
        settleWebCall(getPageImageTool({{"url", "https://example.com/slow"}}, stoppable), ended);
    // The output path is known only from the driver's arguments, so the test must wait for the
    // start before it can write there.
    ASSERT_TRUE(test::spinUntil([&] { return !driver().empty(); }));
    // The driver had written part of its capture when it was stopped.
    QFile partial(QString::fromStdString(valueAfter(driver().back().args, "--out")));
    // Written and closed before the abort, so the bytes are on disk when the tool cleans up.
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(tinyPng().left(20));
    partial.close();
    stop.abort("stopped");
    ASSERT_TRUE(test::spinUntil([&] { return ended->has_value(); }));
    // The reason given to abort comes back unchanged as the error text.
    EXPECT_EQ(**ended, "stopped");
    EXPECT_TRUE(research().isEmpty()) << research().join(",").toStdString();
    EXPECT_TRUE(rows().empty());
}

// Keeping a shot in the library and showing it are separate steps. When the first fails the call
// still succeeds: media_ref is null, media_ref_error says why, and the image is attached.
TEST_F(WebTools, AShotTheLibraryRefusesIsStillShown) {
    runner->once(DRIVER, shoots(hugePng()));
    const Json result = call(getPageImageTool({{"url", "https://example.com/huge"}}, ctx));
    ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
    EXPECT_EQ(result["media_ref"], nullptr);
    EXPECT_TRUE(result["media_ref_error"].get<std::string>().starts_with(
        "screenshot not added to the library: "))
        << result.dump();
    EXPECT_EQ(result["_attachments"].size(), 1u);
    EXPECT_TRUE(rows().empty());
}

// Both link tools must refuse before they start a process or write a file.
TEST_F(WebTools, LinksToNonPublicPlacesStartNothing) {
    // The name localhost is covered by the resolver, the literal addresses need no lookup.
    // 2130706433 is 127 x 2^24 + 1, the loopback address written as one number. Its expected text
    // leaves out the host, so either spelling of it in the message passes.
    const std::pair<const char*, const char*> cases[] = {
        {"file:///etc/passwd", " refused: only http and https links can be fetched"},
        {"http://localhost", " refused: localhost is not a public internet address"},
        {"https://localhost", " refused: localhost is not a public internet address"},
        {"https://127.0.0.1", " refused: 127.0.0.1 is not a public internet address"},
        {"https://[::1]", " refused: ::1 is not a public internet address"},
        {"https://10.0.0.1", " refused: 10.0.0.1 is not a public internet address"},
        {"https://169.254.169.254", " refused: 169.254.169.254 is not a public internet address"},
        {"https://2130706433", " is not a public internet address"},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        const Json page = call(getPageTool({{"url", url}}, ctx));
        EXPECT_TRUE(page["error"].get<std::string>().starts_with("get_page refused: "));
        EXPECT_TRUE(page["error"].get<std::string>().ends_with(error)) << page.dump();
        const Json shot = call(getPageImageTool({{"url", url}}, ctx));
        EXPECT_TRUE(shot["error"].get<std::string>().starts_with("get_page_image refused: "));
        EXPECT_TRUE(shot["error"].get<std::string>().ends_with(error)) << shot.dump();
    }
    EXPECT_EQ(call(getPageTool({{"url", " "}}, ctx))["error"], "url is required");
    // Looks at calls to any program, not just the browser driver.
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_TRUE(research().isEmpty());
}

}  // namespace
}  // namespace reelmint
