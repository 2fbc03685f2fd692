/*
 * Turns the ways a program run can fail into an ordinary CommandResult, so callers check a code
 * instead of catching. Both run overloads meet in the one taking separate arguments, which answers
 * an already aborted signal itself, shields the runner from the output callback and then awaits
 * execute. The excerpt helper works apart from that path and shortens long error output, counting
 * in UTF-16 units.
 */
#include "platform/command_runner.h"

#include <exception>
#include <utility>

#include "lib/text.h"

namespace reelmint {

QCoro::Task<CommandResult> CommandRunner::run(CommandRequest request) {
    return run(std::move(request.program), std::move(request.args), std::move(request.signal),
               std::move(request.cwd), std::move(request.onStdout));
}

QCoro::Task<CommandResult> CommandRunner::run(std::string program, std::vector<std::string> args,
                                              AbortSignalPtr signal, std::optional<std::string> cwd,
                                              StdoutCallback onStdout) {
    if (signal && signal->aborted()) co_return CommandResult::cancelled();

    // The program name is copied rather than moved, because the failure result built after the
    // handlers still needs it once the request is gone.
    CommandRequest request{program, std::move(args), std::move(signal), std::move(cwd), nullptr};
    if (onStdout) {
        request.onStdout = [onStdout = std::move(onStdout)](const std::string& chunk) {
            try {
                onStdout(chunk);
            } catch (...) {
                // A caller's progress display must never fail the program it watches.
            }
        };
    }

    std::string failure;
    try {
        co_return co_await execute(std::move(request));
    } catch (const AbortError&) {
        co_return CommandResult::cancelled();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    co_return commandFailedToRun(program, failure);
}

CommandResult commandFailedToRun(std::string_view program, std::string_view reason) {
    std::string message = "command failed to run (";
    message += program;
    message += "): ";
    message += reason;
    return {-1, {}, std::move(message), true};
}

std::string stderrExcerpt(std::optional<std::string_view> stderrText, std::size_t max) {
    const std::string_view text = jsTrim(stderrText.value_or(std::string_view{}));
    const std::size_t length = utf16Length(text);
    if (length <= max) return std::string(text);

    // Adding 4 before dividing rounds up: a max of 1500 gives 4504 / 5 = 900 head units and leaves
    // 600 for the tail.
    const std::size_t headUnits = (max * 3 + 4) / 5;  // ceil(max × 0.6) without floating point
    const std::size_t tailUnits = max - headUnits;
    // Cuts land on character boundaries: a pair split at a cut goes wholly to the elided part
    // (head side) or to the tail.
    const std::string_view head = utf16Prefix(text, headUnits);
    // For 2000 units and a max of 1500 this skips the first 1400, keeping the last 600.
    const std::string_view tail = text.substr(utf16Prefix(text, length - tailUnits).size());
    // Counted from the pieces really kept, since a cut may have moved to a character boundary.
    const std::size_t elided = length - utf16Length(head) - utf16Length(tail);

    std::string out;
    out.reserve(head.size() + tail.size() + 40);
    out += head;
    out += "\n\u2026[";
    out += std::to_string(elided);
    out += " chars elided]\u2026\n";
    out += tail;
    return out;
}

}  // namespace reelmint
