/*
 * Runs ffprobe and ffmpeg on library media for the model's tool calls. Each handler checks its
 * arguments, resolves media references through the project store and reports bad input as a
 * failure result. The three that make media then write to a file under the cache, through
 * cacheOutput and runFfmpegToOutput, and registerOutput moves the finished file into the library
 * as a new row. The source media is read but not written over. The handlers keep no state of their
 * own between calls; what lasts lies in the store.
 */
#include "tools/media/media_tools.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "formats/media_formats.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/short_hash.h"
#include "lib/text.h"
#include "tools/import/library_writers.h"
#include "tools/media/ffmpeg_args.h"
#include "tools/media/ffmpeg_output.h"
#include "tools/media/media_probe.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

// Begins with a full stop because it is appended directly to the reference that was not found.
constexpr const char* NOT_SYSTEM_PATH =
    ". Pass a library asset id or filename (not a system path).";

// An argument that argString cannot give becomes "", so callers need just one test for both
// missing and blank.
std::string trimmedArg(const Json& args, std::string_view key) {
    return std::string(jsTrim(argString(args, key).value_or("")));
}

// The name is joined to a cache folder, so a separator or ".." could lead out of it. The test is
// on plain text, so a harmless "a..b.mp4" is refused as well.
bool invalidOutputName(std::string_view name) {
    return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.find("..") != std::string_view::npos;
}

std::string jsonList(const std::vector<std::string>& items) {
    return toJsonText(Json(items), 0);
}

// The output file `name` under internals/cache/<folder>/, its folder created.
QCoro::Task<std::optional<ResolvedPath>> cacheOutput(ProjectStorePtr store, std::string folder,
                                                     std::string name) {
    // The folder has to exist before the path is resolved for writing. An empty result means the
    // store did not accept the path, and callers turn that into a failure.
    const std::string full = co_await store->prepareArtifact(folder + "/" + name);
    co_return co_await store->resolveWritable(full);
}

// Moves a finished output from the cache into the library as a new row.
QCoro::Task<LibraryClipResult> registerOutput(ClientToolContextPtr ctx, std::string path,
                                              std::string filename, MediaKind kind,
                                              std::string tool) {
    const ProjectStorePtr store = ctx->store;
    LibraryBytes bytes;
    // A store that can stream takes the file as a staged one, without this code loading it.
    // Otherwise the whole file is read into memory, which for long videos can be a lot.
    if (store->canStreamImport()) {
        StagedFile staged = co_await stageByPath(store, path, true);
        bytes = std::move(staged);
    } else {
        QByteArray whole = co_await store->readBytes(path);
        bytes = std::move(whole);
    }
    Json source = Json::object();
    // The library row records which tool made the file.
    source["added_by"] = tool;
    MutationOptions opts{ctx->origin, ctx->signal};
    auto registering = registerLibraryClip(store, std::move(bytes), std::move(filename), kind,
                                           std::move(source), std::string(), std::move(opts));
    co_return co_await std::move(registering);
}

// The short account of a failed run: the error output, else the standard output, else
// `fallback`.
std::string runFailure(const CommandResult& result, const char* fallback) {
    std::string excerpt = stderrExcerpt(result.stderr, 500);
    if (excerpt.empty()) excerpt = stderrExcerpt(result.stdout, 500);
    return excerpt.empty() ? std::string(fallback) : excerpt;
}

// Gives null both for a failed probe and for a missing key. The contains test must come first,
// because reading an absent key from a const Json with [] is undefined.
Json orNull(const Json& probe, const char* key) {
    return probe.value("ok", false) && probe.contains(key) ? probe[key] : Json(nullptr);
}

}  // namespace

QCoro::Task<ToolResult> probeMediaTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string ref = trimmedArg(args, "media_ref");
    const std::optional<ResolvedPath> path = co_await ctx->store->resolveMediaRef(ref);
    if (!path) co_return toolFailure("media not found: " + ref + NOT_SYSTEM_PATH);
    // The probe's answer goes back as it is, so an ffprobe failure becomes the tool's own failure.
    co_return co_await probePath(ctx->runner, *path, ctx->signal);
}

