// The placement preflight over the in-memory file system and the scripted runner.
#include "tools/placement/placement_preflight.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_command_runner.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::FakeCommandRunner;
using test::runUntilDone;
using test::spinUntil;

// Checks how placement entries and timeline clips are turned into media facts, with ffprobe
// replaced by scripted answers. A test seeds files and catalogue rows, scripts the runner, builds
// a context with ctx(), then runs a resolver to its end and compares the specs, the refusal text
// or the recorded ffprobe calls. Call counts matter as much as values, since they show which
// answers were kept, shared or asked for again. Rules on the runner, catalogue rows and the
// timeline have to be in place before the resolver call that depends on them.
constexpr const char* PROJECT = "/p";

// Ties a scripted answer to one question about one file, so the probes of a single file can be
// answered differently. The "file:" prefix is part of the match because the path is handed to
// ffprobe in that form, which keeps it from being read as an option or another protocol.
FakeCommandRunner::ArgsMatcher probing(std::string what, std::string file) {
    return FakeCommandRunner::argsContain({std::move(what), "file:" + std::move(file)});
}

// One project on the in-memory file system: library media, a catalogue and a timeline.
class Preflight : public ::testing::Test {
protected:
    // The probe caches outlive a fixture, and the tests reuse the same paths with different
    // scripted answers. Without the reset, an answer kept by one test could satisfy the next and
    // upset its call counts.
    void SetUp() override {
        resetSourceProbeCaches();
        fs->addDir("/p/internals");
        addMedia("media_talk", "talk.mp4", "0123456789");
        addMedia("media_song", "song.mp3", "0123");
        addMedia("media_logo", "logo.png", "01");
        writeCatalogue();
        timeline =
            Timeline::fromJson(Json{{"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                                    {"tracks", Json::array()}});
    }

    // Stores the file under its id, not its display name: talk.mp4 becomes
    // /p/library/media_talk.mp4, which is the path probes have to be scripted for. The name needs
    // a dot, since substr would throw on the npos that rfind returns without one. The row is only
    // collected here; the store sees it after writeCatalogue().
    void addMedia(std::string id, std::string filename, std::string bytes) {
        const std::string ext = filename.substr(filename.rfind('.'));
        fs->addFile("/p/library/" + id + ext, bytes);
        // The kind is "video" even for the song and the logo, so a test that expects "audio" or
        // "image" for them also shows that this field does not decide the result.
        rows.push_back({{"id", id},
                        {"filename", filename},
                        {"path", "library/" + id + ext},
                        {"kind", "video"}});
    }
    // Writes all rows gathered so far over the previous catalogue. A test that adds rows after
    // SetUp has to call it again before resolving.
    void writeCatalogue() {
        fs->addFile("/p/internals/library.json",
                    Json{{"version", 1}, {"clips", rows}, {"folders", Json::array()}}.dump());
    }

    // ffprobe's answers for talk.mp4: 12 seconds of video with sound.
    void scriptTalk() {
        const std::string talk = "/p/library/media_talk.mp4";
        // The stream probes answer with a stream index, so any index means that such a stream
        // exists, while empty output means there is none. "V" is ffmpeg's specifier for video
        // streams without attached pictures, where "v" would count cover art too.
        runner->on("ffprobe", probing("V", talk), FakeCommandRunner::succeed("0\n"));
        runner->on("ffprobe", probing("a", talk), FakeCommandRunner::succeed("1\n"));
        runner->on("ffprobe", probing("format=duration", talk),
                   FakeCommandRunner::succeed("12.000000\n"));
    }

    // Takes the store, runner and timeline as they are at the time of the call. A test that swaps
    // `store` or `timeline` must do so before calling ctx(), because a context built earlier keeps
    // the old pointers.
    PlacementContext ctx(AbortSignalPtr signal = nullptr) {
        LoadTimeline load = [t = timeline]() -> QCoro::Task<TimelinePtr> {
            TimelinePtr copy = t;
            co_return copy;
        };
        return {store, runner, std::move(signal), std::move(load)};
    }

    // Runs the task to its end and returns the OpError text. Another exception type is not caught
    // and fails the test, and a task that succeeds gives a marker text that matches no expected
    // message, so a missing refusal shows up in the comparison.
    std::string refusal(QCoro::Task<std::vector<MediaSpec>> task) {
        try {
            runUntilDone(std::move(task));
        } catch (const OpError& e) {
            // The text passes through a C string, so it ends at the first NUL byte. The case with
            // an embedded NUL below depends on this.
            return e.what();
        }
        return "(no refusal)";
    }

    std::shared_ptr<test::MemoryFs> fs = std::make_shared<test::MemoryFs>();
    // Built from `fs`, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    ProjectStorePtr store = ProjectStoreAccess::create(PROJECT, fs);
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    Json rows = Json::array();
    TimelinePtr timeline;
};

// Three ways to name an asset are covered: file name, id with stray spaces around it, and path
// inside the project. In each case the spec carries the library id as its source, whatever form
// the entry used.
TEST_F(Preflight, PlacesLibraryMediaByIdOrNameWithItsProbedFacts) {
    scriptTalk();
    // A still has no duration, and ffprobe prints N/A for it. The resolver has to take that as "no
    // length" and fall back to the default rather than refuse.
    runner->on("ffprobe", probing("format=duration", "/p/library/media_logo.png"),
               FakeCommandRunner::succeed("N/A\n"));
    const std::vector<MediaSpec> specs = runUntilDone(resolveAddSpecs(
        ctx(), {{{"media_ref", "talk.mp4"}, {"timeline_in", 0}, {"track_id", "v2"}},
                {{"media_ref", " media_logo "}, {"timeline_in", 30}},
                {{"media_ref", "library/media_song.mp3"}, {"timeline_in", 0}, {"duration", 40}}}));
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].source, "media_talk");
    EXPECT_EQ(specs[0].kind, "video");
    // No length was given, so the probed one counts: 12 s at 30 fps is 360 frames from timeline_in
    // 0.
    EXPECT_EQ(specs[0].tout, 360);
    EXPECT_TRUE(specs[0].hasAudio);
    EXPECT_EQ(specs[0].trackId, "v2");
    EXPECT_EQ(specs[1].source, "media_logo");
    EXPECT_EQ(specs[1].kind, "image");
    // 5 s at 30 fps is 150 frames, added to the entry's timeline_in of 30.
    EXPECT_EQ(specs[1].tout, 180);  // a still: five seconds
    EXPECT_FALSE(specs[1].hasAudio);
    EXPECT_EQ(specs[2].source, "media_song");
    EXPECT_EQ(specs[2].kind, "audio");
    // The given duration of 40 frames is used as it stands. No duration answer is scripted for the
    // song.
    EXPECT_EQ(specs[2].tout, 40);

    // The input is the typed path, last; the picture probe leaves cover art out.
    for (const auto& call : runner->calls()) {
        // rfind with position 0 can match only at the start, so this is a prefix test on the last
        // argument.
        EXPECT_EQ(call.args.back().rfind("file:/p/library/", 0), 0u) << call.commandLine();
        EXPECT_EQ(std::find(call.args.begin(), call.args.end(), "v"), call.args.end());
    }
}

// Covers absolute and parent paths, protocol syntax, an option-like word, unknown names and values
// that are empty or not text. The final check on the runner matters as much as the messages: these
// references must be turned down before ffprobe is given them.
TEST_F(Preflight, RefusesReferencesItCannotResolveWithoutStartingAProcess) {
    const std::string notFound =
        "' in this project — import it first, then place it by its library id or file name";
    const std::string systemPath =
        "media_ref must be a library asset (media id / filename), not a system path: ";
    const std::pair<Json, std::string> cases[] = {
        {"/etc/passwd", systemPath + "/etc/passwd"},
        {"../x.mp4", systemPath + "../x.mp4"},
        {"concat:a|b", systemPath + "concat:a|b"},
        {"file:x", systemPath + "file:x"},
        {"http://h/x.mp4", systemPath + "http://h/x.mp4"},
        {"-i", systemPath + "-i"},
        {std::string("talk.mp4\0.png", 13), systemPath + "talk.mp4"},
        {"nothing.mp4", "couldn't find 'nothing.mp4" + notFound},
        {"library/none.mp4", "couldn't find 'library/none.mp4" + notFound},
        {"", "each entry needs a non-empty 'media_ref'"},
        {42, "each entry needs a non-empty 'media_ref'"},
    };
    for (const auto& [ref, message] : cases) {
        EXPECT_EQ(refusal(resolveAddSpecs(ctx(), {{{"media_ref", ref}, {"timeline_in", 0}}})),
                  message)
            << ref.dump();
    }
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(Preflight, PlacesMediaStillBeingGeneratedOnlyWithAGivenLength) {
    // Pushed straight into `rows` instead of through addMedia(), because no file exists yet for
    // these assets. The catalogue row is then all the resolver has to go by.
    rows.push_back({{"id", "gen_clip"},
                    {"filename", "city.mp4"},
                    {"path", "library/gen_clip.mp4"},
                    {"kind", "video"},
                    {"status", "generating"}});
    rows.push_back({{"id", "gen_voice"},
                    {"filename", "voice.mp3"},
                    {"aliases", {"narration"}},
                    {"path", "library/gen_voice.mp3"},
                    {"kind", "audio"},
                    {"status", "failed"}});
    writeCatalogue();

    // Without a file there is nothing to measure, and the five-second default is not used as a
    // guess. The caller is asked for a length instead.
    EXPECT_EQ(refusal(resolveAddSpecs(ctx(), {{{"media_ref", "city.mp4"}, {"timeline_in", 0}}})),
              "'city.mp4' is still being generated, so its length is not known yet — give this "
              "entry a timeline_out or duration.");
    // A given end or duration is enough to place the asset, also for the row whose status is
    // "failed". The second entry finds its asset through an alias, and the spec again names the
    // id.
    const std::vector<MediaSpec> specs = runUntilDone(resolveAddSpecs(
        ctx(), {{{"media_ref", "city.mp4"}, {"timeline_in", 0}, {"timeline_out", 90}},
                {{"media_ref", "narration"}, {"timeline_in", 0}, {"duration", 60}}}));
    EXPECT_EQ(specs[0].source, "gen_clip");
    EXPECT_EQ(specs[0].kind, "video");
    // Assumed, not probed: a pending video counts as having sound. The pending audio asset below
    // reports false, and the empty call list at the end confirms that neither was looked at.
    EXPECT_TRUE(specs[0].hasAudio);
    EXPECT_EQ(specs[0].tout, 90);
    EXPECT_EQ(specs[1].source, "gen_voice");
    EXPECT_EQ(specs[1].kind, "audio");
    EXPECT_FALSE(specs[1].hasAudio);

    try {
        // An insert goes through its own resolver, and its refusal asks only for a duration, where
        // the add entry above could also give a timeline_out.
        runUntilDone(resolveInsertEntry(ctx(), {{"media_ref", "gen_clip"}}, 30));
        ADD_FAILURE() << "placed without a length";
    } catch (const OpError& e) {
        EXPECT_STREQ(e.what(),
                     "'gen_clip' is still being generated, so its length is not known yet — "
                     "give this entry a duration.");
    }
    const InsertSpec insert =
        runUntilDone(resolveInsertEntry(ctx(), {{"media_ref", "gen_clip"}, {"duration", 45}}, 30));
    EXPECT_EQ(insert.source, "gen_clip");
    EXPECT_EQ(insert.dur, 45);
    // The entry named no start within the source, so the field stays unset rather than becoming 0.
    EXPECT_FALSE(insert.sIn);
    EXPECT_TRUE(runner->calls().empty());
}

// The third entry could be refused from its text alone, without a catalogue lookup. Expecting the
// second one's message pins that problems are reported in entry order, not in the order in which
// they are cheapest to find.
TEST_F(Preflight, AnswersAndRefusesInEntryOrder) {
    scriptTalk();
    EXPECT_EQ(refusal(resolveAddSpecs(ctx(), {{{"media_ref", "talk.mp4"}, {"timeline_in", 0}},
                                              {{"media_ref", "missing.mov"}, {"timeline_in", 0}},
                                              {{"media_ref", "/etc/passwd"}, {"timeline_in", 0}}})),
              "couldn't find 'missing.mov' in this project — import it first, then place it by "
              "its library id or file name");
}

// Separates two kinds of trouble. When ffprobe ran and reported an error, the file itself is in
// doubt and the entry is refused; when ffprobe could not be started, nothing is known about the
// file, so placement goes ahead on assumed facts.
TEST_F(Preflight, ProbeOutcomesDecideBetweenRefusalAndOptimism) {
    const std::string talk = "/p/library/media_talk.mp4";
    const Json entry{{"media_ref", "talk.mp4"}, {"timeline_in", 0}};

    // A probe that ran and failed refuses, with a short excerpt of what ffprobe said.
    runner->once("ffprobe", probing("V", talk),
                 FakeCommandRunner::fail(1, "moov atom not found " + std::string(300, 'x')));
    const std::string failed = refusal(resolveAddSpecs(ctx(), {entry}));
    const std::string prefix = "couldn't probe '" + talk + "' for video streams (ffprobe: ";
    ASSERT_EQ(failed.rfind(prefix, 0), 0u) << failed;
    // Drops the closing parenthesis as well as the prefix, leaving just the shortened ffprobe
    // output.
    std::string excerpt = failed.substr(prefix.size(), failed.size() - prefix.size() - 1);
    EXPECT_EQ(excerpt.rfind("moov atom not found", 0), 0u);
    const auto marker = excerpt.find("\n\u2026[");
    ASSERT_NE(marker, std::string::npos) << excerpt;
    // Cuts out the note that stands in for the omitted text. The 5 covers the bytes of its closing
    // part: one for the bracket, three for the ellipsis in UTF-8 and one for the newline. What
    // remains is the text really taken from ffprobe.
    excerpt.erase(marker, excerpt.find("]\u2026\n") + 5 - marker);
    EXPECT_EQ(excerpt.size(), 160u);  // what ffprobe said, within 160 characters
    // With no error output to quote, the message falls back to the exit code.
    runner->once("ffprobe", probing("V", talk), FakeCommandRunner::fail(1, ""));
    EXPECT_EQ(refusal(resolveAddSpecs(ctx(), {entry})),
              "couldn't probe '" + talk + "' for video streams (ffprobe: exit 1)");

    // A run that never started: video with sound, and the still default for its length.
    FakeCommandRunner::Answer absent;
    absent.respond = [](const FakeCommandRunner::Call&) -> CommandResult {
        throw std::runtime_error("no ffprobe here");
    };
    // Given without a matcher, this rule answers every ffprobe call. The rules that scriptTalk()
    // adds further down must win over it for the retry to work.
    runner->on("ffprobe", absent);
    const std::vector<MediaSpec> specs = runUntilDone(resolveAddSpecs(ctx(), {entry}));
    EXPECT_EQ(specs[0].kind, "video");
    EXPECT_TRUE(specs[0].hasAudio);
    // The 5 s default at 30 fps, starting at 0.
    EXPECT_EQ(specs[0].tout, 150);

    // Nothing of it was kept: a working ffprobe is asked again.
    scriptTalk();
    const std::size_t before = runner->calls().size();
    const std::vector<MediaSpec> again = runUntilDone(resolveAddSpecs(ctx(), {entry}));
    EXPECT_EQ(again[0].tout, 360);
    // Pictures, sound and duration are each asked once more, so none of the three assumed answers
    // was cached.
    EXPECT_EQ(runner->calls().size(), before + 3);
}

TEST_F(Preflight, AStoppedProbeIsAFailureAndIsNotKept) {
    const std::string talk = "/p/library/media_talk.mp4";
    runner->once("ffprobe", probing("format=duration", talk), FakeCommandRunner::hang());
    AbortController stop;
    auto pending = std::make_shared<test::Pending<std::optional<std::string>>>();
    // Turns an OpError into a value, so that the outcome can be polled from outside while the
    // probe is still pending. The task is a by-value parameter and thus lives in the coroutine's
    // own frame; the lambda captures nothing that could go away before it resumes.
    const auto attempt = [](QCoro::Task<double> task) -> QCoro::Task<std::optional<std::string>> {
        try {
            co_await std::move(task);
        } catch (const OpError& e) {
            co_return std::optional<std::string>(e.what());
        }
        co_return std::nullopt;
    };
    auto probe = sourceDurationSeconds(ctx(stop.signal()),
                                       *runUntilDone(store->resolveMediaRef("talk.mp4")));
    auto waiting = test::collect(attempt(std::move(probe)), pending);
    // The stop has to hit a probe that is under way, so the test waits for the run to start.
    // Aborting sooner would exercise a different path.
    ASSERT_TRUE(spinUntil([&] { return runner->running() == 1; }));
    stop.abort();
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }));
    EXPECT_EQ(*pending->result, "couldn't probe '" + talk + "' for duration (ffprobe: cancelled)");
    // The waiter's result and the end of the process are separate events, so each is waited for
    // before the cancelled flag is read.
    ASSERT_TRUE(spinUntil([&] { return runner->running() == 0; }));
    EXPECT_TRUE(runner->calls().back().cancelled);

    runner->on("ffprobe", probing("format=duration", talk), FakeCommandRunner::succeed("7.5"));
    EXPECT_EQ(runUntilDone(
                  sourceDurationSeconds(ctx(), *runUntilDone(store->resolveMediaRef("talk.mp4")))),
              7.5);
    // The cancelled run and the one after it. A single call would mean that the cancellation had
    // been kept as the file's answer.
    EXPECT_EQ(runner->callsTo("ffprobe").size(), 2u);
}

