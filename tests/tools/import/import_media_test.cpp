/*
 * Runs importMediaTool against a real project directory and checks the result it returns, the
 * catalogue on disk and the files left behind. ImportMedia sets up the project and tool context
 * for local paths and inline bytes; ImportLink adds a local HTTPS server and a link policy that
 * lets downloads reach it. A typical test makes a source, runs the tool to completion, then reads
 * the rows and leftover files back. Failed imports must leave neither, and content already in the
 * catalogue must yield its existing row.
 */
#include "tools/import/import_media.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "host/lib/probing_fs.h"
#include "media/catalogue_rows.h"
#include "platform/process_command_runner.h"
#include "support/media_fixture.h"
#include "support/media_link_server.h"
#include "support/run_until_done.h"
#include "tools/import/link_download.h"
#include "tools/tool_args.h"

namespace reelmint {
namespace {

using test::runUntilDone;

const test::MediaFixtures& fixtures() {
    // A function-local static is built on the first call, so the tests in this process share one
    // fixture directory instead of each making its own.
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-import-fixtures");
    return made;
}

// Each test gets a fresh temporary directory, so rows and files from one test can't affect the
// duplicate checks of another.
class ImportMedia : public ::testing::Test {
protected:
    void SetUp() override {
        project = temp.filePath("project").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        context->runner = std::make_shared<ProcessCommandRunner>();
        ctx = context;
    }
    // Blocks until the tool's coroutine has finished, so callers can inspect the disk straight
    // away. An empty name leaves the argument out altogether rather than sending an empty string.
    Json run(Json source, std::string name = {}) {
        Json args{{"source", std::move(source)}};
        if (!name.empty()) args["name"] = name;
        return runUntilDone(importMediaTool(std::move(args), ctx));
    }
    // Returns an absolute path. The QFile is closed as the function returns, so the bytes are
    // flushed before a caller hands the path to the tool. The open is checked with EXPECT because
    // ASSERT can't be used in a function that returns a value.
    std::string write(const std::string& rel, const QByteArray& bytes) {
        const QString path = temp.filePath(QString::fromStdString(rel));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path.toStdString();
    }
    std::string copyOf(const std::string& from, const std::string& rel) {
        QFile source(QString::fromStdString(from));
        EXPECT_TRUE(source.open(QIODevice::ReadOnly));
        return write(rel, source.readAll());
    }
    // Reads the catalogue from disk on each call, so it shows what was really saved. A catalogue
    // that can't be opened counts as no rows, which is what a test with only refused imports may
    // see.
    Json rows() const {
        QFile file(QString::fromStdString(catalogueFilePath(project)));
        if (!file.open(QIODevice::ReadOnly)) return Json::array();
        return parseJson(file.readAll().toStdString()).value()["clips"];
    }
    // Looks both where finished copies are placed and where transfers are spooled. A directory
    // that doesn't exist lists as empty, and subdirectories are not reported.
    QStringList leftovers() const {
        QStringList out;
        for (const char* dir : {"/library", "/internals/cache/tmp"}) {
            for (const QString& name :
                 QDir(QString::fromStdString(project + dir)).entryList(QDir::Files))
                out << name;
        }
        return out;
    }

