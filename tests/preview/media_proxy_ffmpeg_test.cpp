// Proxies and posters made by the installed ffmpeg (and heif-convert) from media generated
// at test time: what the preview gets is what it can play.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "media/heif_still.h"
#include "media/proxy_paths.h"
#include "platform/process_command_runner.h"
#include "preview/media_proxy.h"
#include "storage/local_fs.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;

// Built on the first call and then shared by the tests of this process. A fixture is asked for by
// name, so uses of one name must agree on the arguments, as both uses of heif-source.png do.
const test::MediaFixtures& fixtures() {
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-proxy-fixtures");
    return made;
}

// ffprobe's streams and format of a file, for checking what was made.
Json probe(const std::string& path, const std::vector<std::string>& extra = {}) {
    QStringList args = {"-v", "error", "-print_format", "json", "-show_streams", "-show_format"};
    for (const std::string& arg : extra) args << QString::fromStdString(arg);
    // The file comes last, after the extra options, so that they apply to it. The arguments go to
    // the process as a list without a shell, so spaces in a path need no quoting.
    args << QString::fromStdString(path);
    QProcess process;
    process.start("ffprobe", args);
    process.waitForFinished(60000);
    // No start, no answer within the minute or unreadable output all end in an empty object here.
    // No failure is raised at this point; the caller's checks on the content have to notice.
    return parseJson(process.readAllStandardOutput().toStdString()).value_or(Json::object());
}

// Reads the first stream, which is the picture for the stills, posters and proxies measured here.
// A missing width or height counts as 0, which matches no expected size.
std::pair<int, int> sizeOf(const std::string& path) {
    const Json stream = probe(path)["streams"][0];
    return {stream.value("width", 0), stream.value("height", 0)};
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<std::string> boxes;
    qsizetype at = 0;
    while (at + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        const quint64 size = (quint64(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        // The type is noted before the size is judged, so a box with one of the special sizes 0 or
        // 1 is still listed and then ends the walk, since its length is not in these four bytes.
        boxes.emplace_back(bytes.constData() + at + 4, 4);
        if (size < 8) break;
        at += static_cast<qsizetype>(size);
    }
    return boxes;
}

// Runs against a real folder and real programs, so a test sees what is truly on disk. Each test
// gets its own project, while the costly source media are shared.
class MediaProxyFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // The project is a subfolder, which leaves the temporary folder itself free for files that
        // must not lie inside a project, such as the output of heif-enc.
        project = temp.filePath("p").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/library"));
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        store = ProjectStoreAccess::create(project, std::make_shared<LocalFs>());
    }

    // Copies a fixture into the project's library; gives its catalogue path.
    std::string import(const std::string& fixture, const std::string& name) {
        // Works on a copy, so nothing done to the project can alter the shared fixture.
        // QFile::copy does not overwrite, so a name should be imported once per project.
        const std::string rel = "library/" + name;
        QFile::copy(QString::fromStdString(fixture), QString::fromStdString(project + "/" + rel));
        return rel;
    }

    std::string at(const std::string& rel) const { return project + "/" + rel; }

    // The names of every proxy and poster file, sorted.
    QStringList cacheFiles() const {
        // A folder that does not exist yet adds no names, so this also works before anything has
        // been made. The list is sorted as a whole because the folders are read one after the
        // other.
        QStringList names;
        for (const char* dir : {"/internals/cache/proxies", "/internals/cache/posters"})
            names << QDir(QString::fromStdString(project + dir)).entryList(QDir::Files);
        names.sort();
        return names;
    }

    // The first member is destroyed last, so the store and the runner are gone before the folder
    // is deleted.
    QTemporaryDir temp;
    std::string project;
    ProjectStorePtr store;
    std::shared_ptr<CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
};