// Two callers ask the same question under separate signals and share one ffprobe run. The run
// belongs to both: the first stop releases only its own caller, and the process is cancelled once
// the last one has left.
TEST_F(Preflight, AWaitersStopEndsOnlyItsOwnWait) {
    const std::string talk = "/p/library/media_talk.mp4";
    runner->once("ffprobe", probing("a", talk), FakeCommandRunner::hang());
    const ResolvedPath path = *runUntilDone(store->resolveMediaRef("talk.mp4"));
    AbortController first;
    AbortController second;
    const auto attempt = [](QCoro::Task<bool> task) -> QCoro::Task<std::string> {
        try {
            const bool answer = co_await std::move(task);
            co_return std::string(answer ? "yes" : "no");
        } catch (const OpError& e) {
            co_return std::string(e.what());
        }
    };
    auto a = std::make_shared<test::Pending<std::string>>();
    auto b = std::make_shared<test::Pending<std::string>>();
    auto waitA = test::collect(attempt(sourceHasAudio(ctx(first.signal()), path)), a);
    auto waitB = test::collect(attempt(sourceHasAudio(ctx(second.signal()), path)), b);
    ASSERT_TRUE(spinUntil([&] { return runner->running() == 1; }));
    EXPECT_EQ(runner->calls().size(), 1u);  // one run for both

    first.abort();
    ASSERT_TRUE(spinUntil([&] { return a->result.has_value(); }));
    EXPECT_EQ(*a->result, "couldn't probe '" + talk + "' for audio streams (ffprobe: cancelled)");
    // A negative check: it gives the run 50 ms to end and expects that it does not, because the
    // second caller still needs the answer.
    EXPECT_FALSE(spinUntil([&] { return runner->running() == 0; }, std::chrono::milliseconds(50)));
    EXPECT_FALSE(b->result);

    // With no caller left, the shared run itself has to be cancelled.
    second.abort();
    ASSERT_TRUE(spinUntil([&] { return b->result.has_value() && runner->running() == 0; }));
    EXPECT_TRUE(runner->calls()[0].cancelled);
}

