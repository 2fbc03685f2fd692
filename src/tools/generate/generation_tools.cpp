/*
 * Answers the list_models, generate_image and generate_video tool calls, the last two by starting
 * a paid job. Both generate tools pick a model, check the arguments against its entry, encode the
 * reference images, build the proxy body and hand a SubmitSpec to submitGeneration, in that order,
 * so a refusal returns before a row exists or money is spent. Their reply carries placeholder ids
 * with the status "generating". callVisualModel runs later inside the job, so what it throws fails
 * the placeholders and never reaches the tool's reply.
 */
#include "tools/generate/generation_tools.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "api/ai_proxy.h"
#include "api/api_errors.h"
#include "lib/text.h"
#include "tools/generate/models.h"
#include "tools/media/gemini_encode.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

// A missing argument and a blank one both give "", which the callers read as not given.
std::string trimmed(const Json& args, std::string_view key) {
    return std::string(jsTrim(argString(args, key).value_or("")));
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The non-blank entries of a list, as text.
std::vector<std::string> refList(const Json& args, std::string_view key) {
    std::vector<std::string> refs;
    const Json* list = argArray(args, key);
    if (!list) return refs;
    for (const Json& item : *list) {
        std::string text;
        // A numeric item becomes its JSON text, so 12 is looked up as "12". Items of other types
        // leave the text empty and are dropped below, so the result can be shorter than the list
        // given.
        if (item.is_string())
            text = item.get<std::string>();
        else if (item.is_number())
            text = toJsonText(item, 0);
        if (!jsTrim(text).empty()) refs.push_back(std::move(text));
    }
    return refs;
}

// A validation failure: returned before anything is written or paid for.
struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reference resolved and down-encoded to a JPEG within 2048 by 2048 pixels.
QCoro::Task<AiProxyMedia> referenceMedia(ClientToolContextPtr ctx, std::string ref,
                                         std::string missing) {
    const std::optional<ResolvedPath> path = co_await ctx->store->resolveMediaRef(ref);
    // `missing` is the start of the message and the reference completes it. The generate tools
    // catch Invalid alone and turn it into a tool failure; an exception from the encoding or the
    // read below passes through them.
    if (!path) throw Invalid(missing + ref);
    GeminiImageOptions options;
    options.maxDim = 2048;
    options.quality = 90;
    options.tag = "genref";
    QCoro::Task<std::string> encoding = encodeImageForGemini(ctx, *path, std::move(options));
    const std::string encoded = co_await std::move(encoding);
    // What is sent is the encoded copy, not the user's file, which is why the extension is ".jpg"
    // whatever format the reference had.
    QByteArray bytes = co_await ctx->store->readBytes(encoded);
    co_return AiProxyMedia{bytes.toStdString(), ".jpg"};
}

// Worded for the agent: it steers to another model or back to the user, since a retry of the same
// model would meet the same limit.
std::string rateLimited(const std::string& id, const char* kind) {
    return id + " is rate-limited / out of quota right now (429). Do NOT retry the same model " +
           "— either switch to a DIFFERENT " + kind +
           " model (call list_models for options), or if none is available, tell the user " +
           "it's rate-limited and to try again shortly.";
}

// The paid call of an image or a video job.
QCoro::Task<std::vector<GeneratedOutput>> callVisualModel(std::string name, std::string modelId,
                                                          std::string kind, AiProxyBody body) {
    // Declared outside the try so that the answer outlives it; past the catch it always holds a
    // value.
    std::optional<AiProxyResult> answer;
    try {
        QCoro::Task<AiProxyResult> calling = callAiProxy(name, std::move(body));
        answer = co_await std::move(calling);
    } catch (const RateLimitError&) {
        throw std::runtime_error(rateLimited(modelId, kind.c_str()));
    }
    const Json& result = answer->result;
    // A rate limit can arrive as a thrown RateLimitError or as this reason in an ordinary answer,
    // and both must give the same advice. Tested before "ok", or the general error text would win.
    if (result.value("reason", Json()) == "rate_limited")
        throw std::runtime_error(rateLimited(modelId, kind.c_str()));
    // Only an explicit false is a failure here. An answer without "ok" yields null, which does not
    // equal false, and goes on to the media check.
    if (result.value("ok", Json()) == false) {
        const Json error = result.value("error", Json());
        throw std::runtime_error(error.is_string() && !error.get<std::string>().empty()
                                     ? error.get<std::string>()
                                     : kind + " generation failed");
    }
    // An answer without files fails the whole job here with a message that names the model; an
    // empty list returned to runJob would fail each row with its general "the model returned no
    // output".
    if (!answer->media || answer->media->empty())
        throw std::runtime_error(
            kind == "image"
                ? "image generation returned no images (model=" + modelId + ")"
                : "video generation returned no downloadable file (model=" + modelId + ")");
    co_return proxyOutputs(*answer->media);
}

// A lever passed on as given, when it is given: a number or a non-blank text.
void putOptional(Json& args, const Json& given, const std::string& key) {
    // Leaves the body untouched when the key is absent, so the provider's own default applies.
    if (!given.is_object() || !given.contains(key)) return;
    const Json& value = given[key];
    const bool blank = value.is_string() && jsTrim(value.get_ref<const std::string&>()).empty();
    // Zero counts as given, so a seed of 0 is sent. Booleans, nulls, lists and objects are dropped
    // without a refusal.
    if ((value.is_number() || value.is_string()) && !blank) args[key] = value;
}

// The lever's value, or "" for a model that takes no such lever.
std::string lever(const Json& args, std::string_view key, const std::vector<std::string>& allowed) {
    // A lever the model does not have is ignored rather than refused: "quality" given to a model
    // with no qualities becomes "", which `unlisted` lets through.
    return allowed.empty() ? std::string() : trimmed(args, key);
}

// "<id> <lever> must be one of [...]" for a set value the model does not list.
std::optional<std::string> unlisted(const GenModel& model, const char* name,
                                    const std::string& value,
                                    const std::vector<std::string>& allowed) {
    // An unset value passes, which leaves the caller to choose a default or omit the lever.
    if (value.empty() || contains(allowed, value)) return std::nullopt;
    return model.id + " " + name + " must be one of " + compactList(allowed);
}

// A checked request. `model` points into the list handed to askedModel, so that list must outlive
// this value.
struct Asked {
    std::string prompt;
    const GenModel* model = nullptr;
};

// The prompt and the model of a generate call, or the refusal.
std::variant<std::string, Asked> askedModel(const Json& args, const char* kind,
                                            const std::vector<GenModel>& models,
                                            std::string_view fallback) {
    Asked asked;
    asked.prompt = trimmed(args, "prompt");
    if (asked.prompt.empty()) return std::string("prompt is required");
    const std::string given = trimmed(args, "model");
    // A missing or blank model falls back to the default. A given id has to match exactly,
    // including case; otherwise the refusal lists the valid ids for the agent to choose from.
    const std::string_view id = given.empty() ? fallback : std::string_view(given);
    for (const GenModel& model : models)
        if (model.id == id) asked.model = &model;
    if (!asked.model)
        return std::string("unknown ") + kind + " model " + toJsonText(Json(given), 0) +
               "; call list_models (options: " + modelIdList(models) + ")";
    return asked;
}

}  // namespace

