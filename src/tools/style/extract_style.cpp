/*
 * Turns a few reference videos into a named style: it gathers and encodes them, has them analysed
 * in one paid call, and stores the resulting Markdown with its metadata. Control runs from
 * extractStyleTool, which validates the arguments, through extract, which calls gather, analyze
 * and writeVersion in that order. Checks on name, length and payload come before the paid call,
 * and the name is checked once more after it. Helpers report a problem by throwing, and the tool
 * turns the exception into a failed result, while a Stop passes through.
 */
#include "tools/style/extract_style.h"

#include <QByteArray>
#include <QDateTime>
#include <utility>
#include <vector>

#include "api/ai_proxy.h"
#include "formats/media_formats.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "storage/project_registry.h"
#include "tools/import/content_kind.h"
#include "tools/media/media_probe.h"
#include "tools/style/style_references.h"
#include "tools/style_schema.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

constexpr std::size_t PREVIEW_UNITS = 1200;
constexpr double BYTES_PER_MB = 1000000;

// The references as text, trimmed, blank ones dropped.
std::vector<std::string> referencesOf(const Json& args) {
    std::vector<std::string> refs;
    const Json* list = argArray(args, "references");
    if (!list) return refs;
    for (const Json& entry : *list) {
        std::string text;
        // Numbers are accepted in their text form, in case a reference was sent without quotes.
        // Entries of any other type leave the text empty and are dropped.
        if (entry.is_string()) {
            text = std::string(jsTrim(entry.get_ref<const std::string&>()));
        } else if (entry.is_number()) {
            text = formatNumber(entry.get<double>());
        }
        if (!text.empty()) refs.push_back(std::move(text));
    }
    return refs;
}

// A number kept to `digits` decimals, as JSON.
Json fixedNumber(double value, int digits) {
    // Rounds by way of text, so 12.34 at one decimal becomes "12.3" and then the number 12.3. Text
    // that does not parse as a number gives 0.
    return jsonNumber(parseNumber(toFixed(value, digits)).value_or(0));
}

// Token counts are informational, so a missing or non-numeric one is reported as 0 and does not
// fail a finished analysis.
Json countOrZero(const Json& result, const char* key) {
    const Json value = result.value(key, Json());
    return value.is_number() ? value : Json(0);
}

std::string styleDir(const ProjectStorePtr& store, const std::string& name) {
    return joinPath(store->projectDir(), INTERNAL_DIR, "styles", name);
}

// A style occupies its name in either form, as a folder or as a single <name>.md file beside the
// folders.
QCoro::Task<bool> styleTaken(ProjectStorePtr store, std::string name) {
    const std::string dir = styleDir(store, name);
    const bool folder = co_await store->exists(dir);
    if (folder) co_return true;
    co_return co_await store->exists(dir + ".md");
}

std::string takenText(const std::string& name) {
    return "style '" + name + "' already exists; choose another name";
}

// What the analysis is sent: one encode (or the source) per reference, in order.
struct Gathered {
    // Pairs of key and content, the key being "v0", "v1" and so on. The entry at position i
    // belongs to the duration at position i.
    std::vector<std::pair<std::string, AiProxyMedia>> media;
    Json durations = Json::array();
    double totalSeconds = 0;
    // Sum of the bytes actually sent, meaning the encodes or the sources that stand in for them,
    // not the size of the original references.
    std::uint64_t payloadBytes = 0;
};

