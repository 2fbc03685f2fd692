// The one way editor logic runs an outside program. Logic never spawns processes itself, so
// tests and other hosts can hand it their own runner.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/abort.h"

namespace reelmint {

inline constexpr std::string_view CANCELLED_STDERR = "cancelled";

// The outcome of one finished, failed or stopped program. Texts are valid UTF-8 (invalid
// bytes of the program's output become U+FFFD).
struct CommandResult {
    // 0 is success. -1 when the program could not start, failed while running or was
    // stopped. Empty for a runner that cannot tell; anything but 0 is a failure.
    std::optional<int> code;
    // (The C library's stdout and stderr macros expand to their own names, so these
    // members are plain names here.)
    std::string stdout;
    std::string stderr;  // exactly "cancelled" after a stop
    // The program never ran (not found, not allowed, could not be started, the runner
    // failed): callers that may go on without it tell this apart from a program that ran
    // and failed, or was stopped.
    bool neverStarted = false;

    static CommandResult cancelled(std::string stdoutSoFar = {}) {
        return {-1, std::move(stdoutSoFar), std::string(CANCELLED_STDERR)};
    }
};

// Receives standard output as it arrives, each chunk decoded on its own.
using StdoutCallback = std::function<void(const std::string& chunk)>;

struct CommandRequest {
    std::string program;  // a bare name; how it maps to an executable is the runner's business
    std::vector<std::string> args;  // passed as they are, never through a shell
    AbortSignalPtr signal;
    std::optional<std::string> cwd;
    StdoutCallback onStdout;  // already guarded: it never throws
};

// Runners hold no per-call state and may be shared; concurrent calls are independent
// processes. A runner must outlive the calls made on it.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Never throws: every failure, a failure to start included, is a result with code -1
    // and a readable stderr. A signal that fired before the call starts nothing; one that
    // fires while the program runs kills it with everything it started and resolves at once
    // with code -1, the output so far and "cancelled". A throwing `onStdout` is ignored.
    QCoro::Task<CommandResult> run(std::string program, std::vector<std::string> args,
                                   AbortSignalPtr signal = nullptr,
                                   std::optional<std::string> cwd = std::nullopt,
                                   StdoutCallback onStdout = nullptr);
    // The same for a request taken whole, as a runner that passes its requests on calls it.
    QCoro::Task<CommandResult> run(CommandRequest request);

protected:
    // Runs one request whose signal had not fired when the call began. May throw; run()
    // turns an exception into a failure result.
    virtual QCoro::Task<CommandResult> execute(CommandRequest request) = 0;
};

// "command failed to run (<program>): <reason>" with code -1, no output and neverStarted.
CommandResult commandFailedToRun(std::string_view program, std::string_view reason);

// The short form of a failed program's error output shown to the model and the user: the
// trimmed text when it fits in `max` characters (UTF-16 code units), else its head (60%,
// where ffmpeg names the cause) and tail (where whisper-cli and yt-dlp sum up) around a
// count of what was left out. An absent text gives "".
std::string stderrExcerpt(std::optional<std::string_view> stderrText, std::size_t max = 1500);

}  // namespace reelmint
