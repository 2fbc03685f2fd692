/*
 * Runs /bin/sh scripts through ProcessCommandRunner and checks the exit code, both output streams,
 * the neverStarted flag and what an abort does. Scripts go through sh(), which hands them to one
 * shared runner. A test either blocks in runUntilDone until the result is there, or passes the
 * task to collect with a Pending and turns the event loop with spinUntil, so that it can act while
 * the program still runs. The tests that stop a program also wait until no QProcess is left below
 * the application object. The last test checks killProcessGroup by itself.
 */
#include "platform/process_command_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "lib/text.h"
#include "platform/process_group.h"
#include "support/process_state.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

// Lets the tests run /bin/sh; the application itself only ever runs the sidecars.
ProcessCommandRunner& shellRunner() {
    // The lookup hands the name back unchanged, so a relative name such as "true" gets as far as
    // the refusal that StartFailuresComeBackAsReadableResults expects.
    static ProcessCommandRunner runner([](std::string_view program) {
        return ProgramLocation{std::string(program), {}};
    });
    return runner;
}

QCoro::Task<CommandResult> sh(std::string script, std::vector<std::string> extra = {},
                              AbortSignalPtr signal = nullptr,
                              std::optional<std::string> cwd = std::nullopt,
                              StdoutCallback onStdout = nullptr) {
    // After -c and the script, the shell takes the next argument as $0. The "sh" fills that place,
    // so extra[0] is $1 in the script; without it the first extra argument would be lost to $0.
    std::vector<std::string> args = {"-c", std::move(script), "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    return shellRunner().run("/bin/sh", std::move(args), std::move(signal), std::move(cwd),
                             std::move(onStdout));
}

// A run awaited in the background while the test drives the event loop.
using Pending = test::Pending<CommandResult>;
using test::collect;

using test::isAlive;

// Every started program's QProcess belongs to the application until it has ended.
bool noProcessesLeft() {
    // findChildren searches the whole tree below the application object, so a QProcess parented to
    // a helper object counts as well.
    return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty();
}

TEST(ProcessCommandRunner, ReportsExitCodeAndBothStreams) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::string out;
        std::string err;
    };
    // The shell's printf turns \377 and \376 into the bytes 0xFF and 0xFE, which cannot occur in
    // UTF-8, so each comes back as one U+FFFD. The last script kills its own shell after the echo:
    // the code is -1, yet the text already written is kept. A run that could not start also
    // reports -1, so neverStarted is what tells the two apart.
    const Case cases[] = {
        {"echo out; echo err >&2", 0, "out\n", "err\n"},
        {"printf partial; exit 3", 3, "partial", ""},
        {"printf 'bad \\377 byte'; printf '\\376' >&2", 0, "bad \uFFFD byte", "\uFFFD"},
        {"echo before; kill -KILL $$", -1, "before\n", ""},  // died by a signal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const CommandResult r = runUntilDone(sh(c.script));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.stdout, c.out);
        EXPECT_EQ(r.stderr, c.err);
        EXPECT_FALSE(r.neverStarted);  // it ran, whatever became of it
    }
}

TEST(ProcessCommandRunner, PassesArgumentsAsTheyAreWithoutAShell) {
    // "for a" without a list walks over $1, $2 and so on, and the brackets show where each
    // argument ends: "two words" must stay one item and the empty string must appear as []. A
    // second round of shell parsing would expand $HOME and * and split at the semicolon.
    const CommandResult r =
        runUntilDone(sh(R"(for a; do printf '[%s]' "$a"; done)",
                        {"two words", "$HOME", "; touch pwned", "\"q\" 'q'", "", "*"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.stdout, "[two words][$HOME][; touch pwned][\"q\" 'q'][][*]");
}

TEST(ProcessCommandRunner, ANulInAnArgumentOrTheWorkingFolderStartsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    struct Case {
        const char* label;
        // The explicit lengths keep the NUL in the strings: "a\0b" is 3 bytes, and "\0/no/such" is
        // 1 + 8 = 9. Built from a plain char pointer, they would end before the NUL.
        std::vector<std::string> args;
        std::optional<std::string> cwd;
        const char* reason;
    };
    // Cut at the NUL, either would run: the argument as "a", the program in `folder`.
    const Case cases[] = {
        {"argument", {std::string("a\0b", 3)}, folder, "an argument holds a NUL character"},
        {"working folder",
         {},
         folder + std::string("\0/no/such", 9),
         "the working folder holds a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The marker has a relative name, so it would appear in the working folder. In both cases
        // a run with the text cut at the NUL would leave it in `folder`, where the last check
        // looks.
        const CommandResult r = runUntilDone(sh("touch ran", c.args, nullptr, c.cwd));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.stdout, "");
        EXPECT_EQ(r.stderr, std::string("command failed to run (/bin/sh): ") + c.reason);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("ran")));
    }
}

