/*
 * Turns a media reference into a parsed transcript, keeping three files on the way: the extracted
 * WAV, the raw whisper-cli JSON and the final transcript. ensureTranscript settles the output
 * path, then joins a run already under way for it or starts makeTranscript, which reuses a
 * readable stored file or calls runWhisper. That checks the program, ensures the model, extracts
 * audio and transcribes, skipping audio or transcription whose file exists. Process-wide state is
 * a flag that whisper-cli has answered and a map of runs in progress.
 */
#include "tools/transcribe/transcribe.h"

#include <QDateTime>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/paths.h"
#include "lib/random.h"
#include "tools/media/ffmpeg_output.h"
#include "tools/transcribe/whisper_model.h"

namespace reelmint {
namespace {

constexpr std::size_t EXCERPT_CHARS = 200;

std::string failedText(std::string_view what, const CommandResult& result) {
    return std::string(what) + " (code=" + std::to_string(result.code.value_or(-1)) +
           "): " + stderrExcerpt(result.stderr, EXCERPT_CHARS);
}

void throwIfStopped(const AbortSignalPtr& signal) {
    if (signal) signal->throwIfAborted();
}

// Records success only: a failed probe leaves it false, so the next call runs whisper-cli again
// and notices a program installed in the meantime.
bool& whisperCliSeen() {
    static bool seen = false;
    return seen;
}

// Extracts the 16 kHz mono WAV whisper-cli reads, unless an earlier run made it.
QCoro::Task<std::string> extractedAudio(ClientToolContextPtr ctx, ResolvedPath src) {
    const ProjectStorePtr store = ctx->store;
    std::string wav = store->artifactPath(extractedAudioRel(src.str()));
    const bool made = co_await store->exists(wav);
    if (made) co_return wav;
    co_await store->prepareArtifact(extractedAudioRel(src.str()));
    const std::optional<ResolvedPath> out = co_await store->resolveWritable(wav);
    if (!out) throw std::runtime_error("audio extraction failed: the cache is outside the project");
    std::vector<std::string> args{
        "-y",   "-hide_banner", "-loglevel", "error", "-i",   programFileArgument(src),
        "-ar",  "16000",        "-ac",       "1",     "-c:a", "pcm_s16le",
        "{out}"};
    // Index of the "{out}" slot, read before args is moved into the call; taking args.size()
    // inside the argument list could see an emptied vector.
    const std::size_t outIndex = args.size() - 1;
    auto running =
        runFfmpegToOutput(ctx->runner, store, *out, std::move(args), outIndex, ctx->signal);
    const FfmpegOutputRun run = co_await std::move(running);
    // Comes before the produced check, since a stopped ffmpeg can also leave no output and would
    // then be reported as a failed extraction.
    throwIfStopped(ctx->signal);
    if (!run.produced) throw std::runtime_error(failedText("audio extraction failed", run.result));
    co_return wav;
}

// Runs whisper-cli into a temporary output renamed onto `output` only after it succeeded.
QCoro::Task<void> transcribeAudio(ClientToolContextPtr ctx, std::string model, std::string wav,
                                  std::string output, std::optional<std::string> language) {
    const ProjectStorePtr store = ctx->store;
    // Drops the five characters of ".json", so output must end in it, as whisperOutputRel ensures.
    // For "ab12.json" the base becomes ".ab12.part-" plus random hex, and whisper-cli appends
    // ".json" to the -of base, which gives temp. The random part keeps two runs from writing the
    // same file.
    const std::string stem(lastPathSegment(output).substr(0, lastPathSegment(output).size() - 5));
    const std::string tempBase = joinPath(parentOf(output), "." + stem + ".part-" + randomHex(12));
    const std::string temp = tempBase + ".json";
    // -ojf asks for the full JSON, whose tokens carry offsets and probabilities; without tokens
    // the parser falls back to one word per segment.
    std::vector<std::string> args{"-m", model, "-f", wav, "-ojf", "-of", tempBase, "-np"};
    if (language) {
        args.push_back("-l");
        args.push_back(*language);
    }
    CommandResult result;
    bool produced = false;
    // Held until after the cleanup, because C++ forbids co_await inside a catch handler and
    // removing the temporary file has to be awaited.
    std::exception_ptr failure;
    try {
        auto running = ctx->runner->run("whisper-cli", std::move(args), ctx->signal);
        result = co_await std::move(running);
        if (result.code == 0) {
            const std::optional<std::uint64_t> size = co_await store->byteSize(temp);
            if (size && *size > 0) {
                co_await store->rename(temp, output);
                produced = true;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!produced) {
        const bool left = co_await store->exists(temp);
        if (left) co_await store->remove(temp);
    }
    // The order decides what the caller sees: a thrown error, then the stop, then the exit code. A
    // stop noticed after the rename still throws, but the finished output stays for the next run.
    if (failure) std::rethrow_exception(failure);
    throwIfStopped(ctx->signal);
    if (!produced) throw std::runtime_error(failedText("whisper-cli failed", result));
}

std::string utcNow() {
    return QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd'T'HH:mm:ss").toStdString();
}

// Reads a stored transcript; nullopt when it is missing or does not read as one.
QCoro::Task<std::optional<ParsedTranscript>> readStored(ProjectStorePtr store, std::string path) {
    const bool there = co_await store->exists(path);
    if (!there) co_return std::nullopt;
    QByteArray bytes;
    try {
        bytes = co_await store->readBytes(path);
    } catch (...) {
        co_return std::nullopt;
    }
    // The lambda owns the bytes, which keeps the string_view valid while a pool thread parses
    // them.
    auto parsing = runInPool([bytes = std::move(bytes)] {
        return readTranscriptFile(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    });
    std::optional<ParsedTranscript> parsed = co_await std::move(parsing);
    co_return parsed;
}

QCoro::Task<TranscriptFile> makeTranscript(ClientToolContextPtr ctx, ResolvedPath src,
                                           std::string path, std::string size,
                                           std::optional<std::string> language) {
    std::optional<ParsedTranscript> stored = co_await readStored(ctx->store, path);
    if (stored) co_return TranscriptFile{path, std::move(*stored), true};
    auto running = runWhisper(ctx, src, size, language);
    ParsedTranscript parsed = co_await std::move(running);
    // Written before returning, so the owner and its waiters get a result only once the file is
    // written; an unreadable stored file is replaced here.
    co_await ctx->store->writeProjectText(path, transcriptFileText(parsed, src.str(), utcNow()));
    co_return TranscriptFile{path, std::move(parsed), false};
}

// Runs in progress, keyed by output path. An entry lives only until its owner finishes or fails;
// later requests look for the file on disk instead.
std::map<std::string, Deferred<TranscriptFile>>& transcriptRuns() {
    static std::map<std::string, Deferred<TranscriptFile>> running;
    return running;
}

}  // namespace

QCoro::Task<bool> whisperCliAvailable(std::shared_ptr<CommandRunner> runner, AbortSignalPtr signal,
                                      bool throwOnFailure) {
    if (whisperCliSeen()) co_return true;
    if (!runner) {
        if (throwOnFailure)
            throw std::runtime_error(std::string(SPEECH_UNAVAILABLE) + ": " +
                                     std::string(NO_PROGRAM_RUNNER));
        co_return false;
    }
    std::vector<std::string> args{"-h"};
    auto running = runner->run("whisper-cli", std::move(args), signal);
    const CommandResult result = co_await std::move(running);
    // A stopped probe throws even when throwOnFailure is false, so a cancelled call is not
    // mistaken for a missing program.
    throwIfStopped(signal);
    if (result.code == 0) {
        whisperCliSeen() = true;
        co_return true;
    }
    if (!throwOnFailure) co_return false;
    std::string error = failedText("whisper-cli failed", result);
    // Not installed, not allowed, or no runner at all: nothing here can hear speech.
    if (result.neverStarted) error = std::string(SPEECH_UNAVAILABLE) + ": " + error;
    throw std::runtime_error(error);
}

QCoro::Task<ParsedTranscript> runWhisper(ClientToolContextPtr ctx, ResolvedPath src,
                                         std::string size, std::optional<std::string> language) {
    language = normalizeLanguage(std::move(language));
    // Probed first so that a machine without whisper-cli fails before any model or audio work is
    // done.
    auto probing = whisperCliAvailable(ctx->runner, ctx->signal, true);
    co_await std::move(probing);

    WhisperModel model;
    // A stop passes through unchanged; other standard exceptions are reworded to name the model
    // size.
    try {
        auto ensuring = ensureWhisperModel(ctx, size);
        model = co_await std::move(ensuring);
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error("whisper model '" + size + "' unavailable: " + e.what());
    }

    auto extracting = extractedAudio(ctx, src);
    const std::string wav = co_await std::move(extracting);

    const ProjectStorePtr store = ctx->store;
    const std::string outRel = whisperOutputRel(src.str(), size, language);
    const std::string output = store->artifactPath(outRel);
    // The raw output is kept apart from the transcript file, so a lost or unreadable transcript
    // can be rebuilt without transcribing again.
    const bool done = co_await store->exists(output);
    if (!done) {
        co_await store->prepareArtifact(outRel);
        auto transcribing = transcribeAudio(ctx, model.path, wav, output, language);
        co_await std::move(transcribing);
    }
    const QByteArray raw = co_await store->readBytes(output);
    auto parsing = runInPool([raw] {
        return parseWhisperCppJson(std::string_view(raw.constData(), std::size_t(raw.size())));
    });
    ParsedTranscript parsed = co_await std::move(parsing);
    co_return parsed;
}

QCoro::Task<TranscriptFile> ensureTranscript(ClientToolContextPtr ctx, std::string ref,
                                             std::string size, std::optional<std::string> outRel,
                                             std::optional<std::string> language,
                                             CataloguePtr catalogue) {
    language = normalizeLanguage(std::move(language));
    const ProjectStorePtr store = ctx->store;
    const std::optional<ResolvedPath> src = co_await store->resolveDocumentRef(ref, catalogue);
    if (!src) throw std::runtime_error("file not found: " + ref);
    std::string path;
    if (outRel) {
        const std::optional<ResolvedPath> out = co_await store->resolveWritable(*outRel);
        if (!out) throw std::runtime_error("transcript path is outside the project: " + *outRel);
        path = out->str();
    } else {
        // Different spellings of one library file reduce to the same ref here, so they share a
        // path and therefore a run.
        path = store->artifactPath(canonicalTranscriptRel(
            canonicalTranscriptRef(ref, store->projectDir()), size, language));
    }

    for (;;) {
        throwIfStopped(ctx->signal);
        auto& runs = transcriptRuns();
        if (const auto it = runs.find(path); it != runs.end()) {
            // Another request is making this file: take its result, unless it was stopped
            // while this one is still wanted.
            Deferred<TranscriptFile> mine;
            Subscription stop;
            // The abort settles only this waiter's own Deferred; the shared run and its other
            // waiters carry on.
            if (ctx->signal) stop = rejectOnAbort(mine, ctx->signal);
            fireAndForget(settleFrom(it->second, mine));
            try {
                TranscriptFile file = co_await mine;
                co_return file;
            } catch (const AbortError&) {
                // Only a stop of the owner reaches the retry below; any other failure of the
                // shared run is passed on to its waiters.
                if (ctx->signal && ctx->signal->aborted()) throw;
            }
            continue;
        }
        Deferred<TranscriptFile> run;
        // No co_await stands between the lookup and this line, so another coroutine on the same
        // thread cannot register the path in between.
        runs.emplace(path, run);
        try {
            auto making = makeTranscript(ctx, *src, path, size, language);
            TranscriptFile file = co_await std::move(making);
            transcriptRuns().erase(path);
            run.resolve(file);
            co_return file;
        } catch (...) {
            // Erased before the run is rejected: a waiter that loops after the owner's stop must
            // not find the dead run again.
            transcriptRuns().erase(path);
            run.reject(std::current_exception());
            throw;
        }
    }
}

}  // namespace reelmint
