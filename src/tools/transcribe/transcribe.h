// Speech to text on this machine: ffmpeg extracts a 16 kHz mono WAV, whisper-cli transcribes
// it, and the result is kept as one transcript file per media reference, made once and
// reused by every consumer. Every file made here is written under a temporary name and
// renamed only once complete, so a stopped or failed step never leaves a cut file that a
// later call would take for a finished one.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "lib/async.h"
#include "platform/command_runner.h"
#include "storage/catalogue_index.h"
#include "storage/resolved_path.h"
#include "tools/tool_context.h"
#include "tools/transcribe/transcript_format.h"

namespace reelmint {

// Settles `to` as `from` settles. For handing a shared result to a waiter that may also be
// settled by its own abort.
template <class T>
QCoro::Task<void> settleFrom(Deferred<T> from, Deferred<T> to) {
    try {
        T value = co_await from;
        to.resolve(std::move(value));
    } catch (...) {
        to.reject(std::current_exception());
    }
}

inline constexpr std::string_view SPEECH_UNAVAILABLE = "speech recognition is unavailable";

// Whether `whisper-cli -h` runs; once it has, later calls answer true without running it.
// Throws "whisper-cli failed (code=<code>): <excerpt>" with `throwOnFailure`, led by
// SPEECH_UNAVAILABLE when the program never started; a null runner is that too.
QCoro::Task<bool> whisperCliAvailable(std::shared_ptr<CommandRunner> runner,
                                      AbortSignalPtr signal = nullptr, bool throwOnFailure = false);

// The pipeline for one source file: model, WAV, whisper-cli output, parsed. Throws a
// descriptive error on any failed step, AbortError when the call's signal stopped it.
QCoro::Task<ParsedTranscript> runWhisper(ClientToolContextPtr ctx, ResolvedPath src,
                                         std::string size = std::string(WHISPER_MODEL_SIZE),
                                         std::optional<std::string> language = std::nullopt);

struct TranscriptFile {
    std::string path;
    ParsedTranscript parsed;
    bool existed = false;
};

// The transcript of a media reference taken from the timeline or the catalogue (a linked
// file's absolute path included), made when missing or unreadable. `outRel` (project-relative)
// replaces the canonical location. Requests for one transcript file share one run; a waiter
// whose run was stopped by its owner runs the pipeline itself. Throws "file not found: <ref>".
QCoro::Task<TranscriptFile> ensureTranscript(ClientToolContextPtr ctx, std::string ref,
                                             std::string size = std::string(WHISPER_MODEL_SIZE),
                                             std::optional<std::string> outRel = std::nullopt,
                                             std::optional<std::string> language = std::nullopt,
                                             CataloguePtr catalogue = nullptr);

}  // namespace reelmint
