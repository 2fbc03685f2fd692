/*
 * Checks how stderr text is shortened and what a command run reports when it succeeds, fails, is
 * cancelled or cannot start. Runs go through FakeCommandRunner: a test scripts answers with on or
 * once, starts a run, and drives the event loop until the result arrives. Failures come back as a
 * CommandResult with code -1 and a reason in stderr, not as exceptions. The runner also records
 * its calls, which the tests read afterwards to see what was really started.
 */
#include "platform/command_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/fake_command_runner.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::FakeCommandRunner;
using test::runUntilDone;
using test::spinUntil;

// A run awaited in the background while the test drives the event loop.
using Pending = test::Pending<CommandResult>;
using test::collect;

// Cycling through the alphabet makes a cut at a wrong offset visible: position 900 holds q and 901
// holds r, where a run of one letter would look the same after a shift.
std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// Head and tail share max about 60 to 40, and the marker comes on top of it. For 2000 units and
// max 1500 that is 900 + 600, so 500 are elided and the tail starts at 1400. Counts are in UTF-16
// units: 200 emoji are 400 units, and keeping 48 + 32 of them leaves 120 emoji, reported as 240.
TEST(StderrExcerpt, KeepsShortTextAndCutsLongTextAroundAnElidedCount) {
    const std::string text2000 = letters(2000);
    const std::string text400 = letters(400);
    const std::string emoji = "\U0001F600";  // two UTF-16 code units
    struct Case {
        const char* name;
        std::optional<std::string> input;
        std::size_t max;
        std::string expected;
    };
    const Case cases[] = {
        {"short text is only trimmed", "  \n" + letters(1000) + "\t\n", 1500, letters(1000)},
        {"exactly max stays whole", letters(160), 160, letters(160)},
        {"default head 900 and tail 600", text2000, 1500,
         text2000.substr(0, 900) + "\n…[500 chars elided]…\n" + text2000.substr(1400)},
        {"max 160 keeps 96 and 64", text400, 160,
         text400.substr(0, 96) + "\n…[240 chars elided]…\n" + text400.substr(336)},
        // 161: the head of 97 units would split a pair, so it keeps 48 characters (96 units).
        {"never splits a character", repeat(emoji, 200), 161,
         repeat(emoji, 48) + "\n…[240 chars elided]…\n" + repeat(emoji, 32)},
        {"absent", std::nullopt, 1500, ""},
        {"only white space", " \n\t ", 1500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into the string held by cases, which outlives the call. Absent input
        // stays distinct from an empty string.
        const std::optional<std::string_view> input =
            c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
        EXPECT_EQ(stderrExcerpt(input, c.max), c.expected);
    }
    EXPECT_EQ(stderrExcerpt("  ffmpeg: no such file  "), "ffmpeg: no such file");
}

TEST(CommandRunner, AnAlreadyAbortedSignalStartsNothing) {
    FakeCommandRunner runner;
    // This answer would give code 0 and "never" if the run got through, so the checks below can
    // tell a refused start from a scripted one.
    runner.on("ffmpeg", FakeCommandRunner::succeed("never"));
    const CommandResult result =
        runUntilDone(runner.run("ffmpeg", {"-i", "/a.mp4"}, AbortSignal::abortedWith("stop")));
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.stdout, "");
    EXPECT_EQ(result.stderr, "cancelled");
    EXPECT_FALSE(result.neverStarted);  // stopped, which is not the same as unable to run
    EXPECT_TRUE(runner.calls().empty());
}

TEST(CommandRunner, NeverThrowsAndIgnoresAThrowingStdoutCallback) {
    FakeCommandRunner runner;
    FakeCommandRunner::Answer broken;
    // The return type has to be spelled out: a body that only throws would otherwise be deduced as
    // void.
    broken.respond = [](const FakeCommandRunner::Call&) -> CommandResult {
        throw std::runtime_error("disk full");
    };
    runner.on("ffprobe", broken);
    FakeCommandRunner::Answer progress = FakeCommandRunner::succeed("tail");
    progress.stdoutChunks = {"frame=1\n", "progress=end\n"};
    runner.on("ffmpeg", progress);

    const CommandResult failed = runUntilDone(runner.run("ffprobe", {"-v", "error"}));
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(failed.stdout, "");
    EXPECT_EQ(failed.stderr, "command failed to run (ffprobe): disk full");
    // An exception while answering counts as unable to run, unlike the cancelled case above, where
    // neverStarted stays false.
    EXPECT_TRUE(failed.neverStarted);

    int chunks = 0;
    const CommandResult done =
        runUntilDone(runner.run("ffmpeg", {}, nullptr, std::nullopt, [&](const std::string&) {
            ++chunks;
            throw std::runtime_error("display gone");
        }));
    // The count goes up before the throw, so 2 shows that the first exception did not stop
    // delivery of the second chunk.
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(done.code, 0);
    // Streamed chunks are part of the final stdout and come before the answer's own text.
    EXPECT_EQ(done.stdout, "frame=1\nprogress=end\ntail");
    EXPECT_FALSE(done.neverStarted);
}

