/*
 * Follows a media file to its probe metadata, first in pieces and then whole. The early tests feed
 * the hash, number, fraction, payload and parse-error helpers from tables of fixed values and
 * start no process. The ProbePath tests make small files with ffmpeg, copy them into a temporary
 * project, resolve them by name through the store and run the real probe on the resolved path.
 */
#include "tools/media/media_probe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/lib/probing_fs.h"
#include "lib/short_hash.h"
#include "platform/process_command_runner.h"
#include "storage/project_store_access.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// The digits are pinned because these hashes end up in the file names of crops and cached encodes,
// which a different result would rename. In each row keyHash is the first eight digits of
// shortHash.
TEST(ShortHash, MixesWholeUtf16CodeUnits) {
    struct Case {
        const char* text;
        const char* shortHash;
        const char* keyHash;
    };
    const Case cases[] = {
        {"abc", "1a47e90bbdd5", "1a47e90b"},
        {"", "811c9dc50100", "811c9dc5"},
        {"\xc3\xa9", "6c0b6c440d02", "6c0b6c44"},          // one unit above a byte
        {"\xf0\x9f\x98\x80", "cb31c4b85816", "cb31c4b8"},  // a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortHash(c.text), c.shortHash) << c.text;
        EXPECT_EQ(keyHash(c.text), c.keyHash) << c.text;
    }
}