TEST(ProcessCommandRunner, RunsInTheGivenFolderAndReadsNoInput) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // pwd -P prints the path with symbolic links resolved, so the expected text must be resolved
    // too; the temporary folder may itself lie behind a link.
    const std::string canonical = QDir(dir.path()).canonicalPath().toStdString();
    const CommandResult r = runUntilDone(sh("pwd -P; cat", {}, nullptr, dir.path().toStdString()));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.stdout, canonical + "\n");  // cat saw end-of-file at once
}

TEST(ProcessCommandRunner, StartFailuresComeBackAsReadableResults) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is created without any execute permission, so the system refuses to run it, even
    // for root.
    const QString plain = dir.filePath(QStringLiteral("not-executable"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char* name;
        std::string program;
        std::optional<std::string> cwd;
        std::string prefix;
    };
    // The first two prefixes stop after the colon because the reason that follows is the system's
    // wording. The relative program is refused with a fixed text, given here in full.
    const Case cases[] = {
        {"not executable", plain.toStdString(), std::nullopt,
         "command failed to run (" + plain.toStdString() + "): "},
        {"missing working folder", "/bin/true", dir.filePath("gone").toStdString(),
         "command failed to run (/bin/true): "},
        {"relative program", "true", std::nullopt,
         "command failed to run (true): not an absolute path: true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = runUntilDone(shellRunner().run(c.program, {}, nullptr, c.cwd));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.stdout, "");
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // "starts with" test.
        EXPECT_EQ(r.stderr.rfind(c.prefix, 0), 0u) << r.stderr;
        EXPECT_GT(r.stderr.size(), c.prefix.size() - 1);
        EXPECT_TRUE(r.neverStarted);
    }
}

TEST(ProcessCommandRunner, StreamsStdoutChunkByChunkDecodingEachOnItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string go = dir.filePath("go").toStdString();
    // The euro sign's three bytes are split across two writes; the second waits for the test.
    std::vector<std::string> chunks;
    auto pending = std::make_shared<Pending>();
    // The script looks for the file named in $1 every 10 ms and holds back its second write until
    // then. Without that gap both writes could arrive as one chunk.
    auto task = collect(
        sh(R"(printf 'a\342\202'; while [ ! -e "$1" ]; do sleep 0.01; done;)"
           R"( printf '\254b')",
           {go}, nullptr, std::nullopt, [&](const std::string& chunk) { chunks.push_back(chunk); }),
        pending);
    ASSERT_TRUE(spinUntil([&] { return !chunks.empty(); }));
    // The cut character shows as replacements in the chunks...
    EXPECT_EQ(chunks[0], toValidUtf8("a\xE2\x82"));
    // Opening the stream creates the file, which lets the script's loop end.
    std::ofstream(go).put('x');
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }));
    EXPECT_EQ(pending->result->code, 0);
    EXPECT_EQ(pending->result->stdout, "a€b");  // ...but whole in the result
    ASSERT_EQ(chunks.size(), 2u);
    // The literal is in two pieces because a hex escape takes every hex digit that follows:
    // "\xACb" would be read as one escape, not as the byte AC and a "b".
    EXPECT_EQ(chunks[1], toValidUtf8("\xAC"
                                     "b"));
}