// Runs a command line written by the model. The placeholders {in0}, {in1} and so on stand for
// `inputs` by position, and {out} for the output file. All checks work on the arguments as given
// and come before substituteFfmpegArgs, so messages quote the placeholders the model wrote rather
// than real paths.
QCoro::Task<ToolResult> runFfmpegTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::optional<std::vector<std::string>> inputs = argStringList(args, "inputs");
    if (!inputs) co_return toolFailure("inputs must be a list of strings.");
    const std::optional<std::vector<std::string>> given = argStringList(args, "args");
    if (!given || given->empty())
        co_return toolFailure("args must be a non-empty list of strings.");
    // The message spells out 12, so a change of MAX_FFMPEG_INPUTS needs a change here too.
    if (inputs->size() > MAX_FFMPEG_INPUTS) co_return toolFailure("too many inputs (max 12).");
    const std::string name = trimmedArg(args, "output_name");
    if (name.empty()) co_return toolFailure("output_name is required.");
    if (invalidOutputName(name))
        co_return toolFailure("invalid output_name " + name + " (simple filename only).");

    const ProjectStorePtr store = ctx->store;
    // One catalogue is read and reused for all the lookups below, instead of one reading per
    // input.
    const CataloguePtr catalogue = co_await store->readCatalogue();
    std::vector<ResolvedPath> paths;
    for (std::size_t i = 0; i < inputs->size(); ++i) {
        const std::optional<ResolvedPath> path =
            co_await store->resolveMediaRef((*inputs)[i], catalogue);
        if (!path) {
            co_return toolFailure("input " + std::to_string(i) + " not found: " + (*inputs)[i] +
                                  NOT_SYSTEM_PATH);
        }
        // The order must stay that of `inputs`: paths[i] is what {in<i>} stands for.
        paths.push_back(*path);
    }
    const std::optional<ResolvedPath> output = co_await cacheOutput(store, "ffmpeg", name);
    if (!output) co_return toolFailure("invalid output_name " + name + " (simple filename only).");

    if (const std::vector<std::string> unknown = unknownPlaceholders(*given, inputs->size());
        !unknown.empty()) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < inputs->size(); ++i) keys.push_back("in" + std::to_string(i));
        keys.emplace_back("out");
        // The sort is by text, so with twelve inputs "in10" and "in11" come between "in1" and
        // "in2", and "out" comes last.
        std::sort(keys.begin(), keys.end());
        co_return toolFailure("unknown placeholder(s) " + jsonList(unknown) +
                              "; available: " + jsonList(keys) + ".");
    }
    // The placeholder may be part of a longer argument; it need not stand alone. Without it the
    // command would have no place for the output file.
    if (std::none_of(given->begin(), given->end(),
                     [](const std::string& arg) { return arg.find("{out}") != std::string::npos; }))
        co_return toolFailure("args must reference the output via {out} at least once.");
    if (const std::optional<std::string> refused = refuseFfmpegArgs(*given, name))
        co_return toolFailure(*refused);

    SubstitutedArgs substituted = substituteFfmpegArgs(*given, paths);
    std::vector<std::string> command{"-y", "-nostdin"};
    command.insert(command.end(), substituted.args.begin(), substituted.args.end());
    // outIndex counts within the substituted arguments, and two options were put in front of them,
    // hence the + 2: an output at index 5 there is at index 7 of the whole command.
    auto running =
        runFfmpegToOutput(ctx->runner, store, *output, std::move(command), substituted.outIndex + 2,
                          ctx->signal, parentOf(output->str()));
    const FfmpegOutputRun run = co_await std::move(running);
    // Success is judged by `produced`, not by the exit code. A run that ended without a code is
    // reported as code=null.
    if (!run.produced) {
        const std::string code = run.result.code ? std::to_string(*run.result.code) : "null";
        Json extra = Json::object();
        // The error output goes back to the model under its own key, so that it can correct its
        // arguments and try again.
        extra["stderr_tail"] = stderrExcerpt(run.result.stderr);
        co_return toolFailure(
            "ffmpeg failed (code=" + code + "). Read stderr_tail and fix your args.",
            std::move(extra));
    }

    // The probe comes before registerOutput, which moves the file away from this path.
    const Json probe = co_await probePath(ctx->runner, *output, ctx->signal);
    const std::optional<MediaKind> kind = kindOf(name);
    // A name that is no known media kind makes no library row: a text log, for instance, stays in
    // the cache and is handed back as output_ref.
    if (!kind) {
        co_return Json{{"ok", true},
                       {"output_ref", store->toRef(output->str())},
                       {"duration_s", orNull(probe, "duration_s")}};
    }
    const LibraryClipResult clip =
        co_await registerOutput(ctx, output->str(), name, *kind, "run_ffmpeg");
    co_return Json{{"ok", true},
                   {"media_ref", clip.id},
                   {"filename", clip.filename},
                   {"kind", std::string(mediaKindName(clip.kind))},
                   {"duration_s", orNull(probe, "duration_s")},
                   {"video", orNull(probe, "video")},
                   {"audio", orNull(probe, "audio")}};
}

