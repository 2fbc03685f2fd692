/*
 * Answers three kinds of question about project images by sending prepared pictures to a vision
 * model through the backend proxy. Describing and asking send one down-encoded still per image;
 * finding content measures the image, shrinks it if wide, cuts it into tiles and maps the model's
 * box back to source pixels. Each handler checks its input before the costly work, turns ordinary
 * failures into tool results and lets cancellation through as an exception. Shrunken images and
 * tiles are kept as cached PNGs, so a repeated search can skip ffmpeg.
 */
#include "tools/vision/vision_tools.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "api/ai_proxy.h"
#include "lib/numbers.h"
#include "lib/short_hash.h"
#include "lib/text.h"
#include "storage/fs_like.h"
#include "tools/image_dims.h"
#include "tools/media/ffmpeg_output.h"
#include "tools/media/gemini_encode.h"
#include "tools/media/media_probe.h"
#include "tools/tool_args.h"
#include "tools/vision/vision_plan.h"

namespace reelmint {

namespace {

constexpr const char* VISION_MODEL = "gemini-3.1-flash-lite";
constexpr const char* PROXY_NAME = "vision_image";
// Tags the encoded stills and also names the folder cachedPng writes into.
constexpr const char* CACHE_TAG = "vision";
constexpr double STILL_MAX_DIM = 1536;
constexpr double STILL_QUALITY = 85;
constexpr std::size_t EXCERPT_CHARS = 200;
// Limits how much of an unusable model reply findContentTool hands back to the caller.
constexpr std::size_t RAW_RESPONSE_UNITS = 300;

constexpr const char* DESCRIBE_SYSTEM = "You are a careful visual describer.";
constexpr const char* DESCRIBE_DEFAULT_PROMPT = "Describe what you see in this image.";
constexpr const char* ASK_SYSTEM =
    "You are a careful visual analyst. Respond to queries about the supplied images directly "
    "and concisely. If the image does not contain the information needed to answer, say so.";
constexpr const char* FIND_SYSTEM =
    "You return tight bounding boxes for visible regions on screenshots.";

// A failure the handler turns into its result; AbortError passes by it.
struct VisionFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing argument and one of blanks alone both come out as an empty string, so callers need a
// single emptiness test.
std::string trimmedArg(const Json& args, std::string_view key) {
    return std::string(jsTrim(argString(args, key).value_or("")));
}

std::string text(const std::string_view view) {
    return std::string(view);
}

// The strings in `images` must be the keys under which the same call's media are attached. A null
// `mime` leaves the reply format open; findContentTool passes application/json because it has to
// parse the reply.
Json proxyArgs(std::string system, std::string user, Json images, Json mime) {
    return Json{{"model", VISION_MODEL},
                {"system_prompt", std::move(system)},
                {"user_prompt", std::move(user)},
                {"images", std::move(images)},
                {"response_mime_type", std::move(mime)}};
}

// One paid call, never re-sent: a transient failure is the tool's failure.
QCoro::Task<Json> askModel(Json args, std::vector<std::pair<std::string, AiProxyMedia>> media,
                           AbortSignalPtr signal) {
    AiProxyBody body;
    body.args = std::move(args);
    body.media = std::move(media);
    auto calling = callAiProxy(PROXY_NAME, std::move(body), std::move(signal), RetryOptions{0});
    const AiProxyResult answer = co_await std::move(calling);
    co_return answer.result;
}

// The model's still for the source: the cached down-encode, or the source itself when that
// failed and the source is an image the model reads.
QCoro::Task<AiProxyMedia> preparedStill(ClientToolContextPtr ctx, ResolvedPath src,
                                        std::string ref) {
    GeminiImageOptions options;
    options.maxDim = STILL_MAX_DIM;
    options.quality = STILL_QUALITY;
    options.tag = CACHE_TAG;
    auto encoding = encodeImageForGemini(ctx, src, options);
    const std::string path = co_await std::move(encoding);
    QByteArray bytes = co_await ctx->store->readBytes(path);
    // Getting the source path back means no encoded copy was made, so the bytes may be of any
    // format. They are then sent only if their header shows a still the model reads; an encoded
    // copy skips this test.
    if (path == src.str() &&
        !isModelStillHeader(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        throw VisionFailure("could not read image: " + ref);
    co_return AiProxyMedia{bytes.toStdString(), std::string(".jpg")};
}

// A model answer with `ok` false as the tool's error: its own text, else `fallback`.
std::optional<std::string> modelRefusal(const Json& result, const char* fallback) {
    // A reply without an `ok` field counts as a success; only an explicit false is a refusal.
    if (result.value("ok", true)) return std::nullopt;
    const std::string error = result.value("error", std::string());
    return error.empty() ? std::string(fallback) : error;
}

std::string notFound(const std::string& ref) {
    return "image not found: " + ref +
           ". Pass a library asset id or a project-relative artifact ref (not a system path).";
}

// A null signal means the call cannot be cancelled. Used after awaited processes, so that a
// stopped run is reported as a cancellation and not as a failed probe or encode.
void throwIfAborted(const AbortSignalPtr& signal) {
    if (signal) signal->throwIfAborted();
}

}  // namespace

QCoro::Task<ToolResult> visionDescribeTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string ref = trimmedArg(args, "media_ref");
    std::string prompt = trimmedArg(args, "prompt");
    if (prompt.empty()) prompt = DESCRIBE_DEFAULT_PROMPT;
    const std::optional<ResolvedPath> src = co_await ctx->store->resolveMediaRef(ref);
    if (!src) co_return toolFailure(notFound(ref));
    Json result;
    // Encoding and the model call share this block, so a failure in either becomes a tool failure
    // carrying the exception's text. The abort clause comes first and rethrows, which keeps a
    // cancellation from being reported as a failed tool.
    try {
        auto preparing = preparedStill(ctx, *src, ref);
        AiProxyMedia still = co_await std::move(preparing);
        std::vector<std::pair<std::string, AiProxyMedia>> media;
        media.emplace_back("img0", std::move(still));
        // The name here must match the key given to the attached still just above.
        auto asking = askModel(proxyArgs(DESCRIBE_SYSTEM, prompt, Json::array({"img0"}), nullptr),
                               std::move(media), ctx->signal);
        result = co_await std::move(asking);
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& e) {
        co_return toolFailure(e.what());
    }
    if (std::optional<std::string> refused = modelRefusal(result, "vision call failed"))
        co_return toolFailure(std::move(*refused));
    co_return Json{{"ok", true}, {"description", result.value("text", std::string())}};
}

QCoro::Task<ToolResult> imageAskTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string prompt = trimmedArg(args, "prompt");
    if (prompt.empty()) co_return toolFailure("prompt must be a non-empty string");
    const Json* images = argArray(args, "images");
    if (!images || images->empty()) co_return toolFailure("images must be a non-empty list");
    // Checked before any reference is resolved, so an oversized request costs no file access,
    // encoding or model call.
    if (images->size() > IMAGE_ASK_MAX_IMAGES) {
        co_return toolFailure("too many images: " + std::to_string(images->size()) + " > " +
                              std::to_string(IMAGE_ASK_MAX_IMAGES));
    }
    const ProjectStorePtr store = ctx->store;
    // Read once and passed to each lookup below, so that all references in the request are
    // resolved against the same catalogue.
    const CataloguePtr catalogue = co_await store->readCatalogue();
    std::vector<std::pair<std::string, ResolvedPath>> sources;
    // Every entry is resolved before the first still is encoded: a bad reference in the last place
    // ends the request without encoding the earlier ones. Errors carry the zero-based position,
    // such as image[2] for the third entry.
    for (std::size_t i = 0; i < images->size(); ++i) {
        const std::string at = "image[" + std::to_string(i) + "]: ";
        const Json& entry = (*images)[i];
        if (!entry.is_object()) co_return toolFailure(at + "must be an object");
        const std::string ref = trimmedArg(entry, "media_ref");
        std::optional<ResolvedPath> path;
        if (!ref.empty()) path = co_await store->resolveMediaRef(ref, catalogue);
        // Reached both when the reference is empty and when it resolves to nothing; the two give
        // the same message.
        if (!path) co_return toolFailure(at + "must supply a media_ref");
        sources.emplace_back(ref, std::move(*path));
    }

