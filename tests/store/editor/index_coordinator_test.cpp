// The background indexer over a scripted runner on a small project: what a sweep queues,
// in which order the jobs run, and what a failing runner or job leaves behind.
#include "store/editor/index_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "lib/json.h"
#include "support/fake_command_runner.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::Backend;
using test::FakeCommandRunner;
using test::runUntilDone;
using test::spinUntil;
using Queued = std::vector<std::pair<IndexPass, std::string>>;

constexpr IndexPass PROXY = IndexPass::Proxy;
constexpr IndexPass TRANSCRIPT = IndexPass::Transcript;

// Builds one catalogue entry whose filename is the part of the path after its last slash:
// "library/a.mkv" gives "a.mkv". For a path without a slash, rfind yields npos, adding 1 wraps to
// 0, and the whole path is used. The extra fields are merged last, so they win over the three set
// here.
Json row(const std::string& id, const std::string& path, Json extra = Json::object()) {
    Json r{{"id", id}, {"filename", path.substr(path.rfind('/') + 1)}, {"path", path}};
    r.update(extra);
    return r;
}

// One track of `kind` holding `clips`.
TimelinePtr timelineOf(const std::string& kind, Json clips) {
    return test::doc(Json::array({test::track("t1", kind, std::move(clips))}));
}

// The clip's kind is given apart from the track's kind, so an image can sit on a video track. The
// reference may be a catalogue id or a path within the project; the tests use both.
Json mediaClip(const std::string& id, const std::string& kind, const std::string& ref) {
    return test::clip(id, 0, 30, Json{{"kind", kind}, {"media_ref", ref}});
}

class IndexCoordinatorTest : public test::FsFixture {
protected:
    // The base fixture has to be set up first, because the seeding and root() rest on it. The file
    // system is kept in a member as well as handed to the store, so a test can ask afterwards
    // which files were read.
    void SetUp() override {
        FsFixture::SetUp();
        seedDir("internals");
        fs = makeFs();
        store = ProjectStoreAccess::create(root(), fs);
    }

    // Replaces the whole catalogue file. A test may call it again between two sweeps, and the next
    // sweep has to notice the change by itself, since nothing here tells the store or the
    // coordinator.
    void catalogue(Json rows) {
        seed("internals/library.json",
             toJsonText(
                 Json{{"version", 1}, {"clips", std::move(rows)}, {"folders", Json::array()}}));
    }

    // Each call gives a coordinator with empty queues and no memory of earlier failures, over the
    // store the fixture shares. Its callbacks capture the fixture, so it must not outlive the
    // test; the tests hold it in a local variable.
    std::unique_ptr<IndexCoordinator> coordinator() {
        return std::make_unique<IndexCoordinator>(
            store,
            [this]() -> std::shared_ptr<CommandRunner> {
                // Counted before the throw, so a test can wait for a request that was refused.
                ++runnerRequests;
                if (!runnerAvailable) throw std::runtime_error("no outside programs here");
                // The runner is a member of the fixture, so the shared pointer gets a deleter that
                // does nothing. The default one would delete an object that was not allocated with
                // new.
                return std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});
            },
            [this] { ++proxyReady; }, [this](bool on) { overlay.push_back(on); });
    }

    // ffmpeg writes its output file (its last argument) and succeeds.
    void ffmpegWrites() {
        FakeCommandRunner::Answer answer;
        answer.respond = [this](const FakeCommandRunner::Call& call) {
            // Turns the absolute output argument into the relative path that seed() takes, by
            // cutting "file:", the root and one slash. With the root "/p",
            // "file:/p/internals/x.jpg" loses 5 + 2 + 1 characters and leaves "internals/x.jpg".
            seed(call.args.back().substr(std::string("file:").size() + root().size() + 1), "out");
            return CommandResult{0, {}, {}};
        };
        runner.on("ffmpeg", std::move(answer));
    }

    // Each call as "<program> <the file it reads>", the file relative to the project.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        const std::string prefix = "file:" + root() + "/";
        for (const auto& call : runner.calls()) {
            std::string line = call.program;
            for (const std::string& arg : call.args)
                if (arg.starts_with(prefix) && arg.find("/internals/") == std::string::npos)
                    line += " " + arg.substr(prefix.size());
            out.push_back(line);
        }
        return out;
    }

    // Runs the event loop until `count` programs ran, then a little longer for any
    // unexpected one.
    void waitForCalls(std::size_t count) {
        // A timeout is recorded as a failure, but the test goes on, so the comparison that follows
        // still shows which programs did run. With a count of 0 this returns at once.
        EXPECT_TRUE(spinUntil([&] { return runner.calls().size() >= count; }));
        // The condition is never true, so this runs the loop for the full 50 ms. A program started
        // too often then shows up in the exact comparisons made afterwards.
        spinUntil([] { return false; }, 50ms);
    }

    std::shared_ptr<test::FaultyFs> fs;
    ProjectStorePtr store;
    FakeCommandRunner runner;
    // Read at each request for a runner, so a test can change it while a coordinator is alive.
    bool runnerAvailable = true;
    int runnerRequests = 0;
    int proxyReady = 0;
    // Every change of the overlay in order, so a test sees both that it went on and that it went
    // off again.
    std::vector<bool> overlay;
};

