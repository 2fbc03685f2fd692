/*
 * Runs the built browser driver as a separate process and checks its exit code, its JSON answer on
 * stdout and its error text on stderr. The fixture starts a local site and writes a data file that
 * names the site's port and certificate key; a test sets up paths on the site, calls run(), and
 * compares the answer with what the site was asked for. HOME and TMPDIR point into the test's
 * temporary folder, so files left behind can be looked for there. The last test goes through the
 * editor's command runner instead, to stop a driver in the middle of a load.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUuid>

#include "host/browser/browser_verbs.h"
#include "lib/abort.h"
#include "platform/process_command_runner.h"
#include "platform/sidecar_programs.h"
#include "support/media_link_server.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using Args = std::vector<std::string>;

// Limits one whole driver run, and also the wait for a page load to get under way in the stop
// test.
constexpr auto DRIVER_WAIT = std::chrono::seconds(90);
// Child processes inherit this variable, which is how processesMarked() finds them.
constexpr const char* MARK_NAME = "REELMINT_BROWSER_TEST_MARK";

std::string driverPath() {
    return (test::binaryDir() + "/bin/reelmint-browser").toStdString();
}

// The base64 SHA-256 of a certificate's public key, the form Chromium accepts.
std::string keyHash(const QSslCertificate& certificate) {
    return QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256)
        .toBase64()
        .toStdString();
}

// A code of -1 means the driver did not finish in time; the other two fields are then empty as
// well.
struct DriverOutput {
    int code = -1;
    Json answer;
    std::string error;
};

// Width and height from a PNG's header; 0x0 when it is none.
std::pair<int, int> pngSize(const QByteArray& png) {
    // A PNG starts with 8 signature bytes, then 4 for the chunk length and 4 for its type. Width
    // follows at byte 16 and height at byte 20, so 24 bytes are needed.
    if (png.size() < 24 || !png.startsWith("\x89PNG")) return {0, 0};
    const auto word = [&](int at) {
        // The numbers are stored with the highest byte first: 00 00 04 92 is 4 * 256 + 146 = 1170.
        // The quint8 casts keep bytes above 127 from turning negative and spoiling the other bits.
        return int(quint8(png[at])) << 24 | int(quint8(png[at + 1])) << 16 |
               int(quint8(png[at + 2])) << 8 | int(quint8(png[at + 3]));
    };
    return {word(16), word(20)};
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty. processesMarked() relies on this for processes
    // that have just ended or belong to another user.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Processes whose environment holds `mark`: Chromium and every process it started.
int processesMarked(const std::string& mark) {
    int count = 0;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        // Skips entries of /proc that are not process ids, among them "self", which would count a
        // process twice.
        pid.toInt(&number);
        if (number &&
            readFile("/proc/" + pid + "/environ").contains(QByteArray::fromStdString(mark)))
            ++count;
    }
    return count;
}

// A stand-in site on 127.0.0.1 and a data file whose test policy lets the driver reach it
// (and only it) and trust its certificate; its engine is the site's /search page.
class BrowserDriver : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(temp.filePath("home"));
        dataFile = temp.filePath("reelmint-browser.json").toStdString();
        // Trusts the site's own certificate. A test that needs another key calls writeDataFile()
        // again.
        writeDataFile({keyHash(site.certificate().first())});
    }

    // Chromium trusts the certificates with these keys; the relay reaches the site's port only.
    void writeDataFile(const std::vector<std::string>& trustedKeys) {
        const std::string base = site.url("127.0.0.1", "");
        const Json data{
            {"search",
             {{"engine", "stand-in"},
              {"url", base + "/search?q={query}"},
              {"result", ".hit"},
              {"title", "h3"},
              {"link", "a"},
              {"snippet", ".snip"},
              {"link_param", "to"}}},
            {"challenge", {{"titles", {"Checking your browser"}}, {"selectors", {"#wall"}}}},
            {"test_policy",
             {{"loopback_ports", {std::stoi(base.substr(base.rfind(':') + 1))}},
              {"certificate_key_sha256", trustedKeys}}}};
        QFile file(QString::fromStdString(dataFile));
        // Opening for writing empties the file first, so a second call replaces the earlier
        // policy. The file is closed when this function returns, before a driver reads it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(data.dump()));
    }

    // Runs the driver with the data file first, as the editor's runner does.
    DriverOutput run(const Args& args, const QString& path = qEnvironmentVariable("PATH")) {
        QProcess process;
        // Starts from the current environment and replaces what the test must control. The path
        // argument lets a test hide the installed programs from the driver.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", temp.filePath("home"));
        environment.insert("TMPDIR", temp.path());
        environment.insert("PATH", path);
        environment.insert(MARK_NAME, QString::fromStdString(mark));
        // Turns off leak checking in a build with AddressSanitizer, where leaks found at exit
        // would change the exit code the tests compare.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        process.setProcessEnvironment(environment);
        QStringList list{QString::fromStdString(dataFile)};
        for (const std::string& arg : args) list << QString::fromStdString(arg);
        process.start(QString::fromStdString(driverPath()), list);
        DriverOutput output;
        // On a timeout the driver is killed and waited for, so the QProcess is not destroyed while
        // its process is still running.
        if (!process.waitForFinished(int(std::chrono::milliseconds(DRIVER_WAIT).count()))) {
            process.kill();
            process.waitForFinished();
            return output;
        }
        output.code = process.exitCode();
        // Output that is not valid JSON becomes a null answer rather than an exception.
        output.answer = parseJson(process.readAllStandardOutput().toStdString()).value_or(nullptr);
        output.error = process.readAllStandardError().toStdString();
        return output;
    }
    Args pageArgs(const std::string& verb, const std::string& path,
                  const std::string& viewport = "1280x800", const std::string& scale = "1",
                  const std::string& mobile = "0") {
        // Serves both page and shot; a shot needs "--out" and a file name added at the end.
        return {verb,         "--url",    site.url("127.0.0.1", path),
                "--viewport", viewport,   "--dsf",
                scale,        "--mobile", mobile};
    }

    QTemporaryDir temp;
    test::MediaLinkServer site;
    std::string dataFile;
    // New for each test object, so browsers started by other tests running at the same time are
    // not counted.
    std::string mark = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
};

TEST_F(BrowserDriver, BadRequestsStartNoBrowser) {
    // An empty folder used as PATH, so no browser can be found there. A request that gets past the
    // argument checks then fails with "Chromium is not installed", which tells it apart from one
    // refused earlier.
    const QString noPrograms = temp.filePath("home");
    struct Case {
        Args args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "usage: reelmint-browser"},
        {{"fetch", "--url", "https://example.com"}, "usage: reelmint-browser"},
        {{"page", "--url", "file:///etc/passwd", "--viewport", "390x844", "--dsf", "3", "--mobile",
          "1"},
         "only http and https links are opened"},
        {{"shot", "--url", "https://example.com", "--viewport", "390x844", "--dsf", "3", "--mobile",
          "1", "--out", "shot.png"},
         "--out must be an absolute path"},
        {{"page", "--url", "https://example.com", "--viewport", "100000x100000", "--dsf", "1",
          "--mobile", "0"},
         "--viewport must be a whole number from 1 to 7680"},
        {{"search", "--query", "q", "--n"}, "--n needs a value"},
        {{"search", "--query", "q", "--n", "5", "--url", "https://example.com"},
         "unknown option for search: --url"},
        {{"page", "--url", "https://example.com"}, "--viewport is required"},
        // Options take their next argument verbatim: "-q" is the query, and the request gets
        // as far as looking for the browser.
        {{"search", "--query", "-q", "--n", "3"}, "Chromium is not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        DriverOutput out = run(c.args, noPrograms);
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.answer["ok"], false);
        // The same message must appear in the JSON answer and on stderr.
        EXPECT_NE(out.answer.value("error", "").find(c.error), std::string::npos)
            << out.answer.dump();
        EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
    }
    // This request is well formed and runs with the normal PATH, so the missing data file is what
    // makes it fail.
    QFile::remove(QString::fromStdString(dataFile));
    EXPECT_NE(run({"search", "--query", "q", "--n", "1"})
                  .answer.value("error", "")
                  .find("cannot read the data file"),
              std::string::npos);
    EXPECT_TRUE(site.requests().empty());
}

TEST(BrowserDriverText, HtmlIsCutOnACharacterBoundary) {
    const std::pair<std::string, std::string> cases[] = {
        {"abcdef", "abcd"},
        {"abc\xc3\xa9", "abc"},               // two-byte character across the cut
        {"ab\xe2\x9c\x93", "ab"},             // three bytes, one past the cut
        {"a\xf0\x9f\x8e\xac", "a"},           // four bytes
        {"a\xe2\x9c\x93z", "a\xe2\x9c\x93"},  // ends exactly at the cut
        {"ab", "ab"},
    };
    // The limit is 4 bytes. In "abc" plus a two-byte character, byte 4 is the first half of that
    // character, so the cut moves back to 3. A character that ends exactly at byte 4 is kept
    // whole.
    for (const auto& [text, cut] : cases) EXPECT_EQ(cutUtf8(text, 4), cut) << text;
}

TEST_F(BrowserDriver, APageIsReadAfterItsRedirects) {
    site.answer("/start", 302, site.url("127.0.0.1", "/article"));
    // The script also opens an alert, which holds up a page until it is dismissed. The run must
    // still finish with code 0.
    site.serve("/article",
               "<html><head><title>Caf\xc3\xa9 notes</title></head>"
               "<body><p id=x>first</p><script>document.getElementById('x').textContent = "
               "'written by script'; alert('hi');</script></body></html>",
               "text/html; charset=utf-8");
    DriverOutput out = run(pageArgs("page", "/start"));
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.answer["ok"], true);
    EXPECT_EQ(out.answer["title"], "Caf\xc3\xa9 notes");
    EXPECT_EQ(out.answer["final_url"], site.url("127.0.0.1", "/article"));
    EXPECT_NE(out.answer["html"].get<std::string>().find("written by script"), std::string::npos);
}

TEST_F(BrowserDriver, SearchReadsTheEnginePageAndReportsAWall) {
    std::string hits;
    for (const char* name : {"one", "two", "three"}) {
        // The links go through the engine's own /out address, with the target percent-encoded in
        // "to". That is the link_param named in the data file.
        hits += std::string("<div class=hit><h3>Result ") + name +
                "</h3><a href=\"/out?to=https%3A%2F%2Fexample.com%2F" + name +
                "\">go</a><p class=snip>About " + name + "</p></div>";
    }
    site.serve("/search",
               "<html><body>" + hits + "<div class=hit><h3>no link</h3></div></body></html>",
               "text/html");
    // The query starts with a dash and contains an ampersand, yet it is passed as one plain
    // argument.
    DriverOutput found = run({"search", "--query", "-cats & dogs", "--n", "2"});
    ASSERT_EQ(found.code, 0) << found.error;
    EXPECT_EQ(found.answer["engine"], "stand-in");
    EXPECT_EQ(found.answer["results"], (Json::array({{{"title", "Result one"},
                                                      {"url", "https://example.com/one"},
                                                      {"snippet", "About one"}},
                                                     {{"title", "Result two"},
                                                      {"url", "https://example.com/two"},
                                                      {"snippet", "About two"}}})));

    site.answer("/search", 429);
    DriverOutput refused = run({"search", "--query", "cats", "--n", "2"});
    // A refusal by the site is a result, not a failure of the driver: the code stays 0, and
    // "blocked" with its error text carries the news.
    EXPECT_EQ(refused.code, 0) << refused.error;
    EXPECT_EQ(refused.answer["blocked"], true) << refused.answer.dump();
    EXPECT_EQ(refused.answer["error"], "the site answered 429");
}

TEST_F(BrowserDriver, ShotsHaveTheOutputSizeAndTallPagesAreCut) {
    site.serve("/short", "<html><body><p>short page</p></body></html>", "text/html");
    site.serve("/tall",
               "<html><body style='margin:0'><div style='height:40000px'>tall</div></body></html>",
               "text/html");
    const std::string phone = temp.filePath("phone.png").toStdString();
    Args mobile = pageArgs("shot", "/short", "390x844", "3", "1");
    mobile.insert(mobile.end(), {"--out", phone});
    DriverOutput shotPhone = run(mobile);
    ASSERT_EQ(shotPhone.code, 0) << shotPhone.error;
    // The picture is measured in device pixels: 390 * 3 = 1170 wide and 844 * 3 = 2532 high. The
    // short page fits the viewport, so nothing is cut.
    EXPECT_EQ(pngSize(readFile(QString::fromStdString(phone))), (std::pair{1170, 2532}));
    EXPECT_FALSE(shotPhone.answer.contains("truncated_height")) << shotPhone.answer.dump();

    const std::string tall = temp.filePath("tall.png").toStdString();
    Args wide = pageArgs("shot", "/tall", "800x600");
    wide.insert(wide.end(), {"--out", tall});
    DriverOutput shotTall = run(wide);
    ASSERT_EQ(shotTall.code, 0) << shotTall.error;
    // The answer reports the page's full height of 40000, while the picture itself ends at
    // MAX_CAPTURE_PIXELS.
    EXPECT_EQ(shotTall.answer["truncated_height"], 40000);
    EXPECT_EQ(pngSize(readFile(QString::fromStdString(tall))),
              (std::pair{800, MAX_CAPTURE_PIXELS}));
}

TEST_F(BrowserDriver, OtherLoopbackPortsAreNeverReached) {
    test::MediaLinkServer other;
    // The other server has an answer ready, and it logs what it is asked. Its request log is the
    // evidence at the end.
    other.serve("/", "<html><body>other</body></html>", "text/html");
    // Its certificate is trusted: only the relay's port check keeps Chromium out.
    writeDataFile({keyHash(site.certificate().first()), keyHash(other.certificate().first())});
    const std::string elsewhere = other.url("127.0.0.1", "/");
    const auto colon = elsewhere.rfind(':');
    const std::string port = elsewhere.substr(colon + 1, elsewhere.find('/', colon) - colon - 1);
    // Tries four ways out of a page: a frame, an image, a fetch and a WebSocket.
    site.serve("/reaching",
               "<html><body><iframe src='" + elsewhere + "frame'></iframe><img src='" + elsewhere +
                   "img.png'><script>fetch('" + elsewhere +
                   "fetch').catch(() => {}); new WebSocket('wss://127.0.0.1:" + port +
                   "/ws');</script></body></html>",
               "text/html");
    site.answer("/hop", 302, elsewhere);
    DriverOutput reaching = run(pageArgs("page", "/reaching"));
    // Refused parts do not fail the page that asked for them. A redirect of the page itself to the
    // other port, tried next, does.
    EXPECT_EQ(reaching.code, 0) << reaching.error;
    DriverOutput hop = run(pageArgs("page", "/hop"));
    EXPECT_EQ(hop.code, 1);
    EXPECT_NE(hop.error.find("could not open the page"), std::string::npos) << hop.error;
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(other.requests().empty()) << other.requests().front().path;
}

// A page that moves on to an address the relay refuses is no page: the capture fails and says
// why, at once, never with the browser's error page as the content or the relay's refusal as
// the site's answer.
TEST_F(BrowserDriver, APageLeadingToARefusedAddressFailsAndSaysSo) {
    test::MediaLinkServer other;
    const std::string elsewhere = other.url("127.0.0.1", "/x");
    // Swaps the scheme and keeps the rest, starting at the first colon, so the same host and port
    // are also tried over plain http.
    const std::string plain = "http" + elsewhere.substr(elsewhere.find(':'));
    site.serve("/refresh",
               "<html><head><meta http-equiv='refresh' content='0; url=" + elsewhere +
                   "'></head><body>moving</body></html>",
               "text/html");
    // The three paths leave in different ways: a refresh tag, a redirect answer, and a script that
    // runs while the page is still loading.
    site.answer("/plain-hop", 302, plain);
    site.serve("/script",
               "<html><body><script>location.href = '" + elsewhere +
                   "';</script><img src='/slow.png'></body></html>",
               "text/html");
    site.stream("/slow.png");
    for (const char* path : {"/refresh", "/plain-hop", "/script"}) {
        SCOPED_TRACE(path);
        DriverOutput out = run(pageArgs("page", path));
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.answer["ok"], false) << out.answer.dump();
        // "blocked" is for a site that turns the driver away, as with the 429 answer in the search
        // test. A refused address must not be reported that way.
        EXPECT_FALSE(out.answer.contains("blocked")) << out.answer.dump();
        EXPECT_EQ(out.answer.value("error", ""),
                  "could not open the page: it leads to 127.0.0.1, which is not a public "
                  "internet address");
    }
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(BrowserDriver, DownloadsSaveNothing) {
    site.serve("/report.bin", std::string(4096, 'd'), "application/octet-stream");
    site.serve("/offer",
               "<html><body><a id=get href='/report.bin' download='report.bin'>get</a>"
               "<script>document.getElementById('get').click();</script></body></html>",
               "text/html");
    DriverOutput offered = run(pageArgs("page", "/offer"));
    // The offering page is itself a normal page, so reading it succeeds. Opening the file's
    // address directly gives no page to read, so that run must fail.
    EXPECT_EQ(offered.code, 0) << offered.error;
    DriverOutput direct = run(pageArgs("page", "/report.bin"));
    EXPECT_NE(direct.code, 0);
    // Covers the HOME and TMPDIR that run() sets, hidden files and subfolders included, so a
    // browser profile in there is searched too.
    QDirIterator files(temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        EXPECT_FALSE(file.contains("report")) << file.toStdString();
    }
}

TEST_F(BrowserDriver, StopMidLoadLeavesNoBrowserAndNoShot) {
    site.serve("/loading", "<html><body><img src='/endless.png'></body></html>", "text/html");
    site.stream("/endless.png");
    // The runner is given no environment here, so the values are set on this process for the
    // driver to inherit. They are put back when the test ends.
    const test::ScopedEnv marked(MARK_NAME, mark);
    // The killed driver's profile folder lands in this test's folder.
    const test::ScopedEnv tmp("TMPDIR", temp.path().toStdString());
    const test::ScopedEnv quiet("ASAN_OPTIONS", std::string("detect_leaks=0"));
    // The editor's runner: Stop kills the driver's process group.
    ProcessCommandRunner runner([](std::string_view program) {
        // Points the runner at the driver from the build folder; other programs are still looked
        // up in the usual way.
        if (program == BROWSER_BIN) return ProgramLocation{driverPath(), {}};
        return locateSidecar(program);
    });
    AbortController stop;
    const std::string out = temp.filePath("stopped.png").toStdString();
    Args args = pageArgs("shot", "/loading");
    // The data file must be the first argument, as in run().
    args.insert(args.begin(), dataFile);
    args.insert(args.end(), {"--out", out});
    auto result = std::make_shared<test::Pending<CommandResult>>();
    // The result is shared between the running command and this test, and "keep" stays in scope
    // while the test waits for it.
    auto keep = test::collect(runner.run(std::string(BROWSER_BIN), args, stop.signal()), result);
    // A request for the image shows that the browser has started and is in the middle of loading
    // the page.
    const auto endlessAsked = [&] {
        for (const auto& request : site.requests()) {
            if (request.path == "/endless.png") return true;
        }
        return false;
    };
    ASSERT_TRUE(test::spinUntil(endlessAsked, DRIVER_WAIT));
    // The driver carries the mark too, so more than one means that browser processes are running
    // as well.
    EXPECT_GT(processesMarked(mark), 1);
    stop.abort("stopped");
    ASSERT_TRUE(
        test::spinUntil([&] { return result->result.has_value(); }, std::chrono::seconds(10)));
    EXPECT_NE(result->result->code, 0);
    // Waited for separately, because browser processes may take a little longer to disappear than
    // the driver's result takes to arrive.
    EXPECT_TRUE(
        test::spinUntil([&] { return processesMarked(mark) == 0; }, std::chrono::seconds(10)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
}

}  // namespace
}  // namespace reelmint
