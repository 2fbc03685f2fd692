// Conformed windows: the ffmpeg call, the cache file made once and only on success, the
// queue shared by every caller, and the installed ffmpeg on awkward names.
#include "preview/audio/conform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_command_runner.h"
#include "preview/audio/pcm_decode.h"
#include "preview/audio/preview_audio.h"
#include "support/fake_command_runner.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "tests/preview/audio/audio_fixtures.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandRunner;
using test::runUntilDone;
using test::spinUntil;

// Runs conformWindow, and the engine that uses it, mostly against a FakeCommandRunner, so
// arguments, call counts and cache contents are checked without starting a process. Each test
// makes its own TempProject, puts the store and a runner into ConformDeps, then drives the
// coroutine with runUntilDone or spinUntil. The fake writes a WAV to the path in its last
// argument, which the code under test must turn into a cache file or clear away. The last test
// runs the installed ffmpeg on fixtures held by this function's static, which is built on first
// use and shared from then on.
const test::MediaFixtures& conformFixtures() {
    static const test::MediaFixtures made(QDir::tempPath().toStdString() +
                                          "/reelmint-audio-fixtures");
    return made;
}

// ffmpeg answered by writing `seconds` of silence where it was told to write.
FakeCommandRunner::Answer writesWav(double seconds, int code = 0) {
    FakeCommandRunner::Answer answer;
    answer.respond = [seconds, code](const FakeCommandRunner::Call& call) {
        // The last argument is the output, and substr(5) drops its "file:" prefix:
        // "file:/tmp/x.wav" becomes "/tmp/x.wav". The file is written whatever the exit code, so a
        // failing answer still leaves a partial file to clean up.
        test::writeWav(call.args.back().substr(5), test::constantSamples(seconds, 0.25, 48000, 2),
                       48000, 2);
        return CommandResult{code, {}, code == 0 ? "" : "killed"};
    };
    return answer;
}

// Lists plain, non-hidden files only. A folder that does not exist gives an empty list, so a test
// can call this before anything has been cached.
QStringList cacheFiles(const test::TempProject& project) {
    return QDir(QString::fromStdString(project.at("internals/cache/preview")))
        .entryList(QDir::Files);
}

TEST(PreviewAudioConform, ExtractsTheWindowOnceThroughATemporaryFile) {
    test::TempProject project;
    test::writeWav(project.at("library/a.wav"), test::constantSamples(1, 0.5, 48000, 2), 48000, 2);
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->on("ffmpeg", writesWav(1.5));
    const ConformDeps deps{project.store, runner};

    // The start of -1 must be clamped to 0. That shows in the expected name, built from 0 and 1.5,
    // and in the arguments "-ss 0.000" and "-t 1.500".
    const std::optional<std::string> made =
        runUntilDone(conformWindow(deps, "library/a.wav", -1, 1.5), 30s);
    const std::string source = project.at("library/a.wav");
    const std::string expected = project.at("internals/cache/" + conformedName(source, 0, 1.5));
    ASSERT_EQ(made, expected);
    ASSERT_EQ(runner->calls().size(), 1u);
    const std::vector<std::string>& args = runner->calls()[0].args;
    // With -ss and -t ahead of -i, ffmpeg seeks in the input and reads only the window. The
    // "file:" prefix makes it take the source as a path, not as an option or a protocol.
    const std::vector<std::string> head{
        "-y",    "-hide_banner", "-loglevel",      "error", "-ss", "0.000", "-t",
        "1.500", "-i",           "file:" + source, "-vn",   "-ac", "2",     "-ar",
        "48000", "-c:a",         "pcm_s16le",      "-f",    "wav"};
    // The output is left out of this comparison because the temporary name is not predictable
    // here; the next check covers it.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), head);
    EXPECT_NE(args.back(), "file:" + expected);  // written beside it, then renamed
    EXPECT_EQ(cacheFiles(project).size(), 1);

    // Made once; an empty window or a source that does not resolve asks for nothing.
    EXPECT_EQ(runUntilDone(conformWindow(deps, "library/a.wav", 0, 1.5), 30s), expected);
    // Start and end are equal, so the window has no length and the answer is nullopt.
    EXPECT_EQ(runUntilDone(conformWindow(deps, "library/a.wav", 2, 2), 30s), std::nullopt);
    EXPECT_EQ(runUntilDone(conformWindow(deps, "library/none.wav", 0, 1), 30s), std::nullopt);
    // Still the one run from the first request: the repeat was served from the cache and the other
    // two stopped before ffmpeg.
    EXPECT_EQ(runner->calls().size(), 1u);
}

TEST(PreviewAudioConform, AKilledOrFailedRunLeavesNoWav) {
    test::TempProject project;
    test::writeWav(project.at("library/a.wav"), test::constantSamples(1, 0.5, 48000, 2), 48000, 2);
    auto runner = std::make_shared<FakeCommandRunner>();
    // Half a file written, then the process is killed.
    runner->once("ffmpeg", writesWav(0.5, -1));
    // The second answer is for the second request below. Between them the two cover a run that
    // leaves part of a file and one that reports an error.
    runner->once("ffmpeg", FakeCommandRunner::fail(1, "Output file does not contain any stream"));
    const ConformDeps deps{project.store, runner};
    EXPECT_EQ(runUntilDone(conformWindow(deps, "library/a.wav", 0, 1), 30s), std::nullopt);
    EXPECT_TRUE(cacheFiles(project).isEmpty()) << cacheFiles(project).join(",").toStdString();
    EXPECT_EQ(runUntilDone(conformWindow(deps, "library/a.wav", 0, 1), 30s), std::nullopt);
    EXPECT_TRUE(cacheFiles(project).isEmpty());
}