// Handles the references one after another and throws at the first that fails, so the result is
// either complete or absent.
QCoro::Task<Gathered> gather(ClientToolContextPtr ctx, std::vector<StyleReference> refs) {
    Gathered gathered;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // Counts from 1 for messages shown to the user, while the media keys count from 0: the
        // first reference is "reference 1" and "v0".
        const std::size_t index = i + 1;
        auto fetching = styleReferenceSource(ctx, refs[i], index);
        const ResolvedPath source = co_await std::move(fetching);
        auto probing = probePath(ctx->runner, source, ctx->signal);
        const Json probe = co_await std::move(probing);
        // A missing, non-numeric or non-positive duration is recorded as 0 and not skipped, which
        // keeps the durations in step with the media.
        const Json duration = probe.value("duration_s", Json());
        const double seconds =
            duration.is_number() && duration.get<double>() > 0 ? duration.get<double>() : 0;
        gathered.durations.push_back(jsonNumber(seconds));
        gathered.totalSeconds += seconds;

        auto encoding = styleEncode(ctx, source);
        std::optional<std::string> sent = co_await std::move(encoding);
        // No encode is not yet a failure.
        if (!sent) {
            // The source goes instead, but only one that holds a picture or sound: a saved
            // web page must not reach the paid analysis.
            auto checking = contentMismatch(ctx->runner, source, QByteArray(), MediaKind::Video,
                                            std::string(lastPathSegment(source.str())));
            const std::optional<std::string> mismatch = co_await std::move(checking);
            // Looked at before the verdict is used, so a Stop during the check ends as a Stop and
            // not as a complaint about the video.
            if (ctx->signal) ctx->signal->throwIfAborted();
            if (mismatch)
                throw StyleFailure("reference " + std::to_string(index) + ": '" + refs[i].text +
                                   "' is not a readable video");
            sent = source.str();
        }
        const QByteArray bytes = co_await ctx->store->readBytes(*sent);
        gathered.payloadBytes += std::uint64_t(bytes.size());
        // Tested on the running total after each reference, so an oversized set stops before the
        // remaining ones are fetched and encoded. A megabyte is 1000000 bytes here: 19500000 bytes
        // are shown as 19.5 MB.
        if (gathered.payloadBytes > MAX_STYLE_PAYLOAD_BYTES)
            throw StyleFailure("reference payload " +
                               toFixed(double(gathered.payloadBytes) / BYTES_PER_MB, 1) +
                               " MB exceeds the inline transport limit (19 MB). Trim references; "
                               "a GCS-backed long-video path is a planned follow-up.");
        gathered.media.emplace_back("v" + std::to_string(i),
                                    AiProxyMedia{bytes.toStdString(), ".mp4"});
    }
    co_return gathered;
}

// The analysis's Markdown; throws its failure.
QCoro::Task<AiProxyResult> analyze(ClientToolContextPtr ctx, Gathered gathered, int fps) {
    // The keys are listed in gathering order, so the service can match each video with the
    // duration at the same position.
    Json videos = Json::array();
    for (const auto& [key, media] : gathered.media) videos.push_back(key);
    AiProxyBody body;
    // The count and the keys are taken before the media is moved into the body below; after the
    // move the vector can no longer be relied on for either.
    body.args = Json{{"fps", fps},
                     {"n", gathered.media.size()},
                     {"videos", std::move(videos)},
                     {"durations", std::move(gathered.durations)}};
    body.media = std::move(gathered.media);
    // A paid call: never sent twice on an unclear failure.
    auto calling = callAiProxy("style_analyze", std::move(body), ctx->signal);
    AiProxyResult answer = co_await std::move(calling);
    const Json& result = answer.result;
    // Only an explicit false counts as a reported failure. An answer without the flag goes on to
    // the body check, which decides whether it is usable.
    if (result.value("ok", Json()) == false) {
        const Json error = result.value("error", Json());
        throw StyleFailure(error.is_string() && !error.get_ref<const std::string&>().empty()
                               ? error.get<std::string>()
                               : std::string("analyze stage failed"));
    }
    // Guarantees a non-blank string body to the caller, which reads it without testing again.
    const Json text = result.value("body", Json());
    if (!text.is_string() || jsTrim(text.get_ref<const std::string&>()).empty())
        throw StyleFailure("analyze stage produced empty output");
    co_return answer;
}

// Everything writeVersion needs for one version: the Markdown goes to two files, the references
// into the metadata, and the analysis record into its own file.
struct StyleVersion {
    std::string name;
    std::string body;
    Json references;
    Json analyzeJson;
};

