// The render boundary: the render-only copy with its sources resolved, the refusals before
// anything runs, the caption scratch folder around the ffmpeg run, and a real ffmpeg
// stopped mid-render.
#include "export/run/render_run.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "media/proxy_paths.h"
#include "platform/process_command_runner.h"
#include "platform/resource_dir.h"
#include "storage/local_fs.h"
#include "support/fake_command_runner.h"
#include "support/media_fixture.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "timeline/render/ffmpeg_run.h"
#include "timeline/render/render_command.h"
#include "tools/placement/source_probes.h"

namespace reelmint::render_run_test {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandRunner;
using test::runUntilDone;
using Strings = std::vector<std::string>;

// Parent of the per-run caption folders for a project rooted at /p, the root the in-memory fixture
// uses.
constexpr const char* RENDERER = "/p/internals/cache/renderer";

// Builds a 320x180, 30 fps timeline with one video track. The text track is added above it, at z
// 1, only when captions is not empty, so a plan without captions has no text track at all.
Json doc(Json clips, Json captions = Json::array()) {
    Json tracks = Json::array({{{"id", "v"}, {"kind", "video"}, {"z", 0}, {"clips", clips}}});
    if (!captions.empty())
        tracks.push_back({{"id", "t"}, {"kind", "text"}, {"z", 1}, {"clips", captions}});
    return {{"canvas", {{"width", 320}, {"height", 180}, {"fps", 30}}}, {"tracks", tracks}};
}

// A clip that plays source 0 to 2 at timeline 0 to 2; fields in extra override these or add to
// them.
Json clip(const std::string& id, const std::string& kind, const std::string& ref, Json extra = {}) {
    Json c = {{"id", id},        {"kind", kind},     {"media_ref", ref}, {"source_in", 0},
              {"source_out", 2}, {"timeline_in", 0}, {"timeline_out", 2}};
    // The default extra is a null Json, not an empty object, and update throws when given anything
    // but an object.
    if (extra.is_object()) c.update(extra);
    return c;
}

// Names a font as well as a text, so a run with this caption needs both a subtitle file and the
// font file beside it.
const Json CAPTION = {{"id", "cap"},      {"kind", "text"},
                      {"text", "Hi"},     {"style", {{"font", "Anton"}}},
                      {"timeline_in", 0}, {"timeline_out", 1}};

// Fixture for runs on an in-memory project with a scripted runner. The store works through fs,
// which can be told to fail an operation, while the tests inspect memory directly and so see what
// was really left behind.
class RenderRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Probe answers are cached beyond a single test. Without the reset, a result remembered
        // for the same path could be used instead of the answer this test scripts.
        resetSourceProbeCaches();
        memory->addDir("/p/internals");
        addMedia("media_talk", "talk.mp4");
        addMedia("media_song", "song.mp3");
        addMedia("media_grade", "grade.cube");
        memory->addFile("/p/internals/library.json",
                        Json{{"version", 1}, {"clips", rows}, {"folders", Json::array()}}.dump());
        // The store sees only the in-memory files, so the font is planted there under its real
        // bundled path. When no font folder is found, the test that looks for the copied font
        // skips that check.
        if (const auto fonts = bundledFontDir())
            memory->addFile(*fonts + "/Anton-Regular.ttf", "font");
    }

    // Stores the file under its id but keeps the given filename in the row, so talk.mp4 and
    // library/media_talk.mp4 are two names for one source. The filename must contain a dot, or
    // substr throws. SetUp writes rows to library.json after the last call.
    void addMedia(const std::string& id, const std::string& filename) {
        const std::string ext = filename.substr(filename.rfind('.'));
        memory->addFile("/p/library/" + id + ext, "bytes");
        rows.push_back({{"id", id}, {"filename", filename}, {"path", "library/" + id + ext}});
    }

    RenderRunContext ctx(AbortSignalPtr signal = nullptr) {
        return {store, runner, std::move(signal), nullptr};
    }

    // Caption folders left under the renderer's cache.
    Strings leftovers() const {
        Strings out;
        // The renderer folder itself may stay after a run; only what is inside it counts as left
        // over.
        for (const std::string& path : memory->paths(RENDERER))
            if (path != RENDERER) out.push_back(path);
        return out;
    }

    // A small plan that needs a caption folder. Its clip already has a full path, so it can be run
    // without resolving sources first.
    RenderPlan captionPlan() {
        return buildRenderCommand(
            Timeline::fromJson(doc({clip("v", "video", "/p/library/media_talk.mp4")}, {CAPTION})),
            "/out/x.mp4");
    }

    // Declaration order matters: fs wraps memory and store is created on fs, each in its own
    // initializer.
    std::shared_ptr<test::MemoryFs> memory = std::make_shared<test::MemoryFs>();
    std::shared_ptr<test::FaultyFs> fs = std::make_shared<test::FaultyFs>(memory);
    ProjectStorePtr store = ProjectStoreAccess::create("/p", fs);
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    Json rows = Json::array();
};