TEST_F(MediaProxyFfmpeg, AProxyIsShortGopH264At720LinesWithItsIndexFirst) {
    const std::string source = import(
        fixtures().make("clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=2",
                                     "-f", "lavfi", "-i", "sine=duration=2", "-shortest", "-c:v",
                                     "mpeg4", "-c:a", "mp2"}),
        "clip.mkv");
    ASSERT_TRUE(runUntilDone(processImportedMedia(store, runner, source), 120s));
    // Cache names derive from the key, and the key from the catalogue path, so the test can work
    // out where the proxy must be without searching for it.
    const std::string key = proxyKey(source);
    const std::string proxy = at(proxyRel(key));

    const Json made = probe(proxy);
    ASSERT_EQ(made["streams"].size(), 2u) << made.dump();
    EXPECT_EQ(made["streams"][0]["codec_name"], "h264");
    // The 640x360 source is scaled up to 720 lines, and the width follows the shape: 640 × 720 /
    // 360 = 1280.
    EXPECT_EQ(made["streams"][0]["height"], 720);
    EXPECT_EQ(made["streams"][0]["width"], 1280);
    EXPECT_EQ(made["streams"][1]["codec_name"], "aac");

    const Json frames =
        probe(proxy, {"-select_streams", "v", "-show_entries", "packet=flags", "-show_packets"});
    // Counts the packets since the last keyframe, with the keyframe itself as 0. In a group of 15
    // the count runs from 0 to 14, so the longest stretch must stay below 15.
    int sinceKey = 0;
    int longest = 0;
    for (const Json& packet : frames["packets"]) {
        sinceKey = packet.value("flags", "").starts_with("K") ? 0 : sinceKey + 1;
        longest = std::max(longest, sinceKey);
    }
    // Two seconds at 30 frames give about 60 packets. Without this lower bound an empty packet
    // list would leave `longest` at 0 and pass the next check.
    EXPECT_GT(frames["packets"].size(), 30u);
    EXPECT_LT(longest, 15);

    const auto boxes = topLevelBoxes(proxy);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    // The iterators point into one list in file order, so "less than" means that the index comes
    // before the media data and a player can read it without going to the end.
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(sizeOf(at(posterRel(key))), std::make_pair(640, 360));
    // An exact list, so a leftover temporary or a marker beside the proxy would fail here too.
    EXPECT_EQ(cacheFiles(), QStringList({QString::fromStdString(posterName(key)),
                                         QString::fromStdString(proxyName(key))}));
}

