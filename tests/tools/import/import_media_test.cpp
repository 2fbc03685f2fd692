#include "tools/import/import_media.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/lib/probing_fs.h"
#include "media/catalogue_rows.h"
#include "platform/process_command_runner.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "tools/tool_args.h"

namespace reelmint {
namespace {

using test::runUntilDone;

const test::MediaFixtures& fixtures() {
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-import-fixtures");
    return made;
}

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
    Json run(Json source, std::string name = {}) {
        Json args{{"source", std::move(source)}};
        if (!name.empty()) args["name"] = name;
        return runUntilDone(importMediaTool(std::move(args), ctx));
    }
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
    Json rows() const {
        QFile file(QString::fromStdString(catalogueFilePath(project)));
        if (!file.open(QIODevice::ReadOnly)) return Json::array();
        return parseJson(file.readAll().toStdString()).value()["clips"];
    }
    QStringList leftovers() const {
        QStringList out;
        for (const char* dir : {"/library", "/internals/cache/tmp"}) {
            for (const QString& name :
                 QDir(QString::fromStdString(project + dir)).entryList(QDir::Files))
                out << name;
        }
        return out;
    }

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
    const std::string silent = fixtures().make(
        "silent.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4"});
    struct Case {
        const char* name;
        std::string file;
        const char* error;
    };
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
        const Json copied = run({{"bytes", bytes.readAll().toBase64().toStdString()}},
                                std::string(QFileInfo(bytes).fileName().toStdString()));
        EXPECT_EQ(copied["error"], c.error) << c.name << " as bytes";
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

TEST_F(ImportMedia, SameBytesByLinkAndByCopyGiveOneRow) {
    const std::string file = copyOf(video(), "in/tone.mp4");
    const Json linked = run({{"path", file}, {"url", "https://example.com/x.mp4"}});
    ASSERT_EQ(linked["ok"], true) << linked.dump();
    EXPECT_EQ(linked["external"], true);
    EXPECT_EQ(linked["existed"], false);
    EXPECT_EQ(linked["note"], "used path (linked in place); ignored url — set just one source.");
    QFile bytes(QString::fromStdString(file));
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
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
    const QByteArray first = padded + QByteArray(65 << 20, '\0');
    write("folder/one.mp4", first);
    write("folder/two.mp4", first + QByteArray("x"));
    write("folder/notes.txt", "not media");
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
    const std::string tooLong(MAX_INLINE_BASE64_CHARS + 1, 'A');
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
        const Json result = runUntilDone(importMediaTool(c.args, ctx));
        EXPECT_EQ(result["error"], c.error) << c.name;
    }
    EXPECT_EQ(runUntilDone(importMediaTool({{"source", {{"bytes", "x"}}}}, nullptr))["error"],
              std::string(TOOL_RUNTIME_NOT_READY));
}

}  // namespace
}  // namespace reelmint