TEST(FakeCommandRunner, AnswersFromTheNewestMatchingRuleAndRecordsCalls) {
    FakeCommandRunner runner;
    runner.on("ffprobe", FakeCommandRunner::succeed("any"));
    runner.on("ffprobe", FakeCommandRunner::argsContain({"-show_streams", "/b.mp4"}),
              FakeCommandRunner::succeed("b"));
    // Added last, so it wins over both rules above, but for one call only. After that the argument
    // rule answers for /b.mp4, and /c.mp4 falls through to the general rule.
    runner.once("ffprobe", FakeCommandRunner::fail(1, "first try fails"));

    struct Case {
        std::vector<std::string> args;
        std::optional<int> code;
        std::string out;
    };
    const Case cases[] = {
        {{"-show_streams", "/b.mp4"}, 1, ""},  // the once rule, used up here
        {{"-show_streams", "/b.mp4"}, 0, "b"},
        {{"-show_streams", "/c.mp4"}, 0, "any"},
    };
    for (const Case& c : cases) {
        const CommandResult r = runUntilDone(runner.run("ffprobe", c.args, nullptr, "/work"));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.stdout, c.out);
    }
    const CommandResult unscripted = runUntilDone(runner.run("yt-dlp", {"--", "link"}));
    EXPECT_EQ(unscripted.code, -1);
    EXPECT_EQ(unscripted.stderr, "no scripted answer for: yt-dlp -- link");

    // Three ffprobe calls and the unscripted one: a call without an answer is recorded as well.
    ASSERT_EQ(runner.calls().size(), 4u);
    EXPECT_EQ(runner.callsTo("ffprobe").size(), 3u);
    EXPECT_EQ(runner.calls()[0].cwd, "/work");
    EXPECT_FALSE(runner.calls()[0].withSignal);
}

TEST(FakeCommandRunner, AHangingAnswerStreamsThenEndsOnlyWhenAborted) {
    FakeCommandRunner runner;
    runner.on("ffmpeg", FakeCommandRunner::hang({"progress=continue\n"}));
    AbortController stop;
    std::string seen;
    auto pending = std::make_shared<Pending>();
    // The callback writes to seen by reference, so seen has to outlive this run.
    auto first = collect(runner.run("ffmpeg", {"-y"}, stop.signal(), std::nullopt,
                                    [&](const std::string& chunk) { seen += chunk; }),
                         pending);
    auto other = std::make_shared<Pending>();
    AbortController otherStop;
    auto second = collect(runner.run("ffmpeg", {"-n"}, otherStop.signal()), other);

    // Waiting for the first chunk makes sure the run is under way; otherwise the missing result
    // below would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
    EXPECT_FALSE(pending->result);
    EXPECT_EQ(runner.running(), 2);

    stop.abort();
    // The result arrives through the event loop after the abort, and it must exist before it is
    // dereferenced. Output streamed before the abort is kept in stdout.
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }));
    EXPECT_EQ(pending->result->code, -1);
    EXPECT_EQ(pending->result->stdout, "progress=continue\n");
    EXPECT_EQ(pending->result->stderr, "cancelled");
    EXPECT_TRUE(runner.calls()[0].cancelled);
    EXPECT_FALSE(other->result);  // the other call is its own

    otherStop.abort();
    ASSERT_TRUE(spinUntil([&] { return other->result.has_value(); }));
    EXPECT_EQ(runner.running(), 0);
    // The peak stays at 2 although nothing runs any more.
    EXPECT_EQ(runner.maxRunning(), 2);
}

}  // namespace
}  // namespace reelmint