// JSON text, so each item stands in quotes in a refusal and can be copied back as an argument.
std::string compactList(const std::vector<std::string>& items) {
    return toJsonText(Json(items), 0);
}

// Keeps one output per file in the same order, because runJob pairs output i with placeholder i.
// An unreadable file holds its place as an error: with the second of three unreadable, the second
// row fails while the first and third still get their own images.
std::vector<GeneratedOutput> proxyOutputs(const std::vector<AiProxyFile>& files) {
    std::vector<GeneratedOutput> outputs;
    for (const AiProxyFile& file : files) {
        GeneratedOutput output;
        if (file.bytes)
            output.bytes = QByteArray::fromStdString(*file.bytes);
        else
            output.error = "the model returned unreadable data";
        output.ext = file.ext;
        outputs.push_back(std::move(output));
    }
    return outputs;
}

QCoro::Task<ToolResult> listModelsTool(Json args, ClientToolContextPtr) {
    // Case does not matter in the type. An unknown type is not refused: it gives an empty model
    // list, still with "ok" and the defaults.
    const std::string type = asciiLower(trimmed(args, "type"));
    Json models = Json::array();
    if (type.empty() || type == "image")
        for (const GenModel& model : imageModels()) models.push_back(modelInfo(model));
    if (type.empty() || type == "video")
        for (const GenModel& model : videoModels()) models.push_back(modelInfo(model));
    if (type.empty() || type == "audio")
        for (Json& entry : audioModelsInfo()) models.push_back(std::move(entry));
    co_return Json{{"ok", true},
                   {"models", std::move(models)},
                   {"defaults",
                    {{"image", DEFAULTS.image},
                     {"video", DEFAULTS.video},
                     {"tts", DEFAULTS.tts},
                     {"music", DEFAULTS.music}}}};
}