    Json result;
    try {
        std::vector<std::pair<std::string, AiProxyMedia>> media;
        Json keys = Json::array();
        // Stills are prepared one after another, and each key goes into the media and the key list
        // in the same step. That keeps the order the model sees equal to the order the caller
        // gave. A repeated reference is sent again under its own key.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string key = "img" + std::to_string(i);
            AiProxyMedia still;
            try {
                auto preparing = preparedStill(ctx, sources[i].second, sources[i].first);
                still = co_await std::move(preparing);
            } catch (const VisionFailure& e) {
                // Adds the image's position to a failure that names only the reference. Other
                // exceptions, cancellation among them, pass this clause unchanged and are sorted
                // out by the outer ones.
                throw VisionFailure("image[" + std::to_string(i) + "]: " + e.what());
            }
            media.emplace_back(key, std::move(still));
            keys.push_back(key);
        }
        auto asking = askModel(proxyArgs(ASK_SYSTEM, prompt, std::move(keys), nullptr),
                               std::move(media), ctx->signal);
        result = co_await std::move(asking);
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& e) {
        co_return toolFailure(e.what());
    }
    if (std::optional<std::string> refused = modelRefusal(result, "vision model failed"))
        co_return toolFailure(std::move(*refused));
    co_return Json{{"ok", true},
                   {"prompt", prompt},
                   {"answer", text(jsTrim(result.value("text", std::string())))},
                   {"model", VISION_MODEL},
                   {"n_images", sources.size()}};
}