TEST_F(RenderRun, SourcesResolveOnARenderOnlyCopy) {
    // The two probes differ on purpose. Success with empty output means the song has no audio
    // stream, so its clip is dropped with a warning. A failed probe proves nothing about the file,
    // so the clip using the talk stays and no warning is given.
    runner->on("ffprobe", FakeCommandRunner::argsContain({"a", "file:/p/library/media_song.mp3"}),
               FakeCommandRunner::succeed(""));  // no audio stream
    runner->on("ffprobe", FakeCommandRunner::argsContain({"a", "file:/p/library/media_talk.mp4"}),
               FakeCommandRunner::fail(1, "broken"));
    // The video clips cover a reference by filename, one by library id and one that matches
    // nothing. Their LUTs cover a library name with stray spaces, an absolute path outside the
    // library and a relative path leading out of it.
    const Json timeline = {
        {"canvas", {{"width", 320}, {"height", 180}, {"fps", 30}}},
        {"tracks",
         {{{"id", "v"},
           {"kind", "video"},
           {"z", 0},
           {"clips",
            {clip("v1", "video", "talk.mp4", {{"color", {{"lut", " grade.cube "}}}}),
             clip("v2", "video", "media_talk",
                  {{"color", {{"lut", "/etc/x.cube"}}}, {"timeline_in", 2}, {"timeline_out", 4}}),
             clip("v3", "video", "gone.mp4",
                  {{"color", {{"lut", "../x.cube"}}}, {"timeline_in", 4}, {"timeline_out", 6}})}}},
          {{"id", "a"},
           {"kind", "audio"},
           {"z", 0},
           {"clips",
            {clip("mute", "audio", "song.mp3", {{"timeline_out", 9}}),
             clip("probe-fails", "audio", "/p/library/media_talk.mp4",
                  {{"timeline_in", 9}, {"timeline_out", 10}})}}}}}};
    const TimelinePtr given = Timeline::fromJson(timeline);
    const ResolvedSources out = runUntilDone(resolveClipSources(ctx(), given));

    // Compared with a fresh parse rather than with the raw Json, so anything parsing itself
    // changes does not count as a change to the snapshot.
    EXPECT_EQ(given->toJson(), Timeline::fromJson(timeline)->toJson()) << "the caller's snapshot";
    EXPECT_EQ(out.warnings,
              Strings{"audio clip mute: 'media_song.mp3' has no audio stream — not rendered"});
    const auto& video = out.timeline->tracks()[0]->clips();
    EXPECT_EQ(video[0]->json()["media_ref"], "/p/library/media_talk.mp4");
    EXPECT_EQ(video[0]->json()["color"]["lut"], "/p/library/media_grade.cube");
    EXPECT_EQ(video[1]->json()["media_ref"], "/p/library/media_talk.mp4");
    // A LUT that is not in the library is blanked on the copy, so the clip renders without it; an
    // unresolved media reference is kept as written instead.
    EXPECT_EQ(video[1]->json()["color"]["lut"], "");
    EXPECT_EQ(video[2]->json()["media_ref"], "gone.mp4") << "left for the run to refuse";
    EXPECT_EQ(video[2]->json()["color"]["lut"], "");

    const RenderPlan plan = buildRenderCommand(out.timeline, "/out/x.mp4");
    EXPECT_EQ(plan.duration, 10) << "the suppressed clip still counts";
    EXPECT_EQ(
        std::count(plan.clipInputs.begin(), plan.clipInputs.end(), "/p/library/media_song.mp3"), 0);
    // Three entries for one file: v1, v2 and probe-fails. Inputs are listed per clip and not
    // merged by path.
    EXPECT_EQ(
        std::count(plan.clipInputs.begin(), plan.clipInputs.end(), "/p/library/media_talk.mp4"), 3);
}