// Starts more callers than there are slots, with runs that never end by themselves. If
// conformSlots() were 2, there would be 8 callers, 2 running and 6 waiting.
TEST(PreviewAudioConform, OneQueueBoundsTheRunsOfEveryCaller) {
    test::TempProject project;
    test::writeWav(project.at("library/a.wav"), test::constantSamples(1, 0.5, 48000, 2), 48000, 2);
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->on("ffmpeg", FakeCommandRunner::hang());
    AbortController stop;
    auto ended = std::make_shared<int>(0);
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 3 * conformSlots() + 2; ++i) {
        // The lambda captures nothing because it is a coroutine: its parameters are copied into
        // the coroutine frame, while captures would live in the lambda object, which is gone at
        // the end of each loop pass.
        const auto one = [](ConformDeps deps, double at, AbortSignalPtr signal,
                            std::shared_ptr<int> count) -> QCoro::Task<void> {
            co_await conformWindow(std::move(deps), "library/a.wav", at, at + 0.5, signal);
            ++*count;
        };
        // Starts are 10 ms apart, so every caller asks for a different window and none can be
        // answered by another's file.
        tasks.push_back(one({project.store, runner}, i * 0.01, stop.signal(), ended));
    }
    ASSERT_TRUE(spinUntil([&] { return runner->running() == conformSlots(); }));
    // The condition is never true, so this just keeps the event loop turning for 100 ms, time for
    // a run over the limit to show itself.
    spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(runner->maxRunning(), conformSlots());
    stop.abort();
    // Waiting callers must return too, not only those whose ffmpeg was running.
    ASSERT_TRUE(spinUntil([&] { return *ended == static_cast<int>(tasks.size()); }));
    // The total equals the slots, so the abort did not let queued callers start ffmpeg as places
    // came free.
    EXPECT_EQ(runner->calls().size(), static_cast<std::size_t>(conformSlots()));
    EXPECT_TRUE(cacheFiles(project).isEmpty());
}

TEST(PreviewAudioConform, TheEngineDecodesEachWindowOnce) {
    test::TempProject project;
    test::writeWav(project.at("library/a.wav"), test::constantSamples(2, 0.5, 48000, 2), 48000, 2);
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->on("ffmpeg", writesWav(1));
    // This setting outlives the engine, so the test puts it back to nullptr at its end.
    setPreviewAudioRunner([runner]() { return runner; });
    PreviewAudio engine([]() { return nullptr; });
    engine.setStore(project.store);
    engine.setProject("p");
    const Json a = test::clip("a", 0, 30, {{"kind", "audio"}, {"media_ref", "library/a.wav"}});
    Json b = test::clip("b", 30, 60, {{"kind", "audio"}, {"media_ref", "library/a.wav"}});
    Json c = b;
    c["id"] = "c";
    // Moves c's source window on by 30 frames, to [1, 2), while it keeps b's place on the
    // timeline. Only the source window makes it a second decode.
    c["source_in"] = 30;
    engine.load(test::doc(Json::array({test::track("t", "audio", Json::array({a, b, c}))})));
    EXPECT_EQ(engine.pendingDecodes(), 2u);  // a and b share [0, 1)
    EXPECT_TRUE(spinUntil([&] { return engine.pendingDecodes() == 0; }));
    EXPECT_EQ(runner->calls().size(), 2u);
    setPreviewAudioRunner(nullptr);
}

TEST(PreviewAudioConform, TheInstalledFfmpegCutsAwkwardNamesAndFindsNoAudio) {
    test::TempProject project;
    const std::string tone = conformFixtures().make(
        "tone.m4a",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac"});
    const std::string picture = conformFixtures().make(
        "silent.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "mpeg4"});
    const ConformDeps deps{project.store, std::make_shared<ProcessCommandRunner>()};
    // A space, a leading dash that could pass for an option, and a prefix that could pass for a
    // protocol. The copies are all AAC from the same tone, whatever their extension.
    for (const std::string name : {"a b.m4a", "-x.wav", "http:x.wav"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(tone),
                                QString::fromStdString(project.at("library/" + name))));
        const std::optional<std::string> made =
            runUntilDone(conformWindow(deps, "library/" + name, 1, 2.5), 60s);
        ASSERT_TRUE(made);
        const PcmPtr pcm = decodePcmFile(*made);
        ASSERT_TRUE(pcm);
        // 1.5 s at 48000 Hz is 72000 frames, with 48 frames, or 1 ms, allowed either way.
        EXPECT_NEAR(static_cast<double>(pcm->frames()), 1.5 * 48000, 48);
    }
    ASSERT_TRUE(QFile::copy(QString::fromStdString(picture),
                            QString::fromStdString(project.at("library/p.mp4"))));
    // The windows cut above are already in the cache, so the check compares counts instead of
    // expecting an empty folder.
    const auto before = cacheFiles(project).size();
    EXPECT_EQ(runUntilDone(conformWindow(deps, "library/p.mp4", 0, 1), 60s), std::nullopt);
    EXPECT_EQ(cacheFiles(project).size(), before);
}

}  // namespace
}  // namespace reelmint