    // Members are destroyed in reverse order, so ctx lets go of its store and runner before the
    // directory is deleted.
    QTemporaryDir temp;
    std::string project;
    ClientToolContextPtr ctx;
};

std::string video() {
    return fixtures().make(
        "tone.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi",
                     "-i", "sine=duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
}

TEST_F(ImportMedia, RefusesContentThatDoesNotMatchItsName) {
    // Has a picture but no sound, so under an .mp3 name it is a valid media file that still lacks
    // the audio the name promises.
    const std::string silent = fixtures().make(
        "silent.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4"});
    struct Case {
        const char* name;
        std::string file;
        const char* error;
    };
    // The two playlists are text that points at other files. The ffconcat one names a real,
    // playable video, so a probe that followed the reference would find a video stream and accept
    // it.
    const Case cases[] = {
        {"html named png", write("in/page.png", "<!doctype html><html><body>hi</body></html>"),
         "'page.png' is not a readable image file — its content doesn't match its name."},
        {"hls playlist named mp4",
         write("in/list.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:///etc/passwd\n"),
         "'list.mp4' is not a readable video file — its content doesn't match its name."},
        {"ffconcat named mp4",
         write("in/cat.mp4", QByteArray("ffconcat version 1.0\nfile '") + video().c_str() + "'\n"),
         "'cat.mp4' is not a readable video file — its content doesn't match its name."},
        {"silent video named mp3", copyOf(silent, "in/song.mp3"),
         "'song.mp3' is not a readable audio file — its content doesn't match its name."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run({{"path", c.file}})["error"], c.error) << c.name;
        QFile bytes(QString::fromStdString(c.file));
        ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
        // Sends the same content again as inline bytes under the same file name. The error quotes
        // that name, so both routes must give identical text.
        const Json copied = run({{"bytes", bytes.readAll().toBase64().toStdString()}},
                                std::string(QFileInfo(bytes).fileName().toStdString()));
        EXPECT_EQ(copied["error"], c.error) << c.name << " as bytes";
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

TEST_F(ImportMedia, SameBytesByLinkAndByCopyGiveOneRow) {
    const std::string file = copyOf(video(), "in/tone.mp4");
    // With both set, path wins over url: the file is linked where it stands and the note tells the
    // caller what was ignored.
    const Json linked = run({{"path", file}, {"url", "https://example.com/x.mp4"}});
    ASSERT_EQ(linked["ok"], true) << linked.dump();
    EXPECT_EQ(linked["external"], true);
    EXPECT_EQ(linked["existed"], false);
    EXPECT_EQ(linked["note"], "used path (linked in place); ignored url — set just one source.");
    QFile bytes(QString::fromStdString(file));
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    // Now the same content arrives inline, as a data URL and without a name. It must resolve to
    // the linked row, and the empty leftovers below show that no second copy stayed in the
    // library.
    const Json copied =
        run({{"bytes", "data:video/mp4;base64," + bytes.readAll().toBase64().toStdString()},
             {"mimeType", "video/mp4"}});
    ASSERT_EQ(copied["ok"], true) << copied.dump();
    EXPECT_EQ(copied["existed"], true);
    EXPECT_EQ(copied["media_ref"], linked["media_ref"]);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ImportMedia, LinksEveryMediaFileOfAFolder) {
    // Padding past 64 MiB keeps the files beyond any whole-file read.
    QByteArray padded;
    {
        QFile source(QString::fromStdString(video()));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        padded = source.readAll();
    }
    // 65 << 20 is 68157440 bytes, just over the 67108864 of 64 MiB, before the video's own bytes
    // are counted.
    const QByteArray first = padded + QByteArray(65 << 20, '\0');
    write("folder/one.mp4", first);
    // One extra byte at the very end makes this different content. Were the two files taken as
    // equal, they would share one row and the count would be 1.
    write("folder/two.mp4", first + QByteArray("x"));
    write("folder/notes.txt", "not media");
    // A directory with a media extension. Like notes.txt it must be passed over silently: neither
    // counted nor listed under "failed".
    QDir().mkpath(temp.filePath("folder/sub.mp4"));
    const Json result = run({{"path", temp.filePath("folder/").toStdString()}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["count"], 2);
    EXPECT_FALSE(result.contains("failed"));
    const Json stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    for (const Json& row : stored) {
        EXPECT_EQ(row["external"], true);
        EXPECT_TRUE(std::string(row["path"]).starts_with(temp.filePath("folder/").toStdString()));
        EXPECT_GT(row["size_bytes"].get<std::uint64_t>(), 64ull << 20);
    }
}

TEST_F(ImportMedia, RefusesBadSources) {
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    // One character over the limit, 15728641 against 15728640, so the case fails on length and
    // pins the exact boundary.
    const std::string tooLong(MAX_INLINE_BASE64_CHARS + 1, 'A');
    // These cases hold the whole argument object and call the tool directly, because run() always
    // adds a source and the first case needs it absent.
    const Case cases[] = {
        {"no source", Json::object(), "a 'source' object is required"},
        {"nothing set",
         {{"source", {{"mimeType", "image/png"}}}},
         "source must set url, bytes, or path — url downloads an HTTPS link; bytes is inline "
         "base64 data; path LINKS a local file or directory of media in place (read-only, never "
         "copied)."},
        {"too much base64",
         {{"source", {{"bytes", tooLong}}}},
         "source.bytes is too large (15728641 chars; max 15728640). Use url or path for anything "
         "larger."},
        {"not base64",
         {{"source", {{"bytes", "@@@"}}}},
         "import failed: the data is not valid base64"},
        {"empty data",
         {{"source", {{"bytes", "data:image/png;base64,"}}}},
         "imported media was empty"},
        {"unknown kind",
         {{"source", {{"bytes", "aGVsbG8="}}}, {"name", "notes.txt"}},
         "couldn't infer a supported media type for 'notes.txt'. Set source.mimeType or a name "
         "with an extension."},
        {"missing path",
         {{"source", {{"path", "/nowhere/at/all.mp4"}}}},
         "no file or directory at '/nowhere/at/all.mp4'"},
    };
    for (const Case& c : cases) {
        // Generous: the 15 MiB argument alone is slow to copy under the sanitizers on a loaded
        // machine, where the default deadline once ran out.
        const Json result =
            runUntilDone(importMediaTool(c.args, ctx), std::chrono::milliseconds(120000));
        EXPECT_EQ(result["error"], c.error) << c.name;
    }
    // A null context comes back as an error result, not as an exception.
    EXPECT_EQ(runUntilDone(importMediaTool({{"source", {{"bytes", "x"}}}}, nullptr))["error"],
              std::string(TOOL_RUNTIME_NOT_READY));
}

// Links against the https stand-in. The test policy resolves every name to 127.0.0.1 and
// allows that one address beside the public ones, so each hop's check still runs.
class ImportLink : public ImportMedia {
protected:
    void SetUp() override {
        ImportMedia::SetUp();
        // A 1 MiB cap lets an endless stream run over the limit quickly. The expected messages
        // still speak of 5 GB, as their wording doesn't follow this value.
        usePolicy(1 << 20);
    }
    void usePolicy(std::uint64_t maxBytes) {
        LinkPolicy policy;
        // Gives inside.test a private address and sends other names to loopback, where the server
        // listens. A redirect to inside.test therefore meets a refusal after its first hop was
        // accepted.
        policy.resolve = [](QString host) -> QCoro::Task<QList<QHostAddress>> {
            if (host == "inside.test") co_return QList<QHostAddress>{QHostAddress("10.0.0.7")};
            co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
        };
        // Only the IPv4 loopback address is let in. ::1 doesn't compare equal to it, so a redirect
        // there is still refused.
        policy.allowed = [](const QHostAddress& address) {
            return address == QHostAddress(QHostAddress::LocalHost) || isPublicAddress(address);
        };
        // Trusts the server's own certificate as a root, so TLS verification stays on and names
        // are still checked against it.
        policy.extraRoots = server.certificate();
        policy.maxBytes = maxBytes;
        // Ends the previous override before the next is installed, so a test can call usePolicy
        // again to replace the one from SetUp.
        testPolicy.reset();
        testPolicy.emplace(linkPolicySeam(), std::move(policy));
    }
    Json link(const std::string& path, const std::string& host = "media.test") {
        return run({{"url", server.url(host, path)}});
    }

    // Declared before testPolicy, so the override is undone first and the server outlives it.
    test::MediaLinkServer server;
    std::optional<Seam<LinkPolicy>::Override> testPolicy;
};

std::string fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

TEST_F(ImportLink, DownloadsToTheCheckedAddressFollowingRedirects) {
    server.serve("/media/clip.mp4", fileBytes(video()));
    server.answer("/hop", 302, server.url("other.test", "/media/clip.mp4"));
    const Json first = link("/media/clip.mp4");
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["filename"], "clip.mp4");
    EXPECT_EQ(first["kind"], "video");
    EXPECT_EQ(first["existed"], false);
    // Here url beats bytes, as path beat url above. The redirect leads to the same video, so the
    // import reports an existing row despite the new name and address.
    const Json again = run({{"url", server.url("media.test", "/hop")}, {"bytes", "AAAA"}}, "b.mp4");
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["existed"], true);
    EXPECT_EQ(again["note"],
              "used url; ignored bytes — set just one source (url downloads, bytes is inline "
              "base64).");

    const Json stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    // The row keeps the address of the first import; the second one, through /hop, doesn't
    // overwrite it.
    EXPECT_EQ(stored[0]["source"]["url"], server.url("media.test", "/media/clip.mp4"));
    // A downloaded file's row holds a path relative to the project, unlike a linked file's, which
    // starts with the folder's full path.
    const std::string placed = project + "/" + stored[0]["path"].get<std::string>();
    EXPECT_EQ(fileBytes(placed), fileBytes(video()));
    EXPECT_EQ(QDir(QString::fromStdString(project + "/internals/cache/tmp"))
                  .entryList(QDir::Files)
                  .size(),
              0);
    // The name travels in Host (and the certificate check) though the socket went to the
    // checked address.
    const auto requests = server.requests();
    // One request for the direct link, then two for the redirected one. The repeat is thus
    // downloaded in full before its content can be recognised as known.
    ASSERT_EQ(requests.size(), 3u);
    const std::string port = server.url("", "").substr(std::string("https://:").size());
    EXPECT_EQ(requests[0].host, "media.test:" + port);
    EXPECT_EQ(requests[1].host, "media.test:" + port);
    EXPECT_EQ(requests[2].host, "other.test:" + port);
}

TEST_F(ImportLink, RefusedOrFailedTransfersLeaveNothing) {
    server.serve("/empty.mp4", "");
    // Announces 6000000000 bytes, which the expected message rounds to 6.0 GB.
    server.claim("/huge.mp4", 6000000000ull);
    server.stream("/lying.mp4");
    server.answer("/to-http", 302, "http://media.test/clip.mp4");
    // The three refused redirects use different status codes, 302, 307 and 301, so each of these
    // has to be followed by code that checks its target.
    server.answer("/to-inside", 307, server.url("inside.test", "/clip.mp4"));
    server.answer("/to-loopback", 301, "https://[::1]/clip.mp4");
    server.answer("/loop", 302, "/loop");
    const std::string onlyHttps = "download refused: only https links can be imported";
    struct Case {
        std::string path;
        std::string host;
        std::string error;
    };
    const Case cases[] = {
        {"/missing.mp4", "media.test", "download failed: HTTP 404"},
        {"/empty.mp4", "media.test", "imported media was empty"},
        {"/huge.mp4", "media.test",
         "that download is 6.0 GB; the limit is 5 GB. Download it yourself and import the "
         "file."},
        {"/lying.mp4", "media.test",
         "download stopped: the file is over the 5 GB limit. Download it yourself and import "
         "the file."},
        {"/to-http", "media.test", onlyHttps},
        {"/to-inside", "media.test",
         "download refused: inside.test is not a public internet address"},
        {"/to-loopback", "media.test", "download refused: ::1 is not a public internet address"},
        {"/loop", "media.test", "download failed: too many redirects"},
    };
    for (const Case& c : cases) {
        // The server's counter runs on across cases, so only the difference from here belongs to
        // this one.
        const std::uint64_t sentBefore = server.bytesSent();
        const Json result = link(c.path, c.host);
        EXPECT_EQ(result["error"], c.error) << c.path;
        EXPECT_TRUE(leftovers().isEmpty()) << c.path << ": " << leftovers().join(",").toStdString();
        // Refused on its head: next to nothing of its claim came over the wire.
        if (c.path == "/huge.mp4") {
            EXPECT_LT(server.bytesSent() - sentBefore, 16ull << 20);
        }
    }

    // A name the certificate does not carry fails its check, though the address is the same.
    const Json wrongName = link("/missing.mp4", "wrong.test");
    EXPECT_TRUE(wrongName["error"].get<std::string>().starts_with("download failed: "))
        << wrongName.dump();
    EXPECT_TRUE(rows().empty());
}

TEST_F(ImportLink, StopMidTransferLeavesNoSpool) {
    server.stream("/endless.mp4");
    // Raises the cap from SetUp's 1 MiB. Otherwise the transfer would stop on its size before
    // reaching the 2 MiB at which the timer aborts it.
    usePolicy(MAX_DOWNLOAD_BYTES);
    AbortController stop;
    // Works on a copy of the context, so the stop signal is attached without changing the
    // fixture's own.
    auto context = std::make_shared<ClientToolContext>(*ctx);
    context->signal = stop.signal();
    QTimer watch;
    bool sawSpool = false;
    // Fires from the event loop while the import runs. It aborts only once a spool file has been
    // seen and over 2 MiB sent, so the stop lands in the middle of the transfer.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        sawSpool = sawSpool || !leftovers().isEmpty();
        if (sawSpool && server.bytesSent() > (2u << 20)) stop.abort("stopped by the user");
    });
    watch.start(5);
    Json args{{"source", {{"url", server.url("media.test", "/endless.mp4")}}}};
    // A stop surfaces as AbortError, unlike a refused or failed download, which returns a result
    // with an error text.
    EXPECT_THROW(runUntilDone(importMediaTool(std::move(args), context)), AbortError);
    // Without this, the empty check that follows would also pass if no spool had ever been
    // written.
    EXPECT_TRUE(sawSpool);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

// Uses the plain ImportMedia fixture, so no test policy is installed and loopback gets no
// exception. The server is here only to record a connection that should not happen.
TEST_F(ImportMedia, RefusesLinksToLocalAddresses) {
    test::MediaLinkServer server;
    const std::string port = server.url("", "").substr(std::string("https://:").size());
    struct Case {
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"http://media.test/clip.mp4", "download refused: only https links can be imported"},
        {"https://localhost:" + port + "/clip.mp4",
         "download refused: localhost is not a public internet address"},
        {"https://127.0.0.1:" + port + "/clip.mp4",
         "download refused: 127.0.0.1 is not a public internet address"},
        {"https://[::1]:" + port + "/clip.mp4",
         "download refused: ::1 is not a public internet address"},
        {"https://[::ffff:127.0.0.1]:" + port + "/clip.mp4",
         "download refused: ::ffff:127.0.0.1 is not a public internet address"},
        {"https://169.254.169.254/latest/meta-data",
         "download refused: 169.254.169.254 is not a public internet address"},
        {"https://2130706433:" + port + "/clip.mp4",
         "download refused: 127.0.0.1 is not a public internet address"},
    };
    for (const Case& c : cases) EXPECT_EQ(run({{"url", c.url}})["error"], c.error) << c.url;
    // No request arrived, so the loopback URLs were turned down before anything was asked of the
    // server.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(leftovers().isEmpty());
}

}  // namespace
}  // namespace reelmint