TEST_F(Preflight, AChangeInFileSizeInvalidatesTheSoundAnswer) {
    scriptTalk();
    // The duration is given so that no length probe is needed, which leaves two ffprobe calls per
    // fresh look at the file.
    const Json entry{{"media_ref", "media_talk"}, {"timeline_in", 0}, {"duration", 30}};
    EXPECT_TRUE(runUntilDone(resolveAddSpecs(ctx(), {entry}))[0].hasAudio);
    EXPECT_TRUE(runUntilDone(resolveAddSpecs(ctx(), {entry}))[0].hasAudio);
    EXPECT_EQ(runner->callsTo("ffprobe").size(), 2u);  // pictures and sound, once each

    // The file grows from 10 to 29 bytes under the same path. The replacement has to differ in
    // length, as the size is what this test relies on to make the kept answers stale.
    fs->addFile("/p/library/media_talk.mp4", "a re-encode without its sound");
    runner->on("ffprobe", probing("a", "/p/library/media_talk.mp4"),
               FakeCommandRunner::succeed(""));
    EXPECT_FALSE(runUntilDone(resolveAddSpecs(ctx(), {entry}))[0].hasAudio);
    // Two more calls, so the picture answer was dropped along with the sound answer.
    EXPECT_EQ(runner->callsTo("ffprobe").size(), 4u);
}

