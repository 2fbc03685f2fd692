// A scripted CommandRunner for tests of code that runs programs: it records every call and
// answers from a table instead of starting anything. An answer can stream standard output
// in chunks (one event-loop turn apart) and can hang until the call's signal aborts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_runner.h"

namespace reelmint::test {

class FakeCommandRunner : public CommandRunner {
public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
        std::optional<std::string> cwd;
        bool withSignal = false;
        bool withOnStdout = false;
        bool cancelled = false;  // ended through its abort signal

        // "program arg arg ...", for failure messages.
        std::string commandLine() const;
    };

    struct Answer {
        int code = 0;
        std::string stdout{};
        std::string stderr{};
        // Sent to onStdout one by one before the answer; they open the final stdout.
        std::vector<std::string> stdoutChunks{};
        // After the chunks, waits for the signal and answers "cancelled".
        bool hangUntilAborted = false;
        // When set, gives the result instead of code/stdout/stderr (and may write the files
        // the real program would). Throwing makes the run fail like a program that could
        // not start.
        std::function<CommandResult(const Call&)> respond{};
    };

    using ArgsMatcher = std::function<bool(const std::vector<std::string>& args)>;

    static Answer succeed(std::string stdout = {});
    static Answer fail(int code, std::string stderr);
    static Answer hang(std::vector<std::string> stdoutChunks = {});
    // True when every needle is one of the arguments.
    static ArgsMatcher argsContain(std::vector<std::string> needles);

    // The most recently added rule that matches a call answers it; a rule added with once()
    // answers one call and is gone. An empty program matches every program. A call no rule
    // matches fails with code -1 and "no scripted answer for: <command line>".
    void on(std::string program, Answer answer);
    void on(std::string program, ArgsMatcher match, Answer answer);
    void once(std::string program, Answer answer);
    void once(std::string program, ArgsMatcher match, Answer answer);

    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> callsTo(std::string_view program) const;
    int running() const { return running_; }
    // The most calls that were in flight at one time.
    int maxRunning() const { return maxRunning_; }

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override;

private:
    struct Rule {
        std::string program;
        ArgsMatcher match;
        Answer answer;
        bool once = false;
    };
    std::optional<Answer> take(const Call& call);

    std::vector<Rule> rules_;
    std::vector<Call> calls_;
    int running_ = 0;
    int maxRunning_ = 0;
};

}  // namespace reelmint::test
