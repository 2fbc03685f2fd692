// The placement preflight against real ffprobe, on media made with lavfi.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/process_command_runner.h"
#include "storage/local_fs.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "timeline/model/op_error.h"
#include "tools/placement/placement_preflight.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;

const test::MediaFixtures& media() {
    return test::testMedia();
}

// Two seconds at 30 frames a second, so 60 frames, at 320 x 240. The lengths and sizes expected
// below rest on these figures.
const std::vector<std::string> VIDEO{"-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=30:duration=2"};
// Three seconds, which is 90 frames in a project at 30 frames a second.
const std::vector<std::string> TONE{"-f", "lavfi", "-i", "sine=frequency=440:duration=3"};

// The first list is taken by value and extended, so VIDEO and TONE stay unchanged and calls can be
// nested.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every fixture, linked into one project's catalogue under its own file name.
class PlacementMedia : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts without remembered probe results, so an answer from an earlier test cannot stand
        // in for a real ffprobe run.
        resetSourceProbeCaches();
        // Made before the table because rotated.mp4 is a stream copy of it.
        const std::string silent =
            media().make("silent.mp4", join(VIDEO, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
        // Needed twice: as an item of its own and as the cover picture inside cover.mp4.
        const std::string still = media().make(
            "still.png", {"-f", "lavfi", "-i", "color=red:size=64x48", "-frames:v", "1"});
        // The files differ in what ffprobe reports: sound or none, a video stream that is just
        // attached cover art, a single picture, and a rotation stored beside unrotated frames. The
        // expected values below depend on the durations given here.
        const std::map<std::string, std::string> files{
            {"av.mp4",
             media().make("av.mp4",
                          join(join(VIDEO, {"-f", "lavfi", "-i", "sine=duration=2"}),
                               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}))},
            {"silent.mp4", silent},
            {"audio.mp4", media().make("audio.mp4", join(TONE, {"-c:a", "aac"}))},
            {"cover.mp4",
             media().make("cover.mp4",
                          join(TONE, {"-i", still, "-map", "0:a", "-map", "1:v", "-c:a", "aac",
                                      "-c:v", "png", "-disposition:v:0", "attached_pic"}))},
            {"still.png", still},
            {"tone.wav", media().make("tone.wav", {"-f", "lavfi", "-i", "sine=duration=1.5"})},
            {"rotated.mp4", media().make("rotated.mp4", {"-i", silent, "-c", "copy",
                                                         "-metadata:s:v:0", "rotate=90"})},
        };
        Json rows = Json::array();
        // The id is the file name up to its first dot, so av.mp4 becomes media_av. Entries can
        // then be looked up by file name or by id. The rows point at files outside the project and
        // are marked external.
        for (const auto& [name, path] : files)
            rows.push_back({{"id", "media_" + name.substr(0, name.find('.'))},
                            {"filename", name},
                            {"path", path},
                            {"external", true}});
        ASSERT_TRUE(QDir(dir.path()).mkpath("internals"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("library"));
        write("internals/library.json", Json{{"version", 1}, {"clips", rows}}.dump());
        // 3000 bytes of one letter under a video name. It has no catalogue row, so tests reach it
        // by its path in the project.
        write("library/broken.mp4", std::string(3000, '\x5a'));
    }

    // Returns void because the fatal ASSERT macros require it; a failure there leaves this helper,
    // not its caller. The size is passed along so that zero bytes would be written too.
    void write(const QString& rel, const std::string& bytes) {
        QFile file(dir.filePath(rel));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
    }

    // Without a timeline the project is an empty one at 30 frames a second, the rate behind the
    // frame counts in the first test.
    PlacementContext ctx(TimelinePtr timeline = nullptr) {
        if (!timeline)
            timeline = Timeline::fromJson(
                Json{{"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                     {"tracks", Json::array()}});
        // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
        // frame, so the object has to stay alive while a load runs. Moving it into the context
        // sees to that. The copy shares the same timeline object.
        LoadTimeline load = [timeline]() -> QCoro::Task<TimelinePtr> {
            TimelinePtr copy = timeline;
            co_return copy;
        };
        return {store, runner, nullptr, std::move(load)};
    }

    // Must come before store, whose initializer reads this folder's path; members are initialized
    // in the order they are declared.
    QTemporaryDir dir;
    ProjectStorePtr store =
        ProjectStoreAccess::create(dir.path().toStdString(), std::make_shared<LocalFs>());
    std::shared_ptr<CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
};

TEST_F(PlacementMedia, ClassifiesMeasuresAndWindowsEachKindOfMedia) {
    // length, sIn and sOut are in project frames, while source_span in an entry is in seconds. An
    // empty sIn or sOut means that no part of the source was picked out.
    struct Case {
        const char* name;
        Json entry;
        std::string kind;
        bool hasAudio;
        double length;
        std::optional<double> sIn, sOut;
        std::optional<std::string> note;
    };
    // At 30 frames a second a span of 0.5 to 1.5 s becomes 15 to 45, and its 30 frames win over a
    // duration of 90. A span of 1 to 9 s ends with the 2 s media, giving 30 to 60. A still gets
    // 150 frames, five seconds. The wav is 1.5 s, or 45 frames, and repeats to fill 120. hasAudio
    // is about sound that comes with a video, so it is false for audio items.
    const Case cases[] = {
        {"a video with sound, whole", {{"media_ref", "av.mp4"}}, "video", true, 60, {}, {}, {}},
        {"a video without sound, a span over a disagreeing duration",
         {{"media_ref", "silent.mp4"}, {"source_span", {0.5, 1.5}}, {"duration", 90}},
         "video",
         false,
         30,
         15,
         45,
         "used source_span (~30 frames); ignored the timeline_out/duration you also set (90 "
         "frames) — they disagreed on the length."},
        {"a span end past the media",
         {{"media_ref", "silent.mp4"}, {"source_span", {1, 9}}},
         "video",
         false,
         30,
         30,
         60,
         {}},
        {"an audio-only mp4 is audio",
         {{"media_ref", "audio.mp4"}},
         "audio",
         false,
         90,
         {},
         {},
         {}},
        {"cover art is no picture", {{"media_ref", "cover.mp4"}}, "audio", false, 90, {}, {}, {}},
        {"a still", {{"media_ref", "media_still"}}, "image", false, 150, {}, {}, {}},
        {"a looped wav fills its span",
         {{"media_ref", "tone.wav"}, {"duration", 120}, {"loop", true}, {"stretch", true}},
         "audio",
         false,
         120,
         0,
         45,
         "set both loop and stretch; kept loop and ignored stretch (both fill a longer span)."},
        {"a rotated video",
         {{"media_ref", "rotated.mp4"}, {"timeline_out", 45}},
         "video",
         false,
         45,
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json entry = c.entry;
        // Starting at 0 makes timeline_out equal to the length, as in the rotated case where 45
        // gives 45 frames.
        entry["timeline_in"] = 0;
        const std::vector<MediaSpec> specs = runUntilDone(resolveAddSpecs(ctx(), {entry}), 30s);
        // Fatal, because the lines below read the first element.
        ASSERT_EQ(specs.size(), 1u);
        EXPECT_EQ(specs[0].kind, c.kind);
        EXPECT_EQ(specs[0].hasAudio, c.hasAudio);
        EXPECT_EQ(specs[0].tout - specs[0].tin, c.length);
        EXPECT_EQ(specs[0].sIn, c.sIn);
        EXPECT_EQ(specs[0].sOut, c.sOut);
        EXPECT_EQ(specs[0].note, c.note);
        // The source is given as a catalogue id even when the entry named the file.
        EXPECT_EQ(specs[0].source.rfind("media_", 0), 0u);
    }

    // Insert: a span wins over a loop; a still without a length is five seconds.
    const InsertSpec cut = runUntilDone(resolveInsertEntry(
        ctx(), {{"media_ref", "tone.wav"}, {"source_span", {0.5, 1}}, {"loop", true}}, 30));
    // Half a second is 15 frames, and the span starts at 0.5 s, which is frame 15 too; the two
    // equal numbers have separate causes.
    EXPECT_EQ(cut.dur, 15);
    EXPECT_EQ(cut.sIn, 15);
    EXPECT_FALSE(cut.loop);
    EXPECT_EQ(runUntilDone(resolveInsertEntry(ctx(), {{"media_ref", "still.png"}}, 30)).dur, 150);
}

// Covers refusals that depend on reading the media itself: a file ffprobe cannot parse, and a span
// that begins after the end.
TEST_F(PlacementMedia, RefusesWhatFfprobeCannotReadOrWhereTheMediaHasEnded) {
    // Runs an entry that should be refused and returns the message. Only OpError is caught, so
    // another kind of exception fails the test instead of passing for a refusal.
    const auto refusal = [&](Json entry) -> std::string {
        entry["timeline_in"] = 0;
        try {
            runUntilDone(resolveAddSpecs(ctx(), {entry}), 30s);
        } catch (const OpError& e) {
            return e.what();
        }
        // Returned when nothing was thrown, so the comparison fails with a readable text.
        return "(no refusal)";
    };
    const std::string broken = refusal({{"media_ref", "library/broken.mp4"}});
    // rfind with position 0 tests for a prefix. The rest of the message is ffprobe's own output,
    // so just the sentence looked for next is fixed.
    EXPECT_EQ(broken.rfind("couldn't probe '" + dir.filePath("library/broken.mp4").toStdString() +
                               "' for video streams (ffprobe: ",
                           0),
              0u)
        << broken;
    EXPECT_NE(broken.find("Invalid data found when processing input"), std::string::npos);
    // The media is 2 s long. A start at 5 s leaves nothing to play and is refused, whereas an end
    // past the media is merely pulled back.
    EXPECT_EQ(refusal({{"media_ref", "av.mp4"}, {"source_span", {5, 6}}}),
              "source_span start 5.00s is at/after the media's end (2.00s)");
}

// Looks up clips by id on a timeline and checks the size and length of the media behind them.
TEST_F(PlacementMedia, ClipSizesAreUprightAndLengthsAreInProjectFrames) {
    // Each clip covers frames 0 to 10, so the lengths of 50 and 38 expected below cannot come from
    // the clips themselves.
    auto clip = [](const char* id, const char* ref, const char* kind) {
        return Json{{"id", id},
                    {"media_ref", ref},
                    {"kind", kind},
                    {"timeline_in", 0},
                    {"timeline_out", 10}};
    };
    // The rate is 25 here and not 30, so a length worked out at a fixed 30 would be caught.
    const TimelinePtr timeline = Timeline::fromJson(
        Json{{"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 25}}},
             {"tracks",
              {{{"id", "v1"},
                {"kind", "video"},
                {"clips",
                 {clip("rot", "media_rotated", "video"), clip("av", "media_av", "video"),
                  clip("png", "still.png", "image"), clip("bad", "library/broken.mp4", "video")}}},
               {{"id", "a1"}, {"kind", "audio"}, {"clips", {clip("wav", "tone.wav", "audio")}}}}}});
    // The ids span both tracks and include a file that cannot be read, which must not stop the
    // others from being answered.
    const std::vector<std::string> ids{"rot", "av", "png", "bad", "wav"};
    using Sizes = std::map<std::string, std::optional<SourceSize>>;
    // The rotated clip is stored as 320 x 240 and reported as 240 x 320. Broken and audio clips
    // still have an entry, with no size in it.
    EXPECT_EQ(runUntilDone(sourceDims(ctx(timeline), ids), 30s),
              (Sizes{{"rot", SourceSize{240, 320}},
                     {"av", SourceSize{320, 240}},
                     {"png", SourceSize{64, 48}},
                     {"bad", std::nullopt},
                     {"wav", std::nullopt}}));
    using Lengths = std::map<std::string, std::optional<double>>;
    // Two seconds at 25 frames a second are 50 frames; 1.5 s is 37.5, rounded up to 38. A still
    // has no length of its own and the broken file has none that can be read, so both are empty.
    EXPECT_EQ(
        runUntilDone(sourceLengths(ctx(timeline), ids), 30s),
        (Lengths{
            {"rot", 50}, {"av", 50}, {"png", std::nullopt}, {"bad", std::nullopt}, {"wav", 38}}));
}

}  // namespace
}  // namespace reelmint