QCoro::Task<ToolResult> generateImageTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    std::variant<std::string, Asked> asked =
        askedModel(args, "image", imageModels(), DEFAULTS.image);
    if (const std::string* refusal = std::get_if<std::string>(&asked))
        co_return toolFailure(*refusal);
    const auto [prompt, model] = std::get<Asked>(std::move(asked));
    double wanted = argNumber(args, "count").value_or(1);
    // The count is adjusted, never refused. With max_images 4, 2.7 gives 2, 10 gives 4 and -3
    // gives 1; 0.5 and NaN become 0 and then 1. A model without max_images makes one image.
    // Clamping before the cast also keeps the value within int.
    wanted = std::isfinite(wanted) ? std::trunc(wanted) : 0;
    if (wanted == 0) wanted = 1;
    const int count = int(std::clamp(wanted, 1.0, double(model->max_images.value_or(1))));
    const std::vector<std::string> refs = refList(args, "reference_images");
    if (!refs.empty() && !model->supports_reference_images)
        co_return toolFailure(model->id + " does not support reference images");
    const std::string quality = lever(args, "quality", model->qualities);
    if (auto refusal = unlisted(*model, "quality", quality, model->qualities))
        co_return toolFailure(*refusal);
    std::string resolution = lever(args, "resolution", model->resolutions);
    if (auto refusal = unlisted(*model, "resolution", resolution, model->resolutions))
        co_return toolFailure(*refusal);
    // Sent, so the provider enforces the aspect ratio instead of reading it as a hint.
    if (resolution.empty() && !model->resolutions.empty()) resolution = model->resolutions.front();
    // The default goes through the same check as a given ratio, so a model that does not list
    // "9:16" needs the argument.
    std::string aspect = trimmed(args, "aspect_ratio");
    if (aspect.empty()) aspect = "9:16";
    if (auto refusal = unlisted(*model, "aspect_ratio", aspect, model->aspect_ratios))
        co_return toolFailure(*refusal);

    AiProxyBody body;
    // The media list must exist before the loop appends to it; without references it is sent
    // empty.
    body.media.emplace();
    Json keys = Json::array();
    try {
        // Each image is stored under a key, "ref0", "ref1" and so on, and the arguments carry the
        // same keys in the same order, which ties the two together. One missing reference refuses
        // the whole call.
        for (std::size_t i = 0; i < refs.size(); ++i) {
            QCoro::Task<AiProxyMedia> reading =
                referenceMedia(ctx, refs[i], "reference image not found: ");
            AiProxyMedia media = co_await std::move(reading);
            const std::string key = "ref" + std::to_string(i);
            body.media->emplace_back(key, std::move(media));
            keys.push_back(key);
        }
    } catch (const Invalid& invalid) {
        co_return toolFailure(invalid.what());
    }
    body.args = Json{{"provider", model->provider},
                     {"backend_id", model->backend_id},
                     {"prompt", prompt},
                     {"count", count},
                     {"reference_images", std::move(keys)}};
    putOptional(body.args, args, "seed");
    putOptional(body.args, args, "negative_prompt");
    body.args["aspect_ratio"] = aspect;
    if (!resolution.empty()) body.args["resolution"] = resolution;
    if (!quality.empty()) body.args["quality"] = quality;

    const std::optional<std::string> name = argString(args, "name");
    SubmitSpec request = generationSpec(*ctx, "generate_image",
                                        count == 1 ? "an image" : std::to_string(count) + " images",
                                        MediaKind::Image, model->id, prompt);
    request.count = count;
    // A given name is shared by all the images of the call; without one they are numbered from 1,
    // so output 0 is "generated-1.png". The name is captured by value because the spec outlives
    // this call.
    request.filename = [name](int i) {
        return name && !jsTrim(*name).empty() ? *name
                                              : "generated-" + std::to_string(i + 1) + ".png";
    };
    // Captures the id and the body by value, since the job runs after this tool has returned. The
    // placeholder ids are ignored: this call writes no scratch files.
    request.run = [id = model->id, body = std::move(body)](std::vector<std::string>) {
        return callVisualModel("generate_image", id, "image", body);
    };
    // Returns once the rows and the ledger record exist, without waiting for the images.
    QCoro::Task<SubmitResult> submitting = submitGeneration(std::move(request));
    const SubmitResult submitted = co_await std::move(submitting);
    Json assets = Json::array();
    for (const std::string& ref : submitted.media_refs)
        assets.push_back(Json{{"media_ref", ref}, {"kind", "image"}});
    co_return Json{{"ok", true},
                   {"model", model->id},
                   {"status", "generating"},
                   {"count", submitted.media_refs.size()},
                   {"assets", std::move(assets)}};
}