TEST_F(Preflight, ManyEntriesShareRunsUnderTheProcessCeiling) {
    // Answers that take an event-loop turn, so every entry asks while the runs go on.
    const auto slow = [](std::string out) {
        FakeCommandRunner::Answer answer = FakeCommandRunner::succeed(std::move(out));
        answer.stdoutChunks = {"\n"};
        return answer;
    };
    const std::string talk = "/p/library/media_talk.mp4";
    runner->on("ffprobe", probing("V", talk), slow("0"));
    runner->on("ffprobe", probing("a", talk), slow("1"));
    runner->on("ffprobe", probing("format=duration", talk), slow("12"));
    // 200 copies of one entry ask 3 questions each. Sharing brings 600 possible runs down to 3.
    std::vector<Json> entries(200, Json{{"media_ref", "talk.mp4"}, {"timeline_in", 0}});
    EXPECT_EQ(runUntilDone(resolveAddSpecs(ctx(), entries)).size(), 200u);
    EXPECT_EQ(runner->callsTo("ffprobe").size(), 3u);  // one per probe

    // Ten files whose answers take an event-loop turn: never more than four at once.
    entries.clear();
    for (int i = 0; i < 10; ++i) {
        const std::string id = "media_n" + std::to_string(i);
        addMedia(id, id + ".mov", "x");
        entries.push_back({{"media_ref", id}, {"timeline_in", 0}, {"duration", 10}});
    }
    writeCatalogue();
    // Matched by probe alone, since the ten files have different paths. Their entries carry a
    // duration, so no length answer is needed.
    runner->on("ffprobe", FakeCommandRunner::argsContain({"V"}), slow("0"));
    runner->on("ffprobe", FakeCommandRunner::argsContain({"a"}), slow(""));
    const std::vector<MediaSpec> specs = runUntilDone(resolveAddSpecs(ctx(), entries));
    EXPECT_EQ(specs.size(), 10u);
    // 3 runs from the first half, then 10 files with a picture and a sound probe each.
    EXPECT_EQ(runner->callsTo("ffprobe").size(), 3u + 20u);
    // Equality checks both sides: the ceiling is not passed, and the probes really overlap up to
    // it instead of running one by one.
    EXPECT_EQ(runner->maxRunning(), MAX_PLACEMENT_PROBES);
}