TEST_F(RenderRun, RefusesUnresolvedMediaAndUndecodableStillsWithoutRunning) {
    // A PNG header stating 100000 x 100000 pixels.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 29);
    // The file is a header with no picture data, so the refusal can only come from the stated
    // size. The explicit length of 29 keeps the zero bytes, at which a plain C string would end.
    memory->addFile("/p/library/huge.png", png);
    struct Case {
        std::string what;
        Json clips;
        std::string stderrText;
    } cases[] = {
        {"a reference that did not resolve", Json::array({clip("v", "video", "talk.mp4")}),
         "render aborted: media 'talk.mp4' could not be found."},
        {"a URL-like reference", Json::array({clip("v", "video", "http://x/a.mp4")}),
         "render aborted: media 'http://x/a.mp4' could not be found."},
        {"a still ffmpeg cannot decode", Json::array({clip("s", "image", "/p/library/huge.png")}),
         "render aborted: 'huge.png' 100000x100000 is past the video renderer's decode limit"},
        {"a HEIC still left unconverted", Json::array({clip("s", "image", "/p/library/a.HEIC")}),
         "render aborted: 'a.HEIC' could not be converted into a picture ffmpeg reads."},
    };
    // Each plan carries a caption, so a run that got past the refusal would have to create a
    // scratch folder; that gives the leftovers check its meaning.
    for (const Case& c : cases) {
        const RenderPlan plan =
            buildRenderCommand(Timeline::fromJson(doc(c.clips, {CAPTION})), "/out/x.mp4");
        // The plan goes straight to the run without resolveClipSources. That is why talk.mp4, a
        // filename the library knows, still counts as unresolved here.
        const CommandResult result = runUntilDone(runRenderPlan(ctx(), plan));
        EXPECT_EQ(result.code, -1) << c.what;
        // rfind with position 0 is a prefix test, so a message may carry further detail after the
        // expected text.
        EXPECT_EQ(result.stderr.rfind(c.stderrText, 0), 0u) << c.what << ": " << result.stderr;
        EXPECT_TRUE(runner->calls().empty()) << c.what;
        EXPECT_TRUE(leftovers().empty()) << c.what;
    }
}

TEST_F(RenderRun, CaptionScratchFolderLivesOnlyForTheRun) {
    struct Case {
        std::string what;
        FakeCommandRunner::Answer answer;
        bool cancel;
        int code;
    } cases[] = {
        {"success", FakeCommandRunner::succeed(), false, 0},
        {"ffmpeg fails", FakeCommandRunner::fail(1, "Invalid argument"), false, 1},
        {"cancelled", FakeCommandRunner::hang(), true, -1},
    };
    for (Case& c : cases) {
        Strings seen;
        std::optional<std::string> cwd;
        auto answer = c.answer;
        if (!c.cancel) {
            // The folder is gone by the time the run returns, so its contents are recorded from
            // inside the ffmpeg call. The exit code is captured by value; cwd and seen are
            // references, valid because the run ends within this loop pass.
            answer.respond = [&, code = c.answer.code](const FakeCommandRunner::Call& call) {
                cwd = call.cwd;
                if (call.cwd) seen = memory->paths(*call.cwd);
                return CommandResult{code, "", code == 0 ? "" : "Invalid argument"};
            };
        }
        runner->once("ffmpeg", answer);
        const auto abort = std::make_shared<AbortController>();
        QCoro::Task<CommandResult> run = runRenderPlan(ctx(abort->signal()), captionPlan());
        if (c.cancel) {
            // A hanging answer has no respond hook, so the folder is read while ffmpeg is still
            // running. Both reads must come before the abort, which leads to the folder being
            // removed.
            ASSERT_TRUE(test::spinUntil([&] { return runner->running() == 1; })) << c.what;
            cwd = runner->calls().back().cwd;
            seen = memory->paths(*cwd);
            abort->abort();
        }
        const CommandResult result = runUntilDone(std::move(run));
        EXPECT_EQ(result.code, c.code) << c.what;
        if (c.cancel) {
            EXPECT_EQ(result.stderr, "cancelled");
        }
        // Stops here when ffmpeg was given no working directory, since the checks below
        // dereference cwd.
        ASSERT_TRUE(cwd.has_value()) << c.what;
        EXPECT_EQ(cwd->rfind(std::string(RENDERER) + "/caps-", 0), 0u) << *cwd;
        EXPECT_NE(std::find(seen.begin(), seen.end(), *cwd + "/cap_band0.ass"), seen.end())
            << c.what;
        if (bundledFontDir()) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), *cwd + "/fonts/Anton-Regular.ttf"),
                      seen.end())
                << c.what;
        }
        EXPECT_TRUE(leftovers().empty()) << c.what;
    }
}

