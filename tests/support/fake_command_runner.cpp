/*
 * Plays the part of a program runner by matching calls against a table of rules. Tests fill the
 * table with on() and once(); execute() logs the call, lets take() pick a rule, streams the
 * chunks, then hangs, reports a cancellation or builds the result. The log and the running counts
 * are plain members without a lock, so everything belongs on one thread, where calls overlap only
 * at a co_await.
 */
#include "support/fake_command_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "lib/async.h"

namespace reelmint::test {

std::string FakeCommandRunner::Call::commandLine() const {
    std::string line = program;
    for (const std::string& arg : args) line += " " + arg;
    return line;
}

FakeCommandRunner::Answer FakeCommandRunner::succeed(std::string stdout) {
    Answer answer;
    answer.stdout = std::move(stdout);
    return answer;
}

FakeCommandRunner::Answer FakeCommandRunner::fail(int code, std::string stderr) {
    Answer answer;
    answer.code = code;
    answer.stderr = std::move(stderr);
    return answer;
}

FakeCommandRunner::Answer FakeCommandRunner::hang(std::vector<std::string> stdoutChunks) {
    Answer answer;
    answer.stdoutChunks = std::move(stdoutChunks);
    answer.hangUntilAborted = true;
    return answer;
}

FakeCommandRunner::ArgsMatcher FakeCommandRunner::argsContain(std::vector<std::string> needles) {
    return [needles = std::move(needles)](const std::vector<std::string>& args) {
        return std::all_of(needles.begin(), needles.end(), [&](const std::string& needle) {
            return std::find(args.begin(), args.end(), needle) != args.end();
        });
    };
}

void FakeCommandRunner::on(std::string program, Answer answer) {
    // An empty matcher accepts any arguments; take() tests for it before calling.
    on(std::move(program), nullptr, std::move(answer));
}

void FakeCommandRunner::on(std::string program, ArgsMatcher match, Answer answer) {
    rules_.push_back({std::move(program), std::move(match), std::move(answer), false});
}

void FakeCommandRunner::once(std::string program, Answer answer) {
    once(std::move(program), nullptr, std::move(answer));
}

void FakeCommandRunner::once(std::string program, ArgsMatcher match, Answer answer) {
    rules_.push_back({std::move(program), std::move(match), std::move(answer), true});
}

std::vector<FakeCommandRunner::Call> FakeCommandRunner::callsTo(std::string_view program) const {
    std::vector<Call> out;
    for (const Call& call : calls_)
        if (call.program == program) out.push_back(call);
    return out;
}

std::optional<FakeCommandRunner::Answer> FakeCommandRunner::take(const Call& call) {
    // Searched from the newest rule back, so a test can override a general rule set up earlier by
    // adding a narrower one.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (!it->program.empty() && it->program != call.program) continue;
        if (it->match && !it->match(call.args)) continue;
        // Copied first, because erasing a once() rule destroys the answer it holds.
        Answer answer = it->answer;
        // A reverse iterator's base() lies one past its element, hence the next(): with three
        // rules and a match on the last, base() is begin() + 3 and next(it).base() is begin() + 2,
        // the match itself.
        if (it->once) rules_.erase(std::next(it).base());
        return answer;
    }
    return std::nullopt;
}

QCoro::Task<CommandResult> FakeCommandRunner::execute(CommandRequest request) {
    // The call is looked up by index from here on. Another execute() may add to calls_ during a
    // co_await and move its elements, which would leave a reference dangling.
    const std::size_t index = calls_.size();
    calls_.push_back({request.program, request.args, request.cwd, request.signal != nullptr,
                      static_cast<bool>(request.onStdout), false});
    const std::optional<Answer> answer = take(calls_[index]);
    if (!answer)
        co_return CommandResult{-1, {}, "no scripted answer for: " + calls_[index].commandLine()};

    // A call without a rule has already returned, so it counts in neither running_ nor
    // maxRunning_.
    ++running_;
    maxRunning_ = std::max(maxRunning_, running_);
    // Counts down on each way out, including the early returns and an exception from respond or
    // onStdout.
    struct Running {
        int& count;
        ~Running() { --count; }
    } running{running_};

    const AbortSignalPtr signal = request.signal;
    std::string streamed;
    bool aborted = false;
    for (const std::string& chunk : answer->stdoutChunks) {
        try {
            co_await sleepFor(std::chrono::milliseconds(0), signal);
        } catch (const AbortError&) {
            // The chunk whose turn was interrupted is not sent; those sent before it stay in the
            // cancelled result.
            aborted = true;
        }
        if (aborted) break;
        streamed += chunk;
        if (request.onStdout) request.onStdout(chunk);
    }

    if (!aborted && answer->hangUntilAborted) {
        if (!signal) {
            ADD_FAILURE() << "scripted hang without an abort signal: "
                          << calls_[index].commandLine();
            co_return CommandResult{-1, streamed, "hang without an abort signal"};
        }
        Deferred<void> stopped;
        Subscription watch = signal->onAbort([stopped]() mutable { stopped.resolve(); });
        co_await stopped;
        aborted = true;
    }
    // The signal is asked again because an abort can come without a sleep to throw it, for example
    // from onStdout during the last chunk.
    if (aborted || (signal && signal->aborted())) {
        calls_[index].cancelled = true;
        co_return CommandResult::cancelled(std::move(streamed));
    }

    CommandResult result{answer->code, answer->stdout, answer->stderr};
    if (answer->respond) result = answer->respond(calls_[index]);
    // The chunks go in front of a result from respond too: chunks "a" and "b" with stdout "c" give
    // "abc".
    result.stdout = streamed + result.stdout;
    co_return result;
}

}  // namespace reelmint::test