QCoro::Task<ToolResult> clipVideoTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string ref = trimmedArg(args, "media_ref");
    if (ref.empty()) co_return toolFailure("media_ref is required.");
    const std::optional<double> start = argNumber(args, "start_s");
    const std::optional<double> end = argNumber(args, "end_s");
    if (!start || !end) co_return toolFailure("start_s and end_s are required numbers.");
    // Written as a negation so that a NaN is refused too; equal bounds are refused as an empty
    // cut.
    if (!(*end > *start)) co_return toolFailure("end_s must be > start_s");
    const std::string name = trimmedArg(args, "output_name");
    if (name.empty()) co_return toolFailure("output_name is required.");
    if (invalidOutputName(name))
        co_return toolFailure("invalid output_name " + name + " (simple filename only).");
    const ProjectStorePtr store = ctx->store;
    const std::optional<ResolvedPath> src = co_await store->resolveMediaRef(ref);
    if (!src) co_return toolFailure("input not found: " + ref);
    const std::optional<ResolvedPath> output = co_await cacheOutput(store, "cuts", name);
    if (!output) co_return toolFailure("invalid output_name " + name + " (simple filename only).");

    // Both bounds stand before -i, so ffmpeg takes them as positions in the source: 12 and 15.5
    // become "-ss 12.000 -to 15.500", a cut of 3.5 seconds. After -i, -to would be measured on the
    // output instead.
    std::vector<std::string> command{
        "-y", "-ss", toFixed(*start, 3), "-to", toFixed(*end, 3), "-i", programFileArgument(*src)};
    // Without re-encoding the streams are copied, which is quick, but a copied video can begin
    // only at a keyframe, so the cut may start somewhat before start_s. Re-encoding costs time and
    // cuts more exactly.
    if (argBool(args, "reencode").value_or(false)) {
        for (const char* arg : {"-c:v", "libx264", "-preset", "fast", "-c:a", "aac"})
            command.emplace_back(arg);
    } else {
        command.emplace_back("-c");
        command.emplace_back("copy");
    }
    // The last argument keeps the output's place, and outIndex tells runFfmpegToOutput where it
    // is. Options added later must go in before this line.
    command.emplace_back();
    const std::size_t outIndex = command.size() - 1;
    auto running =
        runFfmpegToOutput(ctx->runner, store, *output, std::move(command), outIndex, ctx->signal);
    const FfmpegOutputRun run = co_await std::move(running);
    if (!run.produced) co_return toolFailure(runFailure(run.result, "ffmpeg failed"));

    const Json probe = co_await probePath(ctx->runner, *output, ctx->signal);
    // The tool makes videos, so a name whose extension tells nothing is registered as one.
    const LibraryClipResult clip = co_await registerOutput(
        ctx, output->str(), name, kindOf(name).value_or(MediaKind::Video), "clip_video");
    co_return Json{{"ok", true},
                   {"media_ref", clip.id},
                   {"filename", clip.filename},
                   {"size_bytes", orNull(probe, "size_bytes")}};
}

