/*
 * Drives the media tools with JSON arguments against a project on disk, then checks both the
 * answer and what was left in the catalogue and cache folders. Tests about refused arguments and
 * caching swap in a fake command runner, which records the calls and can play a cancelled or
 * failed encode. The others run the real ffmpeg on small generated files. The runner reaches the
 * tools through ctx, so a test that wants the fake must install it before its first tool call.
 */
#include "tools/media/media_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/lib/probing_fs.h"
#include "lib/short_hash.h"
#include "media/catalogue_rows.h"
#include "platform/process_command_runner.h"
#include "support/fake_command_runner.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "tools/media/gemini_encode.h"

namespace reelmint {
namespace {

using test::FakeCommandRunner;
using test::runUntilDone;

const test::MediaFixtures& toolFixtures() {
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-media-fixtures");
    return made;
}

std::string video() {
    return toolFixtures().make(
        "tone.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi",
                     "-i", "sine=duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
}

// The crop test depends on this 30 by 20 size for its clamped numbers.
std::string still() {
    return toolFixtures().make("still.png",
                               {"-f", "lavfi", "-i", "color=red:size=30x20", "-frames:v", "1"});
}

// A project whose folder name holds the characters a filter graph treats as syntax.
class MediaTools : public ::testing::Test {
protected:
    // The project path comes first because write(), copy() and useRunner() all build on it. Tests
    // start with the real runner unless they replace it.
    void SetUp() override {
        project = temp.filePath("it's [a]: b,c;d").toStdString();
        QDir().mkpath(QString::fromStdString(project + "/internals"));
        copy(video(), "media/tone.mp4");
        copy(still(), "media/still.png");
        write("media/words.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        useRunner(std::make_shared<ProcessCommandRunner>());
    }
    // Builds a whole new context and store instead of changing the current one. The project files
    // stay as they are, so media copied in by SetUp still resolves.
    void useRunner(std::shared_ptr<CommandRunner> runner) {
        auto context = std::make_shared<ClientToolContext>();
        context->store = ProjectStoreAccess::create(project, std::make_shared<ProbingLocalFs>());
        context->runner = std::move(runner);
        ctx = context;
    }
    void write(const std::string& rel, const QByteArray& bytes) {
        const QString path = QString::fromStdString(project + "/" + rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void copy(const std::string& from, const std::string& rel) {
        QFile source(QString::fromStdString(from));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        write(rel, source.readAll());
    }
    // Read from disk on each call, so it shows what a tool really saved. A catalogue that cannot
    // be opened counts as no rows.
    Json rows() const {
        QFile file(QString::fromStdString(catalogueFilePath(project)));
        if (!file.open(QIODevice::ReadOnly)) return Json::array();
        return parseJson(file.readAll().toStdString()).value()["clips"];
    }
    // Hidden files are listed too, so a leftover partial file with a leading dot would be noticed.
    // A folder that does not exist gives an empty list.
    QStringList files(const std::string& dir) const {
        return QDir(QString::fromStdString(project + "/" + dir))
            .entryList(QDir::Files | QDir::Hidden);
    }
    Json ffmpeg(Json inputs, Json args, std::string name) {
        return runUntilDone(runFfmpegTool(
            Json{{"inputs", std::move(inputs)}, {"args", std::move(args)}, {"output_name", name}},
            ctx));
    }

    QTemporaryDir temp;
    std::string project;
    ClientToolContextPtr ctx;
};

TEST_F(MediaTools, RunFfmpegChecksInOrder) {
    const auto fake = std::make_shared<FakeCommandRunner>();
    useRunner(fake);
    const Json two{"media/tone.mp4", "media/still.png"};
    const Json ok{"-i", "{in0}", "{out}"};
    // None of these files exists, so getting the count error instead of "input 0 not found" shows
    // that the limit is checked before any input is resolved.
    Json thirteen = Json::array();
    for (int i = 0; i < 13; ++i) thirteen.push_back("missing" + std::to_string(i));
    struct Case {
        const char* name;
        Json inputs;
        Json args;
        std::string output;
        std::string error;
    };
    // Each row breaks one rule and the message must match exactly. Input numbers start at 0, so
    // the bad second input is "input 1", and with two inputs {in2} is already unknown. All unknown
    // placeholders are reported together, in the order they appear.
    const Case cases[] = {
        {"inputs not strings", Json{1}, ok, "o.mp4", "inputs must be a list of strings."},
        {"args empty", two, Json::array(), "o.mp4", "args must be a non-empty list of strings."},
        {"args not strings", two, Json{"-i", 3}, "o.mp4",
         "args must be a non-empty list of strings."},
        {"13 inputs before any resolve", thirteen, ok, "o.mp4", "too many inputs (max 12)."},
        {"blank name", two, ok, "  ", "output_name is required."},
        {"slash", two, ok, "a/b.mp4", "invalid output_name a/b.mp4 (simple filename only)."},
        {"dots", two, ok, "..x.mp4", "invalid output_name ..x.mp4 (simple filename only)."},
        {"missing input", Json{"media/tone.mp4", "/etc/passwd"}, ok, "o.mp4",
         "input 1 not found: /etc/passwd. Pass a library asset id or filename (not a system "
         "path)."},
        {"unknown placeholder", two, Json{"-i", "{in2}", "-i", "{x}", "{out}"}, "o.mp4",
         R"(unknown placeholder(s) ["in2","x"]; available: ["in0","in1","out"].)"},
        {"no output", two, Json{"-i", "{in0}", "o.mp4"}, "o.mp4",
         "args must reference the output via {out} at least once."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ffmpeg(c.inputs, c.args, c.output)["error"], c.error) << c.name;
    // The fake would have recorded a call, so this proves that the refusals come before any
    // process is started.
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(MediaTools, RunFfmpegRefusesArgumentsThatOpenOtherThings) {
    const auto fake = std::make_shared<FakeCommandRunner>();
    useRunner(fake);
    const Json in{"media/tone.mp4", "media/words.srt"};
    // Position in args, counted from 0, of the argument the refusal must name.
    struct Case {
        Json args;
        std::size_t index;
    };
    // A plain path, URL or protocol prefix is refused wherever it stands, since files may come in
    // only through placeholders. A filter graph is checked filter by filter: the harmless scale or
    // split in front does not hide the subtitles or zmq behind it. A placeholder does not excuse
    // what surrounds it, as in "subtitles={in1}:fontsdir=/tmp". The place of an option matters
    // too: -f mp4 is refused before the input.
    const Case cases[] = {
        {Json{"-i", "/etc/passwd", "{out}"}, 1},
        {Json{"-i", "{in0}", "../x", "{out}"}, 2},
        {Json{"-i", "http://h/x", "{out}"}, 1},
        {Json{"-i", "{in0}", "file:x", "{out}"}, 2},
        {Json{"-i", "concat:a|b", "{out}"}, 1},
        {Json{"-i", "{in0}", "-", "{out}"}, 2},
        {Json{"-i", "{in0}", "{out}", "extra.mp4"}, 3},
        {Json{"-f", "lavfi", "-i", "color", "{out}"}, 1},
        {Json{"-i", "{in0}", "-filter_script", "x", "{out}"}, 2},
        {Json{"-i", "{in0}", "-vf", "movie=x", "{out}"}, 3},
        {Json{"-i", "{in0}", "-vf", "scale=64:-2,subtitles=/etc/passwd", "{out}"}, 3},
        {Json{"-i", "{in0}", "-vf", "subtitles={in1}:fontsdir=/tmp", "{out}"}, 3},
        {Json{"-i", "{in0}", "-vf", "sendcmd=f=x", "{out}"}, 3},
        {Json{"-i", "{in0}", "-vf", "drawtext=textfile=x", "{out}"}, 3},
        {Json{"-i", "{in0}", "-f", "tee", "{out}"}, 3},
        {Json{"-f", "mp4", "-i", "{in0}", "{out}"}, 0},
        {Json{"-i", "{in0}", "-x264-params", "cqmfile=x", "{out}"}, 2},
        {Json{"-i", "{in0}", "-filter_complex", "[0:v]split[a][b];[a]zmq[c]", "{out}"}, 3},
        {Json{"-i", "{in0}", "-metadata", "title={in0}", "{out}"}, 3},
        {Json{"-i", "{in0}", "-i", "pipe:", "{out}"}, 3},
    };
    for (const Case& c : cases) {
        const std::string error = ffmpeg(in, c.args, "o.mp4")["error"].get<std::string>();
        const std::string arg = c.args[c.index].get<std::string>();
        // The argument is quoted as the caller wrote it, with its placeholders unfilled, for
        // example: args[3] "title={in0}" is not allowed.
        EXPECT_TRUE(error.starts_with("args[" + std::to_string(c.index) + "] " +
                                      toJsonText(Json(arg), 0) + " is not allowed"))
            << c.args << " -> " << error;
    }
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(MediaTools, RunFfmpegWritesLibraryMediaAndOtherOutputs) {
    // {in2} lands inside the filter graph, and the project path contains quotes, brackets, a
    // colon, a comma and a semicolon. The run succeeds only if the path is escaped for the graph's
    // syntax.
    const Json overlay =
        ffmpeg(Json{"media/tone.mp4", "media/still.png", "media/words.srt"},
               Json{"-i", "{in0}", "-i", "{in1}", "-filter_complex",
                    "[0:v][1:v]overlay=5:5,subtitles={in2}", "-c:v", "mpeg4", "-an", "{out}"},
               "over.mp4");
    ASSERT_EQ(overlay["ok"], true) << overlay;
    EXPECT_EQ(overlay["kind"], "video");
    EXPECT_EQ(overlay["filename"], "over.mp4");
    EXPECT_EQ(overlay["video"]["width"], 64);
    EXPECT_EQ(overlay["audio"], nullptr);
    // Only the output gets a row; the three inputs are used without being added. Nothing may
    // remain in the working folder once the video is in the library.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]["id"], overlay["media_ref"]);
    EXPECT_EQ(rows()[0]["source"]["added_by"], "run_ffmpeg");
    EXPECT_TRUE(files("internals/cache/ffmpeg").isEmpty());

    // A text file is not library media, so it stays in the cache folder and is returned as
    // output_ref, with no media_ref and no new row.
    const Json notes = ffmpeg(Json{"media/tone.mp4"},
                              Json{"-i", "{in0}", "-f", "ffmetadata", "{out}"}, "notes.txt");
    ASSERT_EQ(notes["ok"], true) << notes;
    EXPECT_EQ(notes["output_ref"], "internals/cache/ffmpeg/notes.txt");
    EXPECT_FALSE(notes.contains("media_ref"));
    EXPECT_EQ(rows().size(), 1u);

    const Json failed = ffmpeg(Json{"media/tone.mp4"},
                               Json{"-i", "{in0}", "-c:v", "nosuchcodec", "{out}"}, "bad.mp4");
    EXPECT_EQ(failed["error"], "ffmpeg failed (code=1). Read stderr_tail and fix your args.");
    EXPECT_NE(failed["stderr_tail"].get<std::string>().find("nosuchcodec"), std::string::npos);
    // notes.txt is from the run before; the failed run must leave no bad.mp4 behind.
    EXPECT_EQ(files("internals/cache/ffmpeg"), QStringList{"notes.txt"});
}

TEST_F(MediaTools, CropAndClip) {
    // The box runs from x 20 to 70 and from y 4.4 to 10.4. The right edge is cut to the image
    // width of 30 and the rest becomes whole numbers, giving the edges 20,4,30,10 that go into the
    // hash and a size of 10 by 6. The keys "width" and "h" may be mixed, while the answer uses w
    // and h.
    const Json crop =
        runUntilDone(cropImageTool(Json{{"media_ref", "media/still.png"},
                                        {"bbox", {{"x", 20}, {"y", 4.4}, {"width", 50}, {"h", 6}}}},
                                   ctx));
    ASSERT_EQ(crop["ok"], true) << crop;
    const std::string hash = shortHash(project + "/media/still.png|20,4,30,10");
    EXPECT_EQ(crop["filename"], "crop_" + hash + ".png");
    EXPECT_EQ(crop["bbox"], (Json{{"x", 20}, {"y", 4}, {"w", 10}, {"h", 6}}));
    EXPECT_EQ(crop["size"], (Json{{"w", 10}, {"h", 6}}));
    EXPECT_EQ(crop["source_size"], (Json{{"w", 30}, {"h", 20}}));
    EXPECT_EQ(crop["source_media_ref"], "media/still.png");
    EXPECT_EQ(rows()[0]["source"]["added_by"], "crop_image");

    const Json outside = runUntilDone(cropImageTool(
        Json{{"media_ref", "media/still.png"}, {"bbox", {{"x", 40}, {"y", 0}, {"w", 5}, {"h", 5}}}},
        ctx));
    EXPECT_EQ(outside["error"], "bbox does not overlap the image");
    // A height that is not given is refused just like one that is not positive.
    const Json flat = runUntilDone(
        cropImageTool(Json{{"media_ref", "media/still.png"}, {"bbox", {{"w", 5}}}}, ctx));
    EXPECT_EQ(flat["error"], "bbox width and height must be positive");

    const Json same = runUntilDone(clipVideoTool(Json{{"media_ref", "media/tone.mp4"},
                                                      {"start_s", 5},
                                                      {"end_s", 5},
                                                      {"output_name", "c.mp4"}},
                                                 ctx));
    EXPECT_EQ(same["error"], "end_s must be > start_s");
    const Json cut = runUntilDone(clipVideoTool(Json{{"media_ref", "media/tone.mp4"},
                                                     {"start_s", 0},
                                                     {"end_s", 0.5},
                                                     {"output_name", "cut.mp4"},
                                                     {"reencode", true}},
                                                ctx));
    ASSERT_EQ(cut["ok"], true) << cut;
    EXPECT_GT(cut["size_bytes"].get<double>(), 0);
    // One row for the crop and one for the cut: the three refused calls added nothing.
    EXPECT_EQ(rows().size(), 2u);
}

// Writes the output named by the last argument, as ffmpeg would.
CommandResult writeOutput(const FakeCommandRunner::Call& call, const QByteArray& bytes) {
    // Relies on the output being the last argument and starting with "file:", which is cut off to
    // get the path on disk.
    QFile out(QString::fromStdString(call.args.back().substr(std::string("file:").size())));
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    return {0, "", ""};
}

TEST_F(MediaTools, DownEncodesAreCachedAndNeverLeftHalfWritten) {
    const auto fake = std::make_shared<FakeCommandRunner>();
    useRunner(fake);
    const ResolvedPath src = runUntilDone(ctx->store->resolveMediaRef("media/tone.mp4")).value();
    FakeCommandRunner::Answer done;
    done.respond = [](const FakeCommandRunner::Call& call) { return writeOutput(call, "mp4"); };
    FakeCommandRunner::Answer stopped;
    stopped.respond = [](const FakeCommandRunner::Call& call) {
        writeOutput(call, "half");
        return CommandResult::cancelled();
    };
    // The one-off answer is used up first, so the first encode is cancelled halfway and later ones
    // get the standing success.
    fake->on("ffmpeg", done);
    fake->once("ffmpeg", stopped);

    const GeminiVideoOptions options{2, 360, true, 1, 3, "gemini"};
    EXPECT_THROW(runUntilDone(encodeVideoForGemini(ctx, src, options)), std::runtime_error);
    // The stopped run had written "half"; if that file survived under the final name, the next
    // request would take it for a finished encode.
    EXPECT_TRUE(files("internals/cache/gemini").isEmpty());

    const std::string path = runUntilDone(encodeVideoForGemini(ctx, src, options));
    // The key joins the source path with start 1, end 3, 2 frames per second and height 360, so
    // changing one of them leads to another cache file.
    const std::string key = keyHash(src.str() + "|1|3|2|360|true|r2");
    EXPECT_EQ(path, project + "/internals/cache/gemini/gem_vid_" + key + ".mp4");
    EXPECT_EQ(runUntilDone(encodeVideoForGemini(ctx, src, options)), path);
    // One cancelled and one finished run: the third request must have been answered from the
    // cache. The check is an ASSERT because the next line reads the second call.
    ASSERT_EQ(fake->callsTo("ffmpeg").size(), 2u);
    const std::vector<std::string> args = fake->callsTo("ffmpeg")[1].args;
    // -t takes a length, not an end time: 3 - 1 gives 2.000. In scale=-2:360 ffmpeg works out the
    // width from the aspect ratio and keeps it even, as yuv420p with libx264 requires.
    const std::vector<std::string> expected{
        "-y",       "-hide_banner",      "-loglevel", "error",    "-ss",  "1.000",
        "-i",       "file:" + src.str(), "-t",        "2.000",    "-vf",  "fps=2,scale=-2:360",
        "-c:v",     "libx264",           "-preset",   "veryfast", "-crf", "28",
        "-pix_fmt", "yuv420p",           "-c:a",      "aac",      "-b:a", "96k"};
    // The last argument, the file ffmpeg writes to, is left out, so its name is not fixed by this
    // test.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), expected);
    EXPECT_EQ(files("internals/cache/gemini"),
              QStringList{"gem_vid_" + QString::fromStdString(key) + ".mp4"});

    // A failed image encode falls back to the source path instead of throwing. The failure is not
    // remembered, so the same request then runs again and yields the cached JPEG path.
    fake->once("ffmpeg", FakeCommandRunner::fail(1, "bad image"));
    EXPECT_EQ(runUntilDone(encodeImageForGemini(ctx, src, {})), src.str());
    const std::string image = runUntilDone(encodeImageForGemini(ctx, src, {}));
    EXPECT_EQ(image, project + "/internals/cache/gemini/gem_img_" + keyHash(src.str() + "|512|70") +
                         ".jpg");
    const std::vector<std::string> imageArgs = fake->callsTo("ffmpeg").back().args;
    EXPECT_EQ(imageArgs[imageArgs.size() - 2], "10");
}

}  // namespace
}  // namespace reelmint