TEST(ProbeReading, NumbersAndFractions) {
    struct Case {
        Json value;
        Json number;
        Json fraction;
    };
    // "25/1" is a fraction but no number, and "12.5" is a number but no fraction. "0/0" has to
    // come out as null and not as the result of a division by zero. A JSON number such as 7 passes
    // numOrNull unchanged.
    const Case cases[] = {
        {"30000/1001", nullptr, 30000.0 / 1001},
        {"0/0", nullptr, nullptr},
        {"N/A", nullptr, nullptr},
        {"25/1", nullptr, 25},
        {"12.5", 12.5, nullptr},
        {"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {7, 7, nullptr},
        {"x/2", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numOrNull(&c.value), c.number) << c.value;
        EXPECT_EQ(parseFraction(&c.value), c.fraction) << c.value;
    }
    EXPECT_EQ(numOrNull(nullptr), nullptr);
}

TEST(ProbeReading, PayloadsOfTheWrongShapeAreNoMetadata) {
    // ok stays true: a payload of the wrong shape counts as a probe that found nothing, not as a
    // failed one. The last payload lists 1, "a" and null as streams, and n_streams is still 0
    // because none is an object.
    const Json empty{
        {"ok", true},     {"duration_s", nullptr}, {"format", nullptr}, {"size_bytes", nullptr},
        {"n_streams", 0}, {"has_audio", false},    {"video", nullptr},  {"audio", nullptr}};
    for (const Json& payload :
         {Json::array(), Json(3), Json("text"), Json{{"format", 1}, {"streams", "x"}},
          Json{{"streams", Json::array({1, "a", nullptr})}}})
        EXPECT_EQ(parseProbe(payload), empty) << payload;
}

// A refused text is described from one bounded read: a program's output may be millions of
// "[" deep, which a second parse without the ceiling would spend seconds and memory on.
TEST(ProbeReading, AParseErrorIsDescribedWithinTheNestingCeiling) {
    // Built from MAX_JSON_DEPTH so the expected text follows the ceiling, but the 600-level rows
    // still need that ceiling to stay below 600.
    const std::string tooDeep = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // found in the description
    };
    // Column 18 is the brace that closes the object while the list opened at column 13 is still
    // open. The 600 matched brackets are valid JSON, refused for their depth alone. The 600 inside
    // a string must not count as levels, so that row has to get as far as the bad word nul.
    const Case cases[] = {
        {"a syntax error", R"({"streams": [1, 2})", "parse error at line 1, column 18"},
        {"cut short", R"({"format": {)", "unexpected end of input"},
        {"two million levels", std::string(2'000'000, '['), tooDeep},
        {"deep but well-formed", std::string(600, '[') + std::string(600, ']'), tooDeep},
        {"brackets inside a string are text", "[\"" + std::string(600, '[') + "\", nul]",
         "syntax error while parsing value"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parseJson(c.text)) << c.name;
        const std::string error = jsonParseError(c.text);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

const test::MediaFixtures& fixtures() {
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-media-fixtures");
    return made;
}

// Turned as a phone records portrait: the frame stays landscape, the stream carries the turn.
std::string turned(const std::string& source, const char* degrees) {
    // Stream copy leaves the coded frames alone and sets only the rotate tag. The output name
    // holds the degrees but not the source, so the tests here pass the same source each time.
    return fixtures().make(
        std::string("turned") + degrees + ".mp4",
        {"-i", source, "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + degrees});
}

class ProbePath : public ::testing::Test {
protected:
    Json probe(const std::string& file) {
        const std::string name = QFileInfo(QString::fromStdString(file)).fileName().toStdString();
        const QString copy = QString::fromStdString(temp.path().toStdString() + "/" + name);
        // QFile::copy does not overwrite, and ReadsFixtures probes wide.mp4 twice in one folder,
        // so the earlier copy has to go first.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(QString::fromStdString(file), copy));
        const auto store = ProjectStoreAccess::create(temp.path().toStdString(),
                                                      std::make_shared<ProbingLocalFs>());
        const std::optional<ResolvedPath> path = runUntilDone(store->resolveMediaRef(name));
        EXPECT_TRUE(path) << name;
        return path ? runUntilDone(probePath(runner, *path)) : Json();
    }

    QTemporaryDir temp;
    std::shared_ptr<CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
};

TEST_F(ProbePath, ReadsFixtures) {
    const std::string wide = fixtures().make(
        "wide.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
         "sine=duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
    // A null width marks a file without a picture, whose video must be null as well. Turns of 90
    // and 270 degrees make 48 by 64 out of the 64 by 48 frame, while 180 keeps it: the sizes are
    // those of the picture as shown.
    struct Case {
        const char* name;
        std::string file;
        Json width;
        Json height;
        bool audio;
    };
    const Case cases[] = {
        {"landscape", wide, 64, 48, true},
        {"rotation 90", turned(wide, "90"), 48, 64, true},
        {"rotation -90", turned(wide, "270"), 48, 64, true},
        {"rotation 180", turned(wide, "180"), 64, 48, true},
        {"audio only", fixtures().make("tone.m4a", {"-f", "lavfi", "-i", "sine=duration=1"}),
         nullptr, nullptr, true},
        {"png",
         fixtures().make("still.png",
                         {"-f", "lavfi", "-i", "color=red:size=30x20", "-frames:v", "1"}),
         30, 20, false},
    };
    for (const Case& c : cases) {
        const Json result = probe(c.file);
        ASSERT_EQ(result["ok"], true) << c.name << result;
        EXPECT_EQ(result["has_audio"], c.audio) << c.name;
        EXPECT_EQ(result["audio"].is_object(), c.audio) << c.name;
        EXPECT_EQ(result["video"].is_null(), c.width.is_null()) << c.name;
        if (c.width.is_null()) continue;
        EXPECT_EQ(result["video"]["width"], c.width) << c.name;
        EXPECT_EQ(result["video"]["height"], c.height) << c.name;
        EXPECT_EQ(toJsonText(result, 0).find(temp.path().toStdString()), std::string::npos);
    }
    const Json first = probe(wide);
    EXPECT_NEAR(first["video"]["fps"].get<double>(), 29.97, 0.01);
    // A stream without a turn reports null, not 0.
    EXPECT_EQ(first["video"]["rotation"], nullptr);
    EXPECT_EQ(first["n_streams"], 2);
    EXPECT_EQ(first["audio"]["sample_rate"], "44100");
    EXPECT_EQ(probe(turned(wide, "180"))["video"]["rotation"].is_number(), true);
}

TEST_F(ProbePath, ANonMediaFileFailsWithTheExcerpt) {
    // The source needs a folder of its own, since probe() removes the file of the same name from
    // temp before it copies.
    QTemporaryDir elsewhere;
    const QString file = elsewhere.filePath("notes.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("just words\n");
    out.close();
    const Json result = probe(file.toStdString());
    EXPECT_EQ(result["ok"], false);
    EXPECT_NE(result["error"].get<std::string>().find("Invalid data"), std::string::npos) << result;
}

}  // namespace
}  // namespace reelmint