// Writes the version's files in order: versions/v<N>.md, style.md, meta.json, then
// extraction/analyze.json. Returns N.
QCoro::Task<std::int64_t> writeVersion(ProjectStorePtr store, StyleVersion version) {
    const std::string dir = styleDir(store, version.name);
    const std::string metaPath = joinPath(dir, "meta.json");
    Json meta = co_await store->readJson(metaPath, Json());
    const std::string now = isoTimeMs(QDateTime::currentMSecsSinceEpoch());
    // Read before the metadata may be reset, so the number outlives a reset caused by a missing
    // version list. With a stored 3 and no list, the next version is still 4 and v3.md is not
    // overwritten.
    const std::optional<std::int64_t> current = argInteger(meta, "current_version");
    if (!meta.is_object() || !current || !argArray(meta, "versions"))
        meta = Json{{"name", version.name},
                    {"current_version", 0},
                    {"created_at", now},
                    {"updated_at", now},
                    {"versions", Json::array()}};
    // A new style has no current version and starts at 1.
    const std::int64_t n = current.value_or(0) + 1;
    meta["current_version"] = n;
    meta["updated_at"] = now;
    // Counted now because the references are moved into the entry below, where the summary text
    // also needs their number.
    const std::size_t count = version.references.size();
    meta["versions"].push_back(Json{{"version", n},
                                    {"origin", "extraction"},
                                    {"references", std::move(version.references)},
                                    {"diff_summary", "extracted from " + std::to_string(count) +
                                                         " reference(s) (single Gemini pass)"},
                                    {"timestamp", now}});
    // The same body is written twice: v<N>.md keeps this version, while style.md holds the current
    // one under a fixed name. The metadata comes after both, so it does not name a version whose
    // text was refused.
    const std::vector<std::pair<std::string, std::string>> files{
        {joinPath(dir, "versions", "v" + std::to_string(n) + ".md"), version.body},
        {joinPath(dir, "style.md"), version.body},
        {metaPath, toJsonText(meta)},
        {joinPath(dir, "extraction", "analyze.json"), toJsonText(version.analyzeJson)}};
    for (const auto& [path, text] : files) {
        // The first refused write throws, so the files after it are not attempted.
        const bool written = co_await store->writeProjectText(path, text);
        if (!written) throw StyleFailure("style '" + version.name + "' could not be written");
    }
    co_return n;
}

// Required dimensions come first, then the optional ones, each group in the order the parser gave.
Json dimensionsPresent(const ParsedStyle& parsed) {
    Json present = Json::array();
    for (const std::string& id : parsed.presentRequired) present.push_back(id);
    for (const std::string& id : parsed.presentOptional) present.push_back(id);
    return present;
}

// Turns the missing ids into display names by looking them up in the schema; an id the schema does
// not know adds no name. The result is an empty array when nothing required is missing.
Json missingWarnings(const ParsedStyle& parsed) {
    Json warnings = Json::array();
    if (parsed.missingRequired.empty()) return warnings;
    std::string names;
    for (const std::string& id : parsed.missingRequired) {
        for (const StyleDimension& dimension : styleDimensions()) {
            if (dimension.id != id) continue;
            if (!names.empty()) names += ", ";
            names += dimension.display;
        }
    }
    warnings.push_back("generated style missing required dimension(s): " + names +
                       " (consider re-running or editing)");
    return warnings;
}