TEST_P(IndexCoordinatorTest, QueuesEachSourceForThePassesItsKindNeedsOnce) {
    struct Case {
        const char* name;
        Json rows;
        TimelinePtr timeline;
        Queued queued;
    };
    // The clip's kind and the file's extension decide together: the PNG needs nothing, while the
    // HEIC needs a proxy, even with its extension in capitals. Proxies are expected for sources
    // that a clip uses, but a transcript also for a catalogue video on no clip. An unknown
    // reference is taken as a path, and the text clip is passed over although its reference names
    // a video.
    const Case cases[] = {
        {"a library id of an MKV",
         Json::array({row("media_a", "library/a.mkv")}),
         timelineOf("video", Json::array({mediaClip("c1", "video", "media_a")})),
         {{PROXY, "library/a.mkv"}, {TRANSCRIPT, "library/a.mkv"}}},
        {"an audio clip",
         Json::array({row("media_b", "library/b.wav")}),
         timelineOf("audio", Json::array({mediaClip("c1", "audio", "media_b")})),
         {{TRANSCRIPT, "library/b.wav"}}},
        {"a PNG",
         Json::array({row("media_c", "library/c.png")}),
         timelineOf("video", Json::array({mediaClip("c1", "image", "media_c")})),
         {}},
        {"a HEIC",
         Json::array({row("media_d", "library/d.HEIC")}),
         timelineOf("video", Json::array({mediaClip("c1", "image", "media_d")})),
         {{PROXY, "library/d.HEIC"}}},
        {"a catalogue video on no clip",
         Json::array({row("media_e", "library/e.mp4")}),
         timelineOf("video", Json::array()),
         {{TRANSCRIPT, "library/e.mp4"}}},
        {"a reference the catalogue does not know",
         Json::array(),
         timelineOf("video", Json::array({mediaClip("c1", "video", "footage/f.mov")})),
         {{PROXY, "footage/f.mov"}, {TRANSCRIPT, "footage/f.mov"}}},
        {"a text clip",
         Json::array(),
         timelineOf("text", Json::array({mediaClip("c1", "text", "library/g.mp4")})),
         {}},
        {"a clip without media_ref",
         Json::array(),
         timelineOf("video", Json::array({test::clip("c1", 0, 30, Json{{"kind", "video"}})})),
         {}},
        {"a placeholder being generated",
         Json::array({row("media_h", "library/h.mp4", Json{{"status", "generating"}})}),
         timelineOf("video", Json::array({mediaClip("c1", "video", "media_h")})),
         {}},
    };
    // A runner that cannot be had leaves the entries in the queue. With a working one, jobs could
    // take them out before queued() is compared.
    runnerAvailable = false;  // only the queueing is looked at
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalogue(c.rows);
        const auto index = coordinator();
        runUntilDone(index->sweep(c.timeline));
        EXPECT_EQ(index->queued(), c.queued);
        // The same timeline object and the same catalogue come a second time. The list is compared
        // whole, so one repeated entry would make it too long.
        runUntilDone(index->sweep(c.timeline));
        EXPECT_EQ(index->queued(), c.queued) << "a second sweep queued again";
    }
}