TEST_F(Preflight, ReadsTheCatalogueOnceForAWholeBatch) {
    // Wraps the seeded file system and records which paths are read. The store has to be rebuilt
    // on top of it, because the one from the fixture still talks to `fs` directly.
    auto faulty = std::make_shared<test::FaultyFs>(fs);
    store = ProjectStoreAccess::create(PROJECT, faulty);
    scriptTalk();
    std::vector<Json> entries;
    for (const char* ref : {"talk.mp4", "media_song", "logo.png", "media_talk", "song.mp3"})
        entries.push_back({{"media_ref", ref}, {"timeline_in", 0}, {"duration", 10}});
    runUntilDone(resolveAddSpecs(ctx(), entries));
    // Five entries, yet one text read in total. A lookup that loaded the catalogue per entry would
    // list the same path five times.
    EXPECT_EQ(faulty->pathsOf("readTextFile"),
              std::vector<std::string>{"/p/internals/library.json"});
}

// Here facts are looked up for clips already on the timeline, which is more lenient than placing
// new ones: an absolute path is followed, and a reference that leads nowhere or a failed probe
// yields no value for that clip instead of an error for the whole call.
TEST_F(Preflight, ClipFactsComeFromTheTimelinesOwnReferences) {
    fs->addFile("/elsewhere/linked.mov", "linked");
    fs->addFile("/p/library/broken.mp4", "0 0");
    auto clip = [](const char* id, Json fields) {
        fields["id"] = id;
        fields["timeline_in"] = 0;
        fields["timeline_out"] = 30;
        return fields;
    };
    timeline = Timeline::fromJson(
        Json{{"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 25}}},
             {"tracks",
              {{{"id", "v1"},
                {"kind", "video"},
                {"clips",
                 {clip("c_talk", {{"media_ref", "media_talk"}, {"kind", "video"}}),
                  clip("c_logo", {{"media_ref", "logo.png"}, {"kind", "image"}}),
                  clip("c_linked", {{"media_ref", "/elsewhere/linked.mov"}, {"kind", "video"}}),
                  clip("c_broken", {{"media_ref", "library/broken.mp4"}, {"kind", "video"}}),
                  clip("c_gone", {{"media_ref", "deleted.mp4"}, {"kind", "video"}}),
                  clip("c_numbered", {{"media_ref", 7}, {"kind", "video"}})}}},
               {{"id", "a1"},
                {"kind", "audio"},
                {"clips", {clip("c_song", {{"media_ref", "media_song"}, {"kind", "audio"}})}}},
               {{"id", "t1"},
                {"kind", "text"},
                {"clips", {clip("c_title", {{"kind", "text"}, {"content", "Hi"}})}}}}}});

    const auto size = [](int w, int h, int rotation) {
        Json stream{{"width", w}, {"height", h}};
        // Rotation is reported as side data on the stream, and the entry is left out altogether
        // for an unrotated picture.
        if (rotation) stream["side_data_list"] = {{{"rotation", rotation}}};
        return FakeCommandRunner::succeed(
            Json{{"programs", Json::array()}, {"streams", {stream}}}.dump());
    };
    runner->on(
        "ffprobe",
        probing("stream=width,height:stream_side_data=rotation", "/p/library/media_talk.mp4"),
        size(1920, 1080, -90));
    runner->on(
        "ffprobe",
        probing("stream=width,height:stream_side_data=rotation", "/p/library/media_logo.png"),
        size(640, 480, 0));
    runner->on("ffprobe",
               probing("stream=width,height:stream_side_data=rotation", "/elsewhere/linked.mov"),
               size(1280, 720, 180));
    runner->on("ffprobe",
               probing("stream=width,height:stream_side_data=rotation", "/p/library/broken.mp4"),
               size(0, 0, 0));
    runner->on("ffprobe", probing("format=duration", "/p/library/media_talk.mp4"),
               FakeCommandRunner::succeed("12.02\n"));
    runner->on("ffprobe", probing("format=duration", "/p/library/media_song.mp3"),
               FakeCommandRunner::succeed("3\n"));
    runner->on("ffprobe", probing("format=duration", "/elsewhere/linked.mov"),
               FakeCommandRunner::fail(1, "Invalid data"));
    runner->on("ffprobe", probing("format=duration", "/p/library/broken.mp4"),
               FakeCommandRunner::succeed("N/A\n"));

    // c_talk is listed twice and c_missing is not on the timeline. The ten ids give nine keys: a
    // repeat collapses into one, and an unknown id still gets an entry, without a value.
    const std::vector<std::string> ids{"c_talk",     "c_logo", "c_linked", "c_broken",  "c_gone",
                                       "c_numbered", "c_song", "c_title",  "c_missing", "c_talk"};
    using Lengths = std::map<std::string, std::optional<double>>;
    // Lengths are in frames: 12.02 s at 25 fps is 300.5, expected as 301, and 3 s is 75.
    EXPECT_EQ(runUntilDone(sourceLengths(ctx(), ids)), (Lengths{{"c_talk", 301},
                                                                {"c_logo", std::nullopt},
                                                                {"c_linked", std::nullopt},
                                                                {"c_broken", std::nullopt},
                                                                {"c_gone", std::nullopt},
                                                                {"c_numbered", std::nullopt},
                                                                {"c_song", 75},
                                                                {"c_title", std::nullopt},
                                                                {"c_missing", std::nullopt}}));
    using Sizes = std::map<std::string, std::optional<SourceSize>>;
    // Sizes are as displayed: the -90 turn swaps 1920x1080 into 1080x1920, while 180 leaves
    // 1280x720 alone. A reported 0x0 counts as unknown.
    EXPECT_EQ(runUntilDone(sourceDims(ctx(), ids)), (Sizes{{"c_talk", SourceSize{1080, 1920}},
                                                           {"c_logo", SourceSize{640, 480}},
                                                           {"c_linked", SourceSize{1280, 720}},
                                                           {"c_broken", std::nullopt},
                                                           {"c_gone", std::nullopt},
                                                           {"c_numbered", std::nullopt},
                                                           {"c_song", std::nullopt},
                                                           {"c_title", std::nullopt},
                                                           {"c_missing", std::nullopt}}));
    for (const auto& call : runner->calls())
        EXPECT_EQ(call.args.back().find("deleted"), std::string::npos) << call.commandLine();

    const LoadTimeline unreadable = []() -> QCoro::Task<TimelinePtr> {
        throw std::runtime_error("timeline.json is locked");
        // Never reached, but a co_return is what makes this lambda a coroutine. The exception then
        // travels inside the task and surfaces when it is awaited, as with a real failed load.
        co_return TimelinePtr();
    };
    PlacementContext broken = ctx();
    broken.loadTimeline = unreadable;
    // An unreadable timeline gives an empty map, not one key per id without a value, and the
    // exception does not reach the caller.
    EXPECT_TRUE(runUntilDone(sourceLengths(broken, ids)).empty());
}

}  // namespace
}  // namespace reelmint
