/*
 * Cuts a window of a source's sound into a 48 kHz stereo WAV with ffmpeg and returns the file's
 * path, or nothing when none was made. conformWindow derives a file name from the resolved path
 * and the window and returns at once if that file exists; otherwise it takes a slot from the
 * shared queue, checks again, runs ffmpeg and gives the slot back. A slot taken must be released
 * exactly once, or later callers could wait forever.
 */
#include "preview/audio/conform.h"

#include <QLoggingCategory>
#include <algorithm>
#include <deque>
#include <thread>

#include "lib/async.h"
#include "lib/numbers.h"
#include "lib/short_hash.h"
#include "tools/media/ffmpeg_output.h"

namespace reelmint {

namespace {

Q_LOGGING_CATEGORY(conformLog, "reelmint.preview.audio")

// One queue for every preview consumer: a long timeline must not start an ffmpeg per clip.
class ConformQueue {
public:
    // Waits for a free slot; false when `signal` stopped the wait.
    QCoro::Task<bool> acquire(AbortSignalPtr signal) {
        if (active_ < conformSlots()) {
            ++active_;
            co_return true;
        }
        Deferred<void> turn;
        waiting_.push_back(turn);
        Subscription stop;
        if (signal) stop = rejectOnAbort(turn, signal);
        try {
            co_await turn;
        } catch (const AbortError&) {
            // A stopped wait stays in the queue settled; release() passes over it.
            co_return false;
        }
        // active_ is not raised here: release() left the slot counted when it passed it on.
        co_return true;
    }

    // Hands the slot to the first waiter still waiting. With 4 slots busy and a stopped A ahead of
    // B in the queue, A's resolve() gives false and B's gives true, so active_ stays at 4; it
    // drops only when nobody takes the slot.
    void release() {
        while (!waiting_.empty()) {
            Deferred<void> next = waiting_.front();
            waiting_.pop_front();
            if (next.resolve()) return;  // the slot passes straight on
        }
        --active_;
    }

private:
    // Neither member has a lock, so acquire() and release() have to run on one thread.
    int active_ = 0;
    std::deque<Deferred<void>> waiting_;
};

ConformQueue& conformQueue() {
    static ConformQueue queue;
    return queue;
}

PreviewRunnerFactory& runnerFactory() {
    static PreviewRunnerFactory factory;
    return factory;
}

}  // namespace

int conformSlots() {
    // hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps one
    // slot, without which every acquire() would wait forever.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(4u, cores));
}

std::string conformedName(const std::string& absolutePath, double startSec, double durationSec) {
    // Times are rounded to milliseconds just as in the ffmpeg arguments, so windows that share a
    // name also share a cut: 1.0001 and 1.0 both give 1.000. Changing CONFORM_REV changes the key,
    // so files made under the old value are no longer picked up.
    const std::string key = shortHash(absolutePath + "|" + toFixed(startSec, 3) + "|" +
                                      toFixed(durationSec, 3) + "|r" + std::to_string(CONFORM_REV));
    return "preview/audio_" + key + ".wav";
}

QCoro::Task<std::optional<std::string>> conformWindow(ConformDeps deps, std::string source,
                                                      double inSec, double outSec,
                                                      AbortSignalPtr signal) {
    if (!deps.store || !deps.runner) co_return std::nullopt;
    std::optional<ResolvedPath> resolved;
    try {
        resolved = co_await deps.store->resolveDocumentRef(source, nullptr);
    } catch (const std::exception&) {
    }
    if (!resolved) co_return std::nullopt;
    const double start = std::max(0.0, inSec);
    // The length is measured from the clamped start: a window from -2 to 3 gives 3 seconds, not 5.
    // A reversed window gives 0 and ends at the next check.
    const double duration = std::max(0.0, outSec - start);
    if (!(duration > 0)) co_return std::nullopt;

    const std::string name = conformedName(resolved->str(), start, duration);
    const std::string dest = deps.store->artifactPath(name);
    if (co_await deps.store->exists(dest)) co_return dest;

    ConformQueue& queue = conformQueue();
    const bool turn = co_await queue.acquire(signal);
    // No slot is held after a stopped wait, so this return must not call release().
    if (!turn) co_return std::nullopt;
    std::optional<std::string> made;
    try {
        // Another caller may have made it while this one waited.
        if (co_await deps.store->exists(dest)) {
            made = dest;
        } else {
            const std::string prepared = co_await deps.store->prepareArtifact(name);
            const std::optional<ResolvedPath> output =
                co_await deps.store->resolveWritable(prepared);
            if (output) {
                // Seeking before the input makes the cost the window, not its offset.
                std::vector<std::string> args{"-y",        "-hide_banner",
                                              "-loglevel", "error",
                                              "-ss",       toFixed(start, 3),
                                              "-t",        toFixed(duration, 3),
                                              "-i",        programFileArgument(*resolved),
                                              "-vn",       "-ac",
                                              "2",         "-ar",
                                              "48000",     "-c:a",
                                              "pcm_s16le", "-f",
                                              "wav",       ""};
                // The empty last argument keeps the output's place; its index is taken before args
                // is moved from.
                const std::size_t outIndex = args.size() - 1;
                FfmpegOutputRun run = co_await runFfmpegToOutput(deps.runner, deps.store, *output,
                                                                 std::move(args), outIndex, signal);
                // A run that produced nothing is logged at debug level only, since a source may
                // simply have no sound.
                if (run.produced)
                    made = dest;
                else
                    qCDebug(conformLog).noquote()
                        << QString::fromStdString("[audio] no audio in " + name + ": " +
                                                  stderrExcerpt(run.result.stderr, 300));
            }
        }
    } catch (const std::exception& e) {
        qCWarning(conformLog).noquote() << "[audio] conform failed:" << e.what();
    }
    // Placed after the catch so that the slot goes back whether the run worked, made nothing or
    // threw a std::exception.
    queue.release();
    co_return made;
}

std::shared_ptr<CommandRunner> previewRunner() {
    // An unset factory and a failing one look alike to callers: both give a null runner, which
    // conformWindow answers with no file.
    const PreviewRunnerFactory& factory = runnerFactory();
    if (!factory) return nullptr;
    try {
        return factory();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void setPreviewAudioRunner(PreviewRunnerFactory factory) {
    runnerFactory() = std::move(factory);
}

}  // namespace reelmint