QCoro::Task<ToolResult> generateVideoTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    std::variant<std::string, Asked> asked =
        askedModel(args, "video", videoModels(), DEFAULTS.video);
    if (const std::string* refusal = std::get_if<std::string>(&asked))
        co_return toolFailure(*refusal);
    const auto [prompt, model] = std::get<Asked>(std::move(asked));
    double wanted = argNumber(args, "duration").value_or(8);
    wanted = std::isfinite(wanted) ? std::trunc(wanted) : 0;
    // Fractions are cut, so 6.7 gives 6, while 0, 0.9 and NaN all give the default 8. The wide
    // bounds only keep the cast to int defined; they are not a model's limits.
    int duration = wanted == 0 ? 8 : int(std::clamp(wanted, -1e6, 1e6));
    const std::string start = trimmed(args, "start_frame");
    const std::string end = trimmed(args, "end_frame");
    const std::vector<std::string> refs = refList(args, "reference_images");
    if (!start.empty() && !model->supports_start_frame)
        co_return toolFailure(model->id + " does not support a start frame (image-to-video)");
    if (!end.empty() && !model->supports_end_frame)
        co_return toolFailure(model->id + " does not support an end frame (interpolation)");
    if (!refs.empty() && !model->supports_reference_images)
        co_return toolFailure(model->id + " does not support reference images");
    if (!end.empty() && start.empty())
        co_return toolFailure(
            "end_frame requires start_frame (the clip interpolates start_frame -> end_frame)");
    // What passes these checks is one of four forms: the prompt alone, a start frame, a start and
    // an end frame, or reference images alone.
    if (!refs.empty() && (!start.empty() || !end.empty()))
        co_return toolFailure(
            "reference_images is a separate mode; don't combine it with start_frame/end_frame");
    // Unlike the image tool, an unset resolution is not filled in; it is left out of the body.
    const std::string resolution = lever(args, "resolution", model->resolutions);
    if (auto refusal = unlisted(*model, "resolution", resolution, model->resolutions))
        co_return toolFailure(*refusal);
    std::string aspect = trimmed(args, "aspect_ratio");
    if (aspect.empty()) aspect = "9:16";
    if (auto refusal = unlisted(*model, "aspect_ratio", aspect, model->aspect_ratios))
        co_return toolFailure(*refusal);
    // The reference mode has no other length.
    if (!refs.empty()) duration = 8;

    AiProxyBody body;
    body.media.emplace();
    Json refKeys = Json::array();
    try {
        // Pairs of media key and reference, so that frames and reference images share one encoding
        // loop.
        std::vector<std::pair<std::string, std::string>> wantedMedia;
        if (!start.empty()) wantedMedia.emplace_back("start_frame", start);
        if (!end.empty()) wantedMedia.emplace_back("end_frame", end);
        for (std::size_t i = 0; i < refs.size(); ++i)
            wantedMedia.emplace_back("vref" + std::to_string(i), refs[i]);
        for (const auto& [key, ref] : wantedMedia) {
            QCoro::Task<AiProxyMedia> reading = referenceMedia(ctx, ref, "frame not found: ");
            AiProxyMedia media = co_await std::move(reading);
            body.media->emplace_back(key, std::move(media));
            // The prefix tells reference images from the two frames, whose keys go into arguments
            // of their own.
            if (key.starts_with("vref")) refKeys.push_back(key);
        }
    } catch (const Invalid& invalid) {
        co_return toolFailure(invalid.what());
    }
    // Audio is on unless the argument reads as false.
    body.args = Json{{"provider", model->provider},
                     {"backend_id", model->backend_id},
                     {"prompt", prompt},
                     {"aspect_ratio", aspect},
                     {"duration", duration},
                     {"generate_audio", argBool(args, "generate_audio") != false}};
    if (!resolution.empty()) body.args["resolution"] = resolution;
    putOptional(body.args, args, "seed");
    putOptional(body.args, args, "negative_prompt");
    // The value is the key of the encoded frame in the body's media, not the reference the user
    // gave.
    if (!start.empty()) body.args["start_frame"] = "start_frame";
    if (!end.empty()) body.args["end_frame"] = "end_frame";
    if (!refKeys.empty()) body.args["reference_images"] = std::move(refKeys);

    const std::optional<std::string> name = argString(args, "name");
    SubmitSpec request =
        generationSpec(*ctx, "generate_video", "a " + std::to_string(duration) + "s video",
                       MediaKind::Video, model->id, prompt);
    request.filename = [name](int) {
        return name && !jsTrim(*name).empty() ? *name : std::string("generated.mp4");
    };
    // Gives the placeholder row a length before the file exists. Set from the final duration, so
    // reference mode shows 8 whatever was asked.
    request.durationS = duration;
    request.run = [id = model->id, body = std::move(body)](std::vector<std::string>) {
        return callVisualModel("generate_video", id, "video", body);
    };
    QCoro::Task<SubmitResult> submitting = submitGeneration(std::move(request));
    const SubmitResult submitted = co_await std::move(submitting);
    // front() is valid because submitGeneration creates at least one id, and this spec keeps the
    // default count of 1.
    co_return Json{{"ok", true},
                   {"model", model->id},
                   {"kind", "video"},
                   {"status", "generating"},
                   {"media_ref", submitted.media_refs.front()}};
}

// The two generate names are repeated in the job specs and the proxy calls above, so a rename has
// to change them together.
void registerBuiltGenerationTools(ClientToolRegistry& registry) {
    registry.registerTool("list_models", listModelsTool);
    registry.registerTool("generate_image", generateImageTool);
    registry.registerTool("generate_video", generateVideoTool);
}

}  // namespace reelmint