QCoro::Task<ToolResult> extract(ClientToolContextPtr ctx, std::vector<std::string> refs,
                                std::string name) {
    const ProjectStorePtr store = ctx->store;
    // Checked first, so a name already in use costs no download, encode or analysis.
    const bool taken = co_await styleTaken(store, name);
    if (taken) co_return toolFailure(takenText(name));
    auto resolving = resolveStyleReferences(ctx, refs);
    std::vector<StyleReference> resolved = co_await std::move(resolving);
    auto gathering = gather(ctx, std::move(resolved));
    Gathered gathered = co_await std::move(gathering);

    // The lengths are known only once the references have been gathered, so the cap is applied
    // here, still ahead of the paid call. Exactly the maximum is allowed.
    if (gathered.totalSeconds > MAX_STYLE_TOTAL_SECONDS)
        co_return toolFailure("total reference length " + toFixed(gathered.totalSeconds, 0) +
                              "s exceeds the 1-hour cap (3600s); use fewer/shorter references");
    const int fps = styleAnalysisFps(gathered.totalSeconds);
    // The totals are taken out now because the gathered data is moved into the analysis below.
    const double totalSeconds = gathered.totalSeconds;
    const double payloadMb = double(gathered.payloadBytes) / BYTES_PER_MB;
    auto analyzing = analyze(ctx, std::move(gathered), fps);
    const AiProxyResult answer = co_await std::move(analyzing);
    const std::string body = answer.result["body"].get<std::string>();
    const Json inputTokens = countOrZero(answer.result, "input_tokens");
    const Json outputTokens = countOrZero(answer.result, "output_tokens");

    // Parsed only to report which dimensions are present or missing. An incomplete style is still
    // saved, with a warning, so the paid result is not lost.
    const ParsedStyle parsed = parseStyleMarkdown(name, body);
    // These are the references as the caller gave them, trimmed, and not the resolved sources.
    const Json references(refs);
    StyleVersion version{name, body, references,
                         Json{{"fps", fps},
                              {"n_references", refs.size()},
                              {"total_seconds", fixedNumber(totalSeconds, 1)},
                              {"payload_mb", fixedNumber(payloadMb, 2)},
                              {"input_tokens", inputTokens},
                              {"output_tokens", outputTokens},
                              {"references", references}}};
    // The analysis took a while: a style made meanwhile under the same name is kept.
    const bool takenSince = co_await styleTaken(store, name);
    if (takenSince) co_return toolFailure(takenText(name));
    auto writing = writeVersion(store, std::move(version));
    const std::int64_t n = co_await std::move(writing);

    // The path is given relative to the project, and the preview is cut to PREVIEW_UNITS UTF-16
    // units; the full body is in the file.
    co_return Json{
        {"ok", true},
        {"style_name", name},
        {"version", n},
        {"style_path", store->toRef(joinPath(styleDir(store, name), "style.md"))},
        {"references", references},
        {"metrics_summary",
         {{"fps", fps},
          {"total_seconds", fixedNumber(totalSeconds, 1)},
          {"payload_mb", fixedNumber(payloadMb, 2)},
          {"dimensions_present", dimensionsPresent(parsed)}}},
        {"draft_preview", std::string(utf16Prefix(body, PREVIEW_UNITS))},
        {"cost", {{"analyze_input_tokens", inputTokens}, {"analyze_output_tokens", outputTokens}}},
        {"warnings", missingWarnings(parsed)}};
}

}  // namespace

// Lowers the frame rate as the material grows, which limits the number of frames: 300 s at 16 fps
// and 600 s at 8 fps both make 4800. The bounds are inclusive, so 300 s gets 16 and 301 s gets 8.
// At 4 fps a full hour makes 14400 frames.
int styleAnalysisFps(double totalSeconds) {
    if (totalSeconds <= 300) return 16;
    if (totalSeconds <= 600) return 8;
    return 4;
}

QCoro::Task<ToolResult> extractStyleTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    std::vector<std::string> refs = referencesOf(args);
    if (refs.empty()) co_return toolFailure("no references provided");
    // Blank entries are already gone, so they do not count towards the limit.
    if (refs.size() > MAX_STYLE_REFERENCES)
        co_return toolFailure("too many references (" + std::to_string(refs.size()) + "); max 5");
    std::string name = argString(args, "style_name").value_or("");
    if (!isValidStyleName(name))
        co_return toolFailure("style_name must be lowercase a-z0-9 with - or _ (2-64 chars)");
    // The one place where failures thrown by the helpers become an answer for the model, with the
    // exception's text as the error.
    try {
        auto extracting = extract(ctx, std::move(refs), std::move(name));
        co_return co_await std::move(extracting);
    } catch (const AbortError&) {
        // Passed on so that a Stop ends the call and is not reported as a failed extraction.
        throw;
    } catch (const std::exception& error) {
        co_return toolFailure(error.what());
    }
}

void registerBuiltStyleTools(ClientToolRegistry& registry) {
    registry.registerTool("extract_style", extractStyleTool);
}

}  // namespace reelmint