// Cuts a box out of an image: the box is limited to the picture, rounded to whole pixels and given
// to ffmpeg's crop filter, and the result is stored as a PNG. The probe has to come first, since
// the limits depend on the image's size.
QCoro::Task<ToolResult> cropImageTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string ref = trimmedArg(args, "media_ref");
    if (ref.empty()) co_return toolFailure("media_ref is required.");
    const ProjectStorePtr store = ctx->store;
    const std::optional<ResolvedPath> src = co_await store->resolveMediaRef(ref);
    if (!src) co_return toolFailure("image not found: " + ref);

    const Json* given = argObject(args, "bbox");
    // A missing bbox becomes an empty object, so its width and height read as 0 and the size test
    // below refuses it.
    const Json bbox = given ? *given : Json::object();
    const double x = argNumber(bbox, "x").value_or(0);
    const double y = argNumber(bbox, "y").value_or(0);
    // The short key wins when both are present. A `w` of 0 counts as given and does not fall back
    // to `width`.
    const double w = argNumber(bbox, "w").value_or(argNumber(bbox, "width").value_or(0));
    const double h = argNumber(bbox, "h").value_or(argNumber(bbox, "height").value_or(0));
    if (!(w > 0) || !(h > 0)) co_return toolFailure("bbox width and height must be positive");

    const Json probe = co_await probePath(ctx->runner, *src, ctx->signal);
    // ffprobe describes an image as a video stream, so its size is found there, as displayed after
    // any quarter turn.
    const Json video = orNull(probe, "video");
    if (!video.is_object() || !video["width"].is_number() || !video["height"].is_number())
        co_return toolFailure("could not read image dimensions: " + ref);
    const double width = video["width"].get<double>();
    const double height = video["height"].get<double>();
    // Corners are clamped first and rounded after. On a 100x80 image, x=-10, y=20, w=50, h=100
    // gives corners 0,20 and 40,80, so the filter becomes crop=40:60:0:20.
    const double x0 = jsRound(std::max(0.0, x));
    const double y0 = jsRound(std::max(0.0, y));
    const double x1 = jsRound(std::min(width, x + w));
    const double y1 = jsRound(std::min(height, y + h));
    // Rounding can empty a very thin box as well: x=10.1 with w=0.2 has both edges at 10 and is
    // refused here.
    if (!(x1 > x0) || !(y1 > y0)) co_return toolFailure("bbox does not overlap the image");

    // The name depends on the source path and the final corners, so two requests that clamp to the
    // same box share one cache file.
    const std::string hash =
        shortHash(src->str() + "|" + formatNumber(x0) + "," + formatNumber(y0) + "," +
                  formatNumber(x1) + "," + formatNumber(y1));
    const std::optional<ResolvedPath> output = co_await cacheOutput(store, "crops", hash + ".png");
    if (!output) co_return toolFailure("ffmpeg crop failed");
    std::vector<std::string> command{"-y",
                                     "-nostdin",
                                     "-i",
                                     programFileArgument(*src),
                                     "-vf",
                                     "crop=" + formatNumber(x1 - x0) + ":" + formatNumber(y1 - y0) +
                                         ":" + formatNumber(x0) + ":" + formatNumber(y0),
                                     "-frames:v",
                                     "1",
                                     ""};
    const std::size_t outIndex = command.size() - 1;
    auto running =
        runFfmpegToOutput(ctx->runner, store, *output, std::move(command), outIndex, ctx->signal);
    const FfmpegOutputRun run = co_await std::move(running);
    if (!run.produced) co_return toolFailure(runFailure(run.result, "ffmpeg crop failed"));

    const LibraryClipResult clip = co_await registerOutput(
        ctx, output->str(), "crop_" + hash + ".png", MediaKind::Image, "crop_image");
    // The bbox sent back is the one really cut, after clamping and rounding, which may differ from
    // the one asked for.
    co_return Json{{"ok", true},
                   {"media_ref", clip.id},
                   {"filename", clip.filename},
                   {"source_media_ref", store->toRef(src->str())},
                   {"source_size", {{"w", width}, {"h", height}}},
                   {"bbox", {{"x", x0}, {"y", y0}, {"w", x1 - x0}, {"h", y1 - y0}}},
                   {"size", {{"w", x1 - x0}, {"h", y1 - y0}}}};
}

// The last three names are also written into library rows as added_by by their handlers, so
// renaming a tool means changing both places.
void registerBuiltMediaTools(ClientToolRegistry& registry) {
    registry.registerTool("probe_media", probeMediaTool);
    registry.registerTool("run_ffmpeg", runFfmpegTool);
    registry.registerTool("clip_video", clipVideoTool);
    registry.registerTool("crop_image", cropImageTool);
}

}  // namespace reelmint