TEST_F(MediaProxyFfmpeg, ARotatedSourceGivesAnUprightProxyAndPoster) {
    const std::string flat = fixtures().make(
        "flat.mov",
        {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=1", "-c:v", "mpeg4"});
    // The rotation is container metadata, written by a copy.
    const std::string turned =
        fixtures().make("turned.mov", {"-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const std::string source = import(turned, "turned.mov");
    ASSERT_TRUE(runUntilDone(processImportedMedia(store, runner, source), 120s));
    const std::string key = proxyKey(source);
    const Json proxy = probe(at(proxyRel(key)))["streams"][0];
    // Upright, the picture is 720x1280. At 720 lines the width would be 405, and the scale
    // filter's -2 asks for an even number, giving 406. The poster's 202.5 becomes 202 in the same
    // way.
    EXPECT_EQ(proxy["width"], 406);
    EXPECT_EQ(proxy["height"], 720);
    EXPECT_FALSE(proxy.contains("side_data_list")) << proxy.dump();  // no turn left to apply
    EXPECT_EQ(sizeOf(at(posterRel(key))), std::make_pair(202, 360));
}

TEST_F(MediaProxyFfmpeg, StillsAreBoundedTo3840PixelsOnTheLongerSide) {
    struct Case {
        int width, height;
        std::pair<int, int> proxy;
    };
    // The longer side is brought to 3840 and the other follows: 4000 × 3840 / 6000 = 2560, and
    // 3000 × 3840 / 8000 = 1440. The last case is already within the bound and must not be
    // enlarged.
    const Case cases[] = {
        {6000, 4000, {3840, 2560}},
        {3000, 8000, {1440, 3840}},
        {2000, 1000, {2000, 1000}},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string tiff = fixtures().make(
            "still-" + size + ".tiff", {"-f", "lavfi", "-i", "color=c=steelblue:size=" + size,
                                        "-frames:v", "1", "-compression_algo", "deflate"});
        const std::string source = import(tiff, "still-" + size + ".tif");
        // Collects one entry for each call of onTranscode. The single entry expected below shows
        // that a still reports its conversion once, and that its poster adds no second report.
        std::vector<int> transcodes;
        auto onTranscode = [&] { transcodes.push_back(1); };
        ASSERT_TRUE(runUntilDone(processImportedMedia(store, runner, source, onTranscode), 120s));
        const std::string key = proxyKey(source);
        EXPECT_EQ(sizeOf(at(imageProxyRel(key))), c.proxy);
        // The height of a poster is fixed at 360, whatever the shape of the source; the width
        // depends on the shape and is left out.
        EXPECT_EQ(sizeOf(at(posterRel(key))).second, 360);
        EXPECT_EQ(transcodes.size(), 1u);
    }
}

class HeifStill : public MediaProxyFfmpeg {
protected:
    // A HEIC of `images` copies of a 2000×1000 picture, made by heif-enc.
    std::string heic(const std::string& name, int images) {
        const std::string png = fixtures().make(
            "heif-source.png",
            {"-f", "lavfi", "-i", "color=c=steelblue:size=2000x1000", "-frames:v", "1"});
        // Encoded outside the project and then imported, so the project receives it like any other
        // file and heif-enc leaves nothing of its own there.
        const std::string out = temp.filePath(QString::fromStdString(name)).toStdString();
        QStringList args = {"-o", QString::fromStdString(out)};
        // heif-enc puts each picture named on its command line into the one output file, so
        // repeating the path sets the number of images.
        for (int i = 0; i < images; ++i) args << QString::fromStdString(png);
        QProcess process;
        process.start("heif-enc", args);
        // False when the program could not be started as well as when it ran out of time, so a
        // missing heif-enc shows up here.
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return import(out, name);
    }
};

TEST_F(HeifStill, ConvertsThroughPngAndLeavesNoStepBehind) {
    // The second name also has its extension in capitals, so the type must be recognised without
    // regard to case.
    for (const auto& [name, images] : {std::pair{"one.heic", 1}, std::pair{"two.HEIF", 2}}) {
        SCOPED_TRACE(name);
        const std::string source = heic(name, images);
        ASSERT_TRUE(runUntilDone(processImportedMedia(store, runner, source), 120s));
        const std::string key = proxyKey(source);
        // The 2000x1000 picture is under the 3840 bound and keeps its size; its poster is 360
        // lines high and therefore 720 wide.
        EXPECT_EQ(sizeOf(at(imageProxyRel(key))), std::make_pair(2000, 1000));
        EXPECT_EQ(sizeOf(at(posterRel(key))), std::make_pair(720, 360));
    }
    // The converted images are gone: only proxies and posters remain.
    for (const QString& name : cacheFiles())
        EXPECT_TRUE(name.endsWith(".r1.png") || name.endsWith(".r1.jpg")) << name.toStdString();
    // Two sources with a proxy and a poster each. The count catches a missing file, which the name
    // check above would let through.
    EXPECT_EQ(cacheFiles().size(), 4);
}

TEST_F(HeifStill, AnExportReadsTheKeptFullSizePng) {
    const std::string source = heic("export.heic", 2);
    const std::optional<ResolvedPath> resolved =
        runUntilDone(store->resolveDocumentRef(source, nullptr));
    ASSERT_TRUE(resolved);
    const std::optional<ResolvedPath> still =
        runUntilDone(exportableStill(store, runner, *resolved), 120s);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->str(), at(heifPngRel(proxyKey(source))));
    EXPECT_EQ(sizeOf(still->str()), std::make_pair(2000, 1000));
    // Only the export path has run, so there is neither proxy nor poster, just the one converted
    // image that is kept for later exports.
    EXPECT_EQ(cacheFiles(), QStringList({QString::fromStdString(heifPngName(proxyKey(source)))}));

    // Made once, and other stills are read as they are.
    const QDateTime made = QFileInfo(QString::fromStdString(still->str())).lastModified();
    EXPECT_EQ(runUntilDone(exportableStill(store, runner, *resolved))->str(), still->str());
    // The same path alone could also mean that the file was made again. The unchanged time shows
    // that the second call used the existing one.
    EXPECT_EQ(QFileInfo(QString::fromStdString(still->str())).lastModified(), made);
    const std::string png = import(
        fixtures().make("heif-source.png", {"-f", "lavfi", "-i", "color=c=steelblue:size=2000x1000",
                                            "-frames:v", "1"}),
        "plain.png");
    const auto plain = runUntilDone(store->resolveDocumentRef(png, nullptr));
    ASSERT_TRUE(plain);
    // A still that is already readable comes back under its own path, without a converted copy.
    EXPECT_EQ(runUntilDone(exportableStill(store, runner, *plain))->str(), plain->str());
}

TEST_F(MediaProxyFfmpeg, AStoppedTranscodeLeavesNeitherProxyNorTemporary) {
    // A minute of 1080p video gives the transcode enough work that it should still be running when
    // the stop arrives half a second in.
    const std::string source =
        import(fixtures().make("long.mkv",
                               {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30:duration=60",
                                "-c:v", "mpeg4", "-q:v", "2"}),
               "long.mkv");
    const std::string key = proxyKey(source);
    const std::string proxies = project + "/internals/cache/proxies/";
    QDir().mkpath(QString::fromStdString(proxies));
    // Plants a leftover under a temporary name of the same key. The unnamed QFile closes at the
    // end of the statement and leaves an empty file behind.
    QFile(QString::fromStdString(proxies + key + ".r3.tmp-abc123.mp4")).open(QIODevice::WriteOnly);

    // Declared before the callback and alive until the test ends, because the timer refers to it
    // after onTranscode has already returned.
    AbortController stop;
    auto onTranscode = [&] {
        // Stopped once ffmpeg is well under way.
        QTimer::singleShot(500ms, [&stop] { stop.abort(); });
    };
    runUntilDone(processImportedMedia(store, runner, source, onTranscode, stop.signal()), 120s);
    // Guards the check below: had the timer never fired, the test would say nothing about
    // stopping. The result of the run itself is ignored on purpose.
    EXPECT_TRUE(stop.signal()->aborted());
    // Empty means that the proxy, the interrupted temporary and the planted leftover are all gone.
    // A poster lies in another folder and is not looked at.
    EXPECT_EQ(QDir(QString::fromStdString(proxies)).entryList(QDir::Files), QStringList());
}

}  // namespace
}  // namespace reelmint