// An error while preparing captions comes out as an exception, not as a CommandResult with a
// failing code. The half-made folder must be removed on that path too, and ffmpeg must not have
// been called.
TEST_F(RenderRun, FailedCaptionWriteReachesTheCallerAndLeavesNothing) {
    fs->failOperation("writeTextFile");
    EXPECT_ANY_THROW(runUntilDone(runRenderPlan(ctx(), captionPlan())));
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(RenderRun, NoCaptionsNoFolderAndTwoRunsTwoFolders) {
    runner->on("ffmpeg", FakeCommandRunner::succeed());
    const RenderPlan plain = buildRenderCommand(
        Timeline::fromJson(doc({clip("v", "video", "/p/library/media_talk.mp4")})), "/out/x.mp4");
    EXPECT_EQ(runUntilDone(runRenderPlan(ctx(), plain)).code, 0);
    ASSERT_EQ(runner->calls().size(), 1u);
    EXPECT_FALSE(runner->calls()[0].cwd.has_value());
    // Stricter than the leftovers check: without captions even the renderer folder is not created.
    EXPECT_TRUE(memory->paths(RENDERER).empty());

    runner->on("ffmpeg", FakeCommandRunner::hang());
    const auto abort = std::make_shared<AbortController>();
    QCoro::Task<CommandResult> first = runRenderPlan(ctx(abort->signal()), captionPlan());
    // Both runs share one signal, so the single abort below ends them together.
    QCoro::Task<CommandResult> second = runRenderPlan(ctx(abort->signal()), captionPlan());
    ASSERT_TRUE(test::spinUntil([&] { return runner->running() == 2; }));
    // Index 0 is the plain run from the first half, so the caption runs are 1 and 2. With a shared
    // folder, the run that ended first would delete the other's files.
    EXPECT_NE(runner->calls()[1].cwd, runner->calls()[2].cwd);
    abort->abort();
    runUntilDone(std::move(first));
    runUntilDone(std::move(second));
    EXPECT_TRUE(leftovers().empty());
}

// A real project folder rendered by the installed ffmpeg.
class RenderRunProject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(project.isValid());
        QDir().mkpath(project.filePath("internals"));
        QDir().mkpath(project.filePath("library"));
    }

    // Catalogues `file` as the library row `id`.
    void catalogue(const std::string& id, const std::string& file) {
        // Adds the row and rewrites the whole library file, so rows from earlier calls are kept.
        // The file is flushed and closed when library goes out of scope.
        rows.push_back({{"id", id}, {"filename", file}, {"path", "library/" + file}});
        QFile library(project.filePath("internals/library.json"));
        ASSERT_TRUE(library.open(QIODevice::WriteOnly));
        library.write(QByteArray::fromStdString(
            Json{{"version", 1}, {"clips", rows}, {"folders", Json::array()}}.dump()));
    }

    std::string path(const std::string& rel) const {
        return project.filePath(QString::fromStdString(rel)).toStdString();
    }

    // The proxies folder's files, sorted and joined by ", ".
    std::string proxies() const {
        return QDir(project.filePath("internals/cache/proxies"))
            .entryList(QDir::Files, QDir::Name)
            .join(", ")
            .toStdString();
    }

    // Declared first because the store is created on its path. Members are destroyed in reverse
    // order, so the folder is deleted after ctx and store have gone.
    QTemporaryDir project;
    Json rows = Json::array();
    ProjectStorePtr store =
        ProjectStoreAccess::create(project.path().toStdString(), std::make_shared<LocalFs>());
    RenderRunContext ctx{store, std::make_shared<ProcessCommandRunner>(), nullptr, nullptr};
};