namespace {

struct ImageDims {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Nothing when the probe fails or gives no positive numeric size; findContentTool reports that as
// an unreadable image.
QCoro::Task<std::optional<ImageDims>> probedSize(ClientToolContextPtr ctx, ResolvedPath path) {
    const Json probe = co_await probePath(ctx->runner, path, ctx->signal);
    // Must come before the result is read, or a probe that was stopped would look like a damaged
    // image.
    throwIfAborted(ctx->signal);
    const Json& video = probe.value("ok", false) ? probe["video"] : Json();
    if (!video.is_object() || !video["width"].is_number() || !video["height"].is_number())
        co_return std::nullopt;
    const double w = video["width"].get<double>();
    const double h = video["height"].get<double>();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes.
    if (!(w > 0) || !(h > 0)) co_return std::nullopt;
    co_return ImageDims{std::int64_t(w), std::int64_t(h)};
}

// A cached ffmpeg product under the vision cache: reused when present, else made through a
// temporary sibling kept only when it is a PNG. Throws VisionFailure with `failure` and the
// error output's excerpt.
QCoro::Task<std::string> cachedPng(ClientToolContextPtr ctx, std::string name,
                                   std::vector<std::string> args, std::string failure) {
    const ProjectStorePtr store = ctx->store;
    const std::string full = co_await store->prepareArtifact(std::string(CACHE_TAG) + "/" + name);
    const std::optional<ResolvedPath> out = co_await store->resolveWritable(full);
    // The path is resolved for writing even when the file already exists, so a missing cache
    // folder fails here before any reuse.
    if (!out) throw VisionFailure(failure + ": no cache folder");
    if (co_await store->exists(full)) co_return full;
    // An empty last argument is kept for the output, and its index tells the runner which one it
    // is. Callers must therefore pass arguments that end just before the output path, as
    // ffmpegArgs does.
    args.emplace_back();
    const std::size_t outIndex = args.size() - 1;
    auto running = runFfmpegToOutput(ctx->runner, store, *out, std::move(args), outIndex,
                                     ctx->signal, std::nullopt, isPngHeader);
    const FfmpegOutputRun run = co_await std::move(running);
    // Tested before `produced`, since a cancelled run also leaves no output and would otherwise be
    // thrown as a VisionFailure.
    throwIfAborted(ctx->signal);
    if (!run.produced)
        throw VisionFailure(failure + ": " + stderrExcerpt(run.result.stderr, EXCERPT_CHARS));
    co_return full;
}

std::vector<std::string> ffmpegArgs(const ResolvedPath& input, std::string filter) {
    // The log level limits ffmpeg's error output to real errors, so the short excerpt in a failure
    // message is not filled with banner or progress text.
    return {"-y",  "-hide_banner",   "-loglevel", "error", "-i", programFileArgument(input),
            "-vf", std::move(filter)};
}

// Cuts the tiles side by side, at most as many at once as there are cores; the paths in
// tile order. The first failure (in tile order) is thrown once every crop has ended.
QCoro::Task<std::vector<std::string>> cutTiles(ClientToolContextPtr ctx, ResolvedPath image,
                                               std::int64_t width, std::vector<TileSpan> plan) {
    // State common to all lanes. `paths` and `errors` have one slot per tile, so results keep tile
    // order whatever order the crops finish in; `next` is the first tile not yet taken.
    struct Shared {
        std::vector<std::string> paths;
        std::vector<std::exception_ptr> errors;
        std::size_t next = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->paths.resize(plan.size());
    shared->errors.resize(plan.size());
    // The lambda captures nothing and takes its data as parameters, which live in each coroutine's
    // own frame across suspensions.
    auto worker = [](ClientToolContextPtr ctx, ResolvedPath image, std::int64_t width,
                     std::vector<TileSpan> plan,
                     std::shared_ptr<Shared> shared) -> QCoro::Task<void> {
        while (shared->next < plan.size()) {
            // No await stands between the loop test and this increment, so lanes taking turns on
            // one thread cannot claim the same tile. An await placed between them would break
            // that.
            const std::size_t i = shared->next++;
            const TileSpan tile = plan[i];
            try {
                // The name covers the image path, index, offset and height, so a different tile
                // plan for the same image does not pick up crops of the old one.
                const std::string name =
                    "tile_" +
                    shortHash(image.str() + "|" + std::to_string(i) + "|" +
                              std::to_string(tile.y0) + "|" + std::to_string(tile.height)) +
                    ".png";
                auto cutting = cachedPng(ctx, name,
                                         ffmpegArgs(image, "crop=" + std::to_string(width) + ":" +
                                                               std::to_string(tile.height) +
                                                               ":0:" + std::to_string(tile.y0)),
                                         "tile crop failed");
                shared->paths[i] = co_await std::move(cutting);
            } catch (...) {
                shared->errors[i] = std::current_exception();
                // Stop or a failed crop: the tiles not begun are not needed.
                shared->next = plan.size();
            }
        }
    };
    // With 8 tiles and 4 cores, four lanes start and each takes another tile when its crop ends;
    // with 2 tiles only two start. The inner maximum covers a thread count that Qt could not
    // determine.
    const std::size_t lanes =
        std::min<std::size_t>(plan.size(), std::size_t(std::max(1, QThread::idealThreadCount())));
    std::vector<QCoro::Task<void>> running;
    running.reserve(lanes);
    for (std::size_t i = 0; i < lanes; ++i)
        running.push_back(worker(ctx, image, width, plan, shared));
    // A lane stores its crop's exception instead of throwing it, so this loop waits for all of
    // them and no crop is still running when the function leaves. Errors are then searched by
    // index: if tiles 3 and 1 both failed, tile 1's error is thrown.
    for (QCoro::Task<void>& task : running) co_await std::move(task);
    for (const std::exception_ptr& error : shared->errors)
        if (error) std::rethrow_exception(error);
    co_return std::move(shared->paths);
}

}  // namespace

QCoro::Task<ScreenshotTiles> prepareScreenshotTiles(ClientToolContextPtr ctx, ResolvedPath src,
                                                    std::int64_t width, std::int64_t height) {
    // Starts out describing the unshrunken image. With factor 1 these values stand and the tiles
    // are cut straight from the source.
    ScreenshotTiles out;
    out.factor = downsampleFactor(width);
    out.sampledWidth = width;
    out.sampledHeight = height;
    ResolvedPath image = src;
    if (out.factor > 1) {
        const std::string f = std::to_string(out.factor);
        auto shrinking = cachedPng(ctx, "ds_" + shortHash(src.str() + "|" + f) + ".png",
                                   ffmpegArgs(src, "scale=iw/" + f + ":ih/" + f + ":flags=lanczos"),
                                   "downsample failed");
        const std::string path = co_await std::move(shrinking);
        const std::optional<ResolvedPath> resolved = co_await ctx->store->resolveWritable(path);
        if (!resolved) throw VisionFailure("downsample failed: no cache folder");
        image = *resolved;
        // The down-sample is a PNG of ours: its header gives its size, so a repeat runs no
        // process at all.
        std::optional<MediaProbe> head;
        // The tiles are cropped from the shrunken file, so its real size is preferred to a
        // calculated one. PNG states width and height within its first 24 bytes, so a short head
        // is enough.
        try {
            head = co_await ctx->store->probeMedia(path, 64);
        } catch (const FsError&) {
            // Unreadable here: the size follows from the factor.
        }
        const std::optional<ImageSize> stated =
            head ? readImageSize(
                       std::string_view(head->head.constData(), std::size_t(head->head.size())))
                 : std::nullopt;
        const bool known = stated && stated->width > 0 && stated->height > 0;
        // The fallback uses whole-number division: a width of 3001 with factor 2 is taken as 1500.
        // Rounding up could ask for a crop wider than the image, which ffmpeg refuses.
        out.sampledWidth = known ? stated->width : width / out.factor;
        out.sampledHeight = known ? stated->height : height / out.factor;
    }
    // Planned on the shrunken height, so offsets and heights in the plan are shrunken pixels;
    // mapTileBox needs the factor to bring them back. An empty plan returns with no paths, and
    // findContentTool turns that into a failure.
    out.plan = tilePlan(out.sampledHeight);
    if (out.plan.empty()) co_return out;
    auto cutting = cutTiles(ctx, image, out.sampledWidth, out.plan);
    out.paths = co_await std::move(cutting);
    co_return out;
}

QCoro::Task<ToolResult> findContentTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string prompt = trimmedArg(args, "prompt");
    const std::string ref = trimmedArg(args, "media_ref");
    if (ref.empty()) co_return toolFailure("media_ref is required", Json{{"prompt", prompt}});
    // Attached to later failures so the caller can tell which request failed; once the model has
    // replied, rawResponse adds the start of its text.
    const Json withRef{{"prompt", prompt}, {"media_ref", ref}};
    const std::optional<ResolvedPath> src = co_await ctx->store->resolveMediaRef(ref);
    if (!src) co_return toolFailure("image not found: " + ref, withRef);