TEST_P(IndexCoordinatorTest, APlaceholderIsQueuedOnceItsFileLanded) {
    runnerAvailable = false;
    // This timeline object serves both sweeps, so the catalogue is all that differs between them.
    // A sweep that skipped its work because the timeline is unchanged would miss the file.
    const TimelinePtr timeline =
        timelineOf("video", Json::array({mediaClip("c1", "video", "media_h")}));
    catalogue(Json::array({row("media_h", "library/h.mp4", Json{{"status", "generating"}})}));
    const auto index = coordinator();
    runUntilDone(index->sweep(timeline));
    EXPECT_TRUE(index->queued().empty());

    seed("library/h.mp4", "media");
    // The new row no longer has the generating status, and its size matches the five bytes seeded
    // above.
    catalogue(Json::array({row("media_h", "library/h.mp4", Json{{"size_bytes", 5}})}));
    runUntilDone(index->sweep(timeline));
    EXPECT_EQ(index->queued(), (Queued{{PROXY, "library/h.mp4"}, {TRANSCRIPT, "library/h.mp4"}}));
}

TEST_P(IndexCoordinatorTest, AnEditedTrackIsSweptAgainUnderAnUnchangedCatalogue) {
    runnerAvailable = false;
    catalogue(Json::array({row("media_a", "library/a.mkv")}));
    const TimelinePtr before =
        timelineOf("video", Json::array({mediaClip("c1", "video", "media_a")}));
    const auto index = coordinator();
    runUntilDone(index->sweep(before));
    // A clip dropped on the same lane: a new track beside the catalogue the last sweep read.
    const TimelinePtr after = before->withTrack(
        0, before->tracks()[0]->withClips({before->tracks()[0]->clips()[0],
                                           Clip::make(mediaClip("c2", "video", "library/b.mov"))}));
    runUntilDone(index->sweep(after));
    // The entries of the first sweep stay single, and those of the new clip are added behind them.
    // The list shows the order of queueing, in which a transcript may stand before a later proxy;
    // the order of running is another matter.
    EXPECT_EQ(index->queued(), (Queued{{PROXY, "library/a.mkv"},
                                       {TRANSCRIPT, "library/a.mkv"},
                                       {PROXY, "library/b.mov"},
                                       {TRANSCRIPT, "library/b.mov"}}));
}

TEST_P(IndexCoordinatorTest, SweepsReadAnUnchangedCatalogueOnce) {
    runnerAvailable = false;
    catalogue(Json::array({row("media_a", "library/a.mkv")}));
    const TimelinePtr timeline =
        timelineOf("video", Json::array({mediaClip("c1", "video", "media_a")}));
    const auto index = coordinator();
    for (int i = 0; i < 3; ++i) runUntilDone(index->sweep(timeline));
    // The log holds every text file read, so the count below is narrowed to the catalogue. Where a
    // file's identity is not known, three sweeps mean three reads.
    const auto reads = fs->pathsOf("readTextFile");
    // Where the file system tells a file's identity, only a changed catalogue is parsed again.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), path("internals/library.json")),
              local() ? 1 : 3);
}

TEST_P(IndexCoordinatorTest, ProxiesGoFirstAndAFailedJobIsNeverRetried) {
    for (const char* file : {"library/a.wav", "library/b.wav", "library/v.mov"})
        seed(file, "media");
    // Both sounds are on no clip, so the sweep queues one transcript for each and no proxy.
    catalogue(Json::array({row("media_a", "library/a.wav"), row("media_b", "library/b.wav")}));
    const auto index = coordinator();
    // The first transcript job is running when the import of a video queues its proxy.
    FakeCommandRunner::Answer whisper;
    whisper.respond = [&](const FakeCommandRunner::Call&) {
        // The call is already in the runner's list when its answer is computed, so a size of 1
        // means the first transcript is running. Without the condition, each later whisper-cli
        // call would ask for the video again.
        if (runner.callsTo("whisper-cli").size() == 1) index->indexSource("library/v.mov");
        return CommandResult{1, {}, "whisper-cli: not installed"};
    };
    runner.on("whisper-cli", std::move(whisper));
    runner.on("ffmpeg", FakeCommandRunner::fail(1, "cannot decode"));

    runUntilDone(index->sweep(timelineOf("audio", Json::array())));
    waitForCalls(5);
    // The video's poster and probe come between the two queued transcripts; its own
    // transcript comes last.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"whisper-cli", "ffmpeg library/v.mov",
                                        "ffprobe library/v.mov", "whisper-cli", "whisper-cli"}));
    // The video got no proxy, so nothing is announced, and the overlay stays untouched because no
    // transcode began.
    EXPECT_EQ(proxyReady, 0);
    EXPECT_TRUE(overlay.empty());

    // Every job failed; none runs again during this open.
    index->indexSource("library/v.mov");
    // Both ways into the queue are tried again, the direct request and the sweep. Five calls have
    // been made already, so the wait below comes down to its extra 50 ms, in which a retry would
    // show as a sixth call.
    runUntilDone(index->sweep(timelineOf("audio", Json::array())));
    waitForCalls(5);
    EXPECT_EQ(runner.calls().size(), 5u);
}