TEST(ProcessCommandRunner, StopKillsTheProgramAndItsChildrenAndResolvesAtOnce) {
    AbortController stop;
    std::string seen;
    auto pending = std::make_shared<Pending>();
    // $$ is the shell, the runner's direct child, and $! is the sleep it put in the background, a
    // grandchild. The second sleep keeps the shell itself alive until the stop.
    auto task = collect(sh("sleep 60 & echo $$ $!; sleep 60", {}, stop.signal(), std::nullopt,
                           [&](const std::string& chunk) { seen += chunk; }),
                        pending);
    // A chunk may end in the middle of the line, so both numbers are read only once the newline
    // has come.
    ASSERT_TRUE(spinUntil([&] { return seen.find('\n') != std::string::npos; }));
    long child = 0;
    long grandchild = 0;
    std::istringstream(seen) >> child >> grandchild;
    ASSERT_GT(child, 1);
    ASSERT_GT(grandchild, 1);
    ASSERT_TRUE(isAlive(child));
    ASSERT_TRUE(isAlive(grandchild));

    stop.abort();
    // Both sleeps last 60 seconds, so a result within one second can only come from the stop.
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }, 1000ms));
    EXPECT_EQ(pending->result->code, -1);
    EXPECT_EQ(pending->result->stdout, seen);
    EXPECT_EQ(pending->result->stderr, "cancelled");
    EXPECT_FALSE(pending->result->neverStarted);
    // The result may be there before the system has ended both processes, so their end is waited
    // for separately.
    EXPECT_TRUE(spinUntil([&] { return !isAlive(child) && !isAlive(grandchild); }, 1000ms));
    EXPECT_TRUE(spinUntil(noProcessesLeft));  // reaped and released
}

TEST(ProcessCommandRunner, StopFromAnotherThreadAndConcurrentRunsStayApart) {
    AbortController stop;
    std::string seen;
    auto stopped = std::make_shared<Pending>();
    auto hanging = collect(sh("echo up; sleep 60", {}, stop.signal(), std::nullopt,
                              [&](const std::string& chunk) { seen += chunk; }),
                           stopped);
    std::vector<std::shared_ptr<Pending>> others;
    std::vector<QCoro::Task<void>> tasks;
    // These runs get no signal, so the abort must leave them alone, and each must return its own
    // number.
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_shared<Pending>());
        tasks.push_back(collect(sh("echo \"$1\"", {std::to_string(i)}), others.back()));
    }
    ASSERT_TRUE(spinUntil([&] { return seen == "up\n"; }));
    // join() blocks this thread, and its event loop with it, until abort() has returned. An
    // abort() that waited for this loop would hang here.
    std::thread([&stop] { stop.abort(); }).join();
    ASSERT_TRUE(spinUntil([&] { return stopped->result.has_value(); }, 1000ms));
    EXPECT_EQ(stopped->result->stderr, "cancelled");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(spinUntil([&] { return others[i]->result.has_value(); }));
        EXPECT_EQ(others[i]->result->code, 0);
        EXPECT_EQ(others[i]->result->stdout, std::to_string(i) + "\n");
    }
    EXPECT_TRUE(spinUntil(noProcessesLeft));
}

TEST(ProcessCommandRunner, AnAlreadyAbortedSignalNeverStartsTheProgram) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string marker = dir.filePath("ran").toStdString();
    // The signal carries the reason "stop", but the result says "cancelled", as it does for a stop
    // during a run.
    const CommandResult r =
        runUntilDone(sh("touch \"$1\"", {marker}, AbortSignal::abortedWith("stop")));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.stdout, "");
    EXPECT_EQ(r.stderr, "cancelled");
    spinUntil([] { return false; }, 100ms);  // a started program would have made it by now
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(marker)));
}

TEST(ProcessGroup, RefusesIdsThatWouldHitInitEveryoneOrThisProcess) {
    // In POSIX kill(), a negative number addresses a group, so a negated id of 1 means every
    // process the caller may signal, and a negated -1 means init. Zero stands for the caller's own
    // group, and the last two ids would hit the test program.
    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1},
                             std::int64_t{getpid()}, std::int64_t{getpgrp()}}) {
        // A new string for each id, so text left by one refusal cannot satisfy the check for the
        // next.
        std::string error;
        EXPECT_FALSE(killProcessGroup(pid, &error)) << pid;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace reelmint
