/*
 * Gives the inspection tools their cache paths, stills, staged renders and colour measurement,
 * mostly by running ffmpeg through the context's runner. grabStill and measureFrame check for a
 * stop before they read a run's outcome; renderStaged does not, so its caller has to. A successful
 * renderStaged leaves the file under a temporary name, and the caller must move it with
 * publishStaged before reading it under the final one. measureFrame chains a probe, a scaled raw
 * dump and colorScopes in the pool.
 */
#include "tools/inspect/inspect_files.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "export/run/render_run.h"
#include "lib/async.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "lib/short_hash.h"
#include "project/timeline_persistence.h"
#include "timeline/render/render_command.h"
#include "tools/media/ffmpeg_output.h"
#include "tools/media/media_probe.h"

namespace reelmint {

namespace {

constexpr double MEASURE_SIDE = 240;
constexpr const char* STILL_SCALE = "scale=512:512:force_original_aspect_ratio=decrease";

// Gives nothing for a missing key, a non-number, zero or a negative, and also when `object` is
// null, so measureFrame can divide by the result.
std::optional<double> positive(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    return value > 0 ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<ResolvedPath>> inspectFile(ProjectStorePtr store, std::string name) {
    std::string path = co_await store->prepareArtifact("inspect/" + name);
    co_return co_await store->resolveWritable(std::move(path));
}

QCoro::Task<std::variant<std::string, TimelinePtr>> readTimeline(ProjectStorePtr store) {
    try {
        TimelinePtr timeline = co_await loadTimeline(store);
        co_return timeline;
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& error) {
        co_return std::string(error.what());
    }
}

void throwIfStopped(const ClientToolContextPtr& ctx) {
    if (ctx->signal) ctx->signal->throwIfAborted();
}

QCoro::Task<bool> grabStill(ClientToolContextPtr ctx, ResolvedPath src, double seconds,
                            ResolvedPath out) {
    // -ss stands before -i, so ffmpeg seeks in the input instead of decoding everything from the
    // start.
    std::vector<std::string> args{"-y",  "-hide_banner",      "-loglevel", "error",
                                  "-ss", toFixed(seconds, 3), "-i",        programFileArgument(src),
                                  "-vf", STILL_SCALE,         "-frames:v", "1",
                                  ""};
    // The output is the last argument. Its index is taken beforehand because args is moved away in
    // the same call that receives it.
    const std::size_t outIndex = args.size() - 1;
    const FfmpegOutputRun run = co_await runFfmpegToOutput(ctx->runner, ctx->store, std::move(out),
                                                           std::move(args), outIndex, ctx->signal);
    throwIfStopped(ctx);
    co_return run.produced;
}

double frameSeekSeconds(double frame, double fps) {
    // At 30 fps frame 29 starts at 0.967 s and frame 30 at 1.000 s, so seeking to 0.983 s passes
    // 29 and takes 30. Frame 0 would give a negative time and is held at 0.
    return std::max(0.0, (frame - 0.5) / fps);
}

QCoro::Task<StagedRender> renderStaged(ClientToolContextPtr ctx, TimelinePtr timeline,
                                       ResolvedPath out, ExportOptions options) {
    const ProjectStorePtr store = ctx->store;
    const std::string name(lastPathSegment(out.str()));
    const std::string ext = name.substr(name.size() - finalExtension(name).size());
    const std::string stem = name.substr(0, name.size() - ext.size());
    // The random part keeps parallel renders of one output apart, the kept extension still tells
    // ffmpeg the container, and the shared folder lets publishStaged finish with a plain rename.
    std::string tempRef =
        joinPath(parentOf(out.str()), "." + stem + ".part-" + randomHex(12) + ext);
    const std::optional<ResolvedPath> temp = co_await store->resolveWritable(std::move(tempRef));
    StagedRender staged;
    if (!temp) {
        staged.result = commandFailedToRun("ffmpeg", "output folder is outside the project");
        co_return staged;
    }
    // A catch block may not contain co_await, so the exception is kept here until the temporary
    // file has been removed.
    std::exception_ptr failure;
    try {
        const RenderPlan plan = buildRenderCommand(timeline, temp->str(), options);
        const RenderRunContext runCtx{store, ctx->runner, ctx->signal, {}};
        auto running = runRenderPlan(runCtx, plan);
        staged.result = co_await std::move(running);
        // Exit code 0 alone is not enough: an empty or absent file leaves `file` unset and is
        // discarded below.
        if (staged.result.code == 0) {
            const std::optional<std::uint64_t> size = co_await store->byteSize(temp->str());
            if (size && *size > 0) staged.file = *temp;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!staged.file) co_await discardStaged(store, *temp);
    // discardStaged swallows its own errors, so the render's failure is the one that gets out.
    if (failure) std::rethrow_exception(failure);
    co_return staged;
}

QCoro::Task<void> publishStaged(ProjectStorePtr store, ResolvedPath staged, ResolvedPath out) {
    co_await store->rename(staged.str(), out.str());
}

QCoro::Task<void> discardStaged(ProjectStorePtr store, ResolvedPath staged) {
    try {
        const bool left = co_await store->exists(staged.str());
        if (left) co_await store->remove(staged.str());
    } catch (...) {
        // A leftover in the cache is harmless; its name is never taken for a result.
    }
}

QCoro::Task<std::optional<ColorScopes>> measureFrame(ClientToolContextPtr ctx, ResolvedPath frame) {
    const Json probe = co_await probePath(ctx->runner, frame, ctx->signal);
    throwIfStopped(ctx);
    const Json video = probe.value("video", Json());
    const std::optional<double> width = positive(video, "width");
    const std::optional<double> height = positive(video, "height");
    if (!width || !height) co_return std::nullopt;
    // 1920 x 1080 gives min(0.125, 0.222, 1) = 0.125 and so 240 x 135; the 1.0 keeps a small
    // picture from being enlarged.
    const double scale = std::min({MEASURE_SIDE / *width, MEASURE_SIDE / *height, 1.0});
    // The short side of a very thin picture could round to 0, which ffmpeg's scale filter takes to
    // mean the input size, so 1 is the floor.
    const double w = std::max(1.0, jsRound(*width * scale));
    const double h = std::max(1.0, jsRound(*height * scale));
    const std::string size = formatNumber(w) + "x" + formatNumber(h);
    // The name depends on the path and size, not on the pixels, so the raw file is written anew on
    // each call.
    const std::optional<ResolvedPath> out =
        co_await inspectFile(ctx->store, "color_" + shortHash(frame.str() + "|" + size) + ".raw");
    if (!out) co_return std::nullopt;
    std::vector<std::string> args{"-y",        "-hide_banner",
                                  "-loglevel", "error",
                                  "-i",        programFileArgument(frame),
                                  "-vf",       "scale=" + formatNumber(w) + ":" + formatNumber(h),
                                  "-pix_fmt",  "rgb24",
                                  "-f",        "rawvideo",
                                  ""};
    const std::size_t outIndex = args.size() - 1;
    const FfmpegOutputRun run = co_await runFfmpegToOutput(ctx->runner, ctx->store, *out,
                                                           std::move(args), outIndex, ctx->signal);
    throwIfStopped(ctx);
    if (!run.produced) co_return std::nullopt;
    QByteArray bytes;
    try {
        bytes = co_await ctx->store->readBytes(out->str());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    const auto pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // colorScopes gets a bare pointer and cannot check the length itself; 240 x 135 needs 97200
    // bytes. Extra bytes pass, and just the first picture is measured.
    if (static_cast<std::size_t>(bytes.size()) < pixels * 3) co_return std::nullopt;
    // `bytes` is captured by value, which keeps the buffer alive for the pool job; QByteArray
    // shares its data, so the pixels are not copied.
    auto measuring = runInPool([bytes, pixels] {
        return colorScopes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), pixels);
    });
    ColorScopes scopes = co_await std::move(measuring);
    co_return scopes;
}

}  // namespace reelmint