TEST_P(IndexCoordinatorTest, AMissingRunnerLeavesTheQueuesForLater) {
    // An exception that escapes a background task would reach this hook and fail the test, so the
    // coordinator has to deal with the missing runner quietly.
    const auto hook = unhandledExceptionSeam().overrideForScope(
        [](std::exception_ptr) { ADD_FAILURE() << "a failure was reported"; });
    seed("library/v.mkv", "media");
    runnerAvailable = false;
    const auto index = coordinator();
    index->indexSource("library/v.mkv");
    // Waits until a runner was really asked for. Otherwise the checks below could pass simply
    // because the coordinator had not started yet.
    EXPECT_TRUE(spinUntil([&] { return runnerRequests >= 1; }));
    waitForCalls(0);
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(proxyReady, 0);
    EXPECT_TRUE(overlay.empty());

    // Once programs can run, the next queueing drains what was left too.
    runnerAvailable = true;
    seed("library/w.webm", "media");
    index->indexSource("library/w.webm");
    waitForCalls(6);  // poster and probe of each, transcript of each
    const std::vector<std::string> made = calls();
    // One ffmpeg run for each file is its poster. A second would mean that the source was
    // processed twice, and none that the entry left from before was lost.
    EXPECT_EQ(std::count(made.begin(), made.end(), "ffmpeg library/v.mkv"), 1);
    EXPECT_EQ(std::count(made.begin(), made.end(), "ffmpeg library/w.webm"), 1);
}

TEST_P(IndexCoordinatorTest, ReportsAProxyOnlyWhenThePipelineMadeOne) {
    seed("library/x.mkv", "media");
    seed("library/y.mov", "media");
    ffmpegWrites();
    // x is not decodable by the preview, so it is transcoded; y's ffmpeg runs fail.
    runner.on("ffprobe",
              FakeCommandRunner::succeed(Json{
                  {"format", {{"format_name", "matroska,webm"}}},
                  {"streams", Json::array({{{"codec_type", "video"}, {"codec_name", "mpeg4"}}})}}
                                             .dump()));
    // Matches calls that have y's path among their arguments, so the failures below apply to y
    // while x keeps the general answers.
    const auto y = FakeCommandRunner::argsContain({"file:" + root() + "/library/y.mov"});
    runner.on("ffmpeg", y, FakeCommandRunner::fail(1, "broken file"));
    runner.on("ffprobe", y, FakeCommandRunner::fail(1, "broken file"));
    const auto index = coordinator();
    index->indexSource("library/x.mkv");
    waitForCalls(4);  // poster, probe, proxy, transcript
    EXPECT_EQ(proxyReady, 1);
    // One transcode gives one pair: the overlay goes on when it starts and off when it ends.
    EXPECT_EQ(overlay, (std::vector<bool>{true, false}));

    index->indexSource("library/y.mov");
    // Four calls from x and three from y. Without a successful probe there is no transcode, so the
    // count and the overlay stay as x left them, yet y's transcript still runs.
    waitForCalls(7);  // poster, probe, transcript
    EXPECT_EQ(proxyReady, 1);
    EXPECT_EQ(overlay, (std::vector<bool>{true, false}));
}

// Each test runs once for each of the two file systems. The catalogue test reads local() to know
// how many reads to expect.
INSTANTIATE_TEST_SUITE_P(Fs, IndexCoordinatorTest,
                         ::testing::Values(Backend::Memory, Backend::Local), test::backendName);

}  // namespace
}  // namespace reelmint