    try {
        auto probing = probedSize(ctx, *src);
        // The size of the untouched source. It sets the shrink factor, bounds the mapped box and
        // is reported as image_size.
        const std::optional<ImageDims> full = co_await std::move(probing);
        if (!full) co_return toolFailure("could not read image: " + ref, withRef);

        auto preparing = prepareScreenshotTiles(ctx, *src, full->width, full->height);
        const ScreenshotTiles prepared = co_await std::move(preparing);
        if (prepared.paths.empty()) co_return toolFailure("tiling produced no tiles", withRef);
        const std::vector<std::string>& tiles = prepared.paths;

        std::vector<std::pair<std::string, AiProxyMedia>> media;
        Json keys = Json::array();
        // Keys count from 0 while the prompt numbers tiles from 1, so the tile the model calls 1
        // is sent as tile0. The sending order must stay top to bottom, as the prompt promises.
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const QByteArray bytes = co_await ctx->store->readBytes(tiles[i]);
            const std::string key = "tile" + std::to_string(i);
            media.emplace_back(key, AiProxyMedia{bytes.toStdString(), std::string(".png")});
            keys.push_back(key);
        }

        Json result;
        // This inner block covers only the model call, so its errors get the model prefix while
        // errors from shrinking or cropping keep their own text.
        try {
            auto asking = askModel(proxyArgs(FIND_SYSTEM, tilePrompt(tiles.size(), prompt),
                                             std::move(keys), "application/json"),
                                   std::move(media), ctx->signal);
            result = co_await std::move(asking);
        } catch (const AbortError&) {
            throw;
        } catch (const std::exception& e) {
            throw VisionFailure(std::string("vision model failed: ") + e.what());
        }
        if (!result.value("ok", true))
            throw VisionFailure("vision model failed: " + result.value("error", std::string()));