// The colour at the centre of the first frame of `video`.
std::array<int, 3> centreColour(const std::string& video) {
    QByteArray rgb;
    std::string error;
    // crop takes its 16x16 square from the centre by default, and scaling it to one pixel averages
    // it. As raw rgb24 that pixel is three bytes on standard output, collected in rgb.
    EXPECT_EQ(test::runProgram(
                  "ffmpeg",
                  {"-v", "error", "-i", QString::fromStdString(video), "-frames:v", "1", "-vf",
                   "crop=16:16,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                  {}, &error, &rgb),
              0)
        << error;
    if (rgb.size() != 3) return {-1, -1, -1};
    // char may be signed, in which case a blue of 180 would read as -76 without the cast.
    return {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
            static_cast<unsigned char>(rgb[2])};
}

// ffmpeg cannot read HEIC: the export reads the full-size PNG converted beside the proxies,
// made once; a file heif-convert cannot read is refused before ffmpeg starts.
TEST_F(RenderRunProject, AHeicStillExportsThroughItsConvertedPng) {
    const std::string png = test::testMedia().make(
        "heic-source.png",
        {"-f", "lavfi", "-i", "color=c=steelblue:size=2000x1000", "-frames:v", "1"});
    std::string error;
    ASSERT_EQ(test::runProgram(
                  "heif-enc",
                  {"-o", project.filePath("library/media_photo.heic"), QString::fromStdString(png)},
                  {}, &error),
              0)
        << error;
    catalogue("media_photo", "media_photo.heic");
    QFile broken(project.filePath("library/media_broken.heic"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The start looks like a HEIC file but filler follows, so the file passes for one by name and
    // header and fails in conversion. The literal is split because f is a hex digit and would be
    // absorbed into the \x18 escape; the length 12 keeps the leading zero bytes.
    broken.write(QByteArray("\0\0\0\x18"
                            "ftypheic",
                            12) +
                 QByteArray(400, 'x'));
    broken.close();
    catalogue("media_broken", "media_broken.heic");

    // Follows the order of a real export: resolve, plan, run. The plan has to be built from
    // sources.timeline, where the HEIC reference has been replaced by its PNG. The plan is
    // returned as well, so a test can see which still it names.
    const auto render = [&](const std::string& ref, const std::string& out) {
        const TimelinePtr timeline = Timeline::fromJson(doc({clip("s", "image", ref)}));
        const ResolvedSources sources = runUntilDone(resolveClipSources(ctx, timeline), 120s);
        const RenderPlan plan = buildRenderCommand(sources.timeline, path(out));
        return std::pair{plan, runUntilDone(runRenderPlan(ctx, plan), 120s)};
    };

    const auto [plan, result] = render("media_photo", "photo.mp4");
    ASSERT_EQ(result.code, 0) << result.stderr;
    const std::string keptName = heifPngName(proxyKey(path("library/media_photo.heic")));
    const std::string kept = path("internals/cache/proxies/" + keptName);
    EXPECT_EQ(plan.stillImages, Strings{kept});
    const std::array<int, 3> colour = centreColour(path("photo.mp4"));
    const std::array<int, 3> steelblue = {70, 130, 180};
    // The colour passes through lossy picture and video encoding, so each channel may be off by up
    // to 12.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], steelblue[i], 12) << "channel " << i;
    EXPECT_EQ(proxies(), keptName);

    // A second conversion would rewrite the PNG and move its modification time, so an unchanged
    // time shows that the kept file was reused.
    const QDateTime converted = QFileInfo(QString::fromStdString(kept)).lastModified();
    EXPECT_EQ(render("media_photo", "again.mp4").second.code, 0);
    EXPECT_EQ(QFileInfo(QString::fromStdString(kept)).lastModified(), converted) << "made once";

    const CommandResult refused = render("media_broken", "broken.mp4").second;
    EXPECT_EQ(refused.code, -1);
    EXPECT_EQ(refused.stderr,
              "render aborted: 'media_broken.heic' could not be converted into a picture ffmpeg "
              "reads.");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("broken.mp4"))));
    EXPECT_EQ(proxies(), keptName) << "no converted image left behind";
}

// Each call makes a new reader, so no unfinished text carries over from one way of cutting the
// stream to the next.
std::vector<RenderProgress> readAll(const std::vector<std::string>& chunks) {
    std::vector<RenderProgress> records;
    const auto feed = createProgressReader([&](const RenderProgress& r) { records.push_back(r); });
    for (const std::string& chunk : chunks) feed(chunk);
    return records;
}

TEST(RenderRunFfmpeg, RecordedProgressStreamReadsTheSameHoweverItIsCut) {
    QByteArray recorded;
    std::string error;
    // The progress report goes to standard output and the encoded video to /dev/null, so recorded
    // holds nothing but progress text. The format is named because /dev/null has no extension to
    // infer it from.
    ASSERT_EQ(test::runProgram("ffmpeg",
                               {"-v", "error", "-nostats", "-progress", "pipe:1", "-f", "lavfi",
                                "-i", "testsrc2=s=320x180:r=30:d=3", "-f", "lavfi", "-i",
                                "sine=d=3", "-c:v", "mpeg4", "-f", "matroska", "-y", "/dev/null"},
                               {}, &error, &recorded),
              0)
        << error;
    const std::string stream = recorded.toStdString();
    const std::vector<RenderProgress> whole = readAll({stream});
    ASSERT_GE(whole.size(), 1u);
    EXPECT_TRUE(whole.back().done);
    EXPECT_NEAR(whole.back().outMs, 3000, 100);
    for (std::size_t i = 1; i < whole.size(); ++i) EXPECT_GE(whole[i].outMs, whole[i - 1].outMs);
    // Tries each cut point, including 0 and the full length, where one of the two chunks is empty.
    // A cut inside a key, a number or a line end must give the same records as the uncut stream.
    for (std::size_t at = 0; at <= stream.size(); ++at)
        ASSERT_EQ(readAll({stream.substr(0, at), stream.substr(at)}), whole) << "cut at " << at;
    std::vector<std::string> bytes;
    for (const char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(readAll(bytes), whole);
}

// A real ffmpeg in a real project folder: progress arrives, and a stop ends the whole
// process group at once.
TEST(RenderRunFfmpeg, StoppedMidRenderIsGoneWithinASecond) {
    QTemporaryDir project;
    const std::string dir = project.path().toStdString();
    QDir().mkpath(project.filePath("internals"));
    const std::string still = test::testMedia().make(
        "run-still.png", {"-f", "lavfi", "-i", "testsrc2=s=640x360", "-frames:v", "1"});
    const std::string output = project.filePath("stopped-render.mp4").toStdString();
    Json captions = Json::array({CAPTION});
    // A full HD still turning through 360 degrees over a timeline of length 600 keeps ffmpeg busy
    // far longer than the test needs, so the abort lands in the middle of the render.
    const RenderPlan plan = buildRenderCommand(
        Timeline::fromJson({{"canvas", {{"width", 1920}, {"height", 1080}, {"fps", 30}}},
                            {"tracks",
                             {{{"id", "v"},
                               {"kind", "video"},
                               {"z", 0},
                               {"clips",
                                {{{"id", "s"},
                                  {"kind", "image"},
                                  {"media_ref", still},
                                  {"timeline_in", 0},
                                  {"timeline_out", 600},
                                  {"rotate", {{{"t", 0}, {"v", 0}}, {{"t", 600}, {"v", 360}}}}}}}},
                              {{"id", "t"}, {"kind", "text"}, {"z", 1}, {"clips", captions}}}}}),
        output);
    const auto abort = std::make_shared<AbortController>();
    std::vector<RenderProgress> progress;
    RenderRunContext ctx{ProjectStoreAccess::create(dir, std::make_shared<LocalFs>()),
                         std::make_shared<ProcessCommandRunner>(), abort->signal(),
                         [&](const RenderProgress& r) { progress.push_back(r); }};
    QCoro::Task<CommandResult> run = runRenderPlan(ctx, plan);
    // The first progress record proves that ffmpeg is encoding. The wait is generous because a
    // slow start is not what this test measures.
    ASSERT_TRUE(test::spinUntil([&] { return !progress.empty(); }, std::chrono::seconds(60)));
    abort->abort();
    const auto stopped = std::chrono::steady_clock::now();
    const CommandResult result = runUntilDone(std::move(run));
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.stderr, "cancelled");
    // No process still names the output.
    const auto running = [&] {
        // Looks for the output path in the command line of each process. Entries of /proc that are
        // not processes, or that vanish during the scan, fail to open or do not match, and are
        // passed over.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (cmdline.open(QIODevice::ReadOnly) &&
                cmdline.readAll().contains(QByteArray::fromStdString(output)))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(test::spinUntil([&] { return !running(); }, std::chrono::seconds(1)));
    // Timed from just after the abort, so it covers both the run's return and the wait for the
    // processes to disappear.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    EXPECT_TRUE(QDir(project.filePath("internals/cache/renderer"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
}

}  // namespace
}  // namespace reelmint::render_run_test