        const Json& said = result["text"];
        // A missing or non-string text becomes an empty string, which then fails to parse and
        // takes the same path as an unreadable reply.
        const std::string raw = said.is_string() ? said.get<std::string>() : std::string();
        const Json rawResponse{{"prompt", prompt},
                               {"media_ref", ref},
                               {"raw_response", text(utf16Prefix(raw, RAW_RESPONSE_UNITS))}};
        const std::optional<TileAnswer> answer = readTileAnswer(raw);
        if (!answer)
            co_return toolFailure("vision model returned no parseable tile/bbox", rawResponse);
        // readTileAnswer has already rounded the number but not checked its range. With 3 tiles, 0
        // and 4 are refused here, before the value is used as an index into the plan.
        if (answer->tile < 1 || answer->tile > double(tiles.size())) {
            co_return toolFailure("vision model picked tile=" + formatNumber(answer->tile) +
                                      " but only " + std::to_string(tiles.size()) + " tiles exist",
                                  rawResponse);
        }
        const std::size_t index = std::size_t(answer->tile) - 1;
        const PixelBox box = mapTileBox(answer->box, prepared.plan[index], prepared.sampledWidth,
                                        prepared.factor, full->width, full->height);
        // A target the model did not find also arrives here if it follows the prompt: tile 1 with
        // four zeros maps to a box of zero size at 0,0, with `ok` true and the label "not found".
        // Callers must look at the label or the size to tell the cases apart.
        co_return Json{{"ok", true},
                       {"prompt", prompt},
                       {"media_ref", ref},
                       {"bbox",
                        {{"x", jsonNumber(box.x)},
                         {"y", jsonNumber(box.y)},
                         {"w", jsonNumber(box.w)},
                         {"h", jsonNumber(box.h)}}},
                       {"label", answer->label},
                       {"contents", answer->contents},
                       {"tile", jsonNumber(answer->tile)},
                       {"n_tiles", tiles.size()},
                       {"image_size", {{"w", full->width}, {"h", full->height}}}};
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& e) {
        co_return toolFailure(e.what(), withRef);
    }
}

void registerBuiltVisionTools(ClientToolRegistry& registry) {
    registry.registerTool("vision_describe", visionDescribeTool)
        .registerTool("image_ask", imageAskTool)
        .registerTool("find_content", findContentTool);
}

}  // namespace reelmint
