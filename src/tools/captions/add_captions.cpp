/*
 * Captions the timeline either from the speech on one audio track or from a subtitle file. The
 * speech path takes one snapshot of the timeline, gets phrases once per distinct media_ref, cuts
 * them into cues clip by clip, and keeps the track with the most cues. The subtitle path skips
 * transcription and takes its cues from the file. Both end in commitCaptions, which builds the
 * clips on the pool and hands over a single edit, so a refusal during planning leaves the timeline
 * untouched. AbortError is passed on, while other exceptions caught here become tool failures or
 * per-clip errors.
 */
#include "tools/captions/add_captions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/abort.h"
#include "lib/async.h"
#include "lib/numbers.h"
#include "lib/random.h"
#include "lib/text.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "timeline/model/ids.h"
#include "timeline/model/time_units.h"
#include "tools/captions/caption_plan.h"
#include "tools/tool_args.h"
#include "tools/transcribe/transcribe.h"

namespace reelmint {
namespace {

// Names both the registered tool and the operation given to ctxApplyOp.
constexpr std::string_view OP_ADD_CAPTIONS = "add_captions";
constexpr std::size_t ERROR_TAIL_UNITS = 200;
// The refusal text for max_gap_seconds spells this bound out as "2", so the two have to change
// together.
constexpr double MAX_GAP_LIMIT_SECONDS = 2;

// A blank value counts as absent: a track_id of "  " captions as if none was given instead of
// failing the track lookup.
std::optional<std::string> trimmedArg(const Json& args, std::string_view key) {
    std::optional<std::string> value = argString(args, key);
    if (!value) return std::nullopt;
    std::string trimmed(jsTrim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<Json> objectArg(const Json& args, std::string_view key) {
    const Json* value = argObject(args, key);
    if (!value) return std::nullopt;
    return *value;
}

// The clips are made on the pool against the timeline the call read; the edit then only
// places them.
QCoro::Task<ToolResult> commitCaptions(ClientToolContextPtr ctx, TimelinePtr seen,
                                       std::optional<std::string> textTrackId,
                                       std::vector<CaptionCue> captions, CaptionLook look,
                                       Json source) {
    // The job owns its inputs through the moved captures, so nothing on the pool thread refers
    // back to this coroutine's locals.
    auto making =
        runInPool([seen = std::move(seen), captions = std::move(captions), look = std::move(look)] {
            return captionBatch(captions, look, usedIds(*seen));
        });
    CaptionBatch batch = co_await std::move(making);
    // The draft may be newer than the timeline the ids were picked against, which is why
    // appendCaptions checks them again. The lambda isn't mutable, so a run leaves the batch and
    // source as they were.
    Mutate edit = [textTrackId = std::move(textTrackId), batch = std::move(batch),
                   source = std::move(source)](TimelineDraft& draft) {
        Json result = appendCaptions(draft, textTrackId, batch);
        // Adds where the captions came from, `source` or `source_track`, beside the keys
        // appendCaptions returns; a key of the same name would be overwritten.
        result.update(source);
        return result;
    };
    auto commit = ctxApplyOp(*ctx, std::string(OP_ADD_CAPTIONS), std::move(edit));
    Json receipt = co_await std::move(commit);
    co_return receipt;
}

// Needs a non-null subtitle_media_ref in args, which the caller has checked: indexing a missing
// key would insert a null and look up the text "null".
QCoro::Task<ToolResult> subtitleCaptionsTool(Json args, ClientToolContextPtr ctx,
                                             TimelinePtr timeline) {
    const double fps = canvasFps(*timeline);
    // A reference that isn't a string is looked up by its JSON text, so 42 becomes "42" and can be
    // refused by name instead of throwing a type error.
    const std::string ref = args["subtitle_media_ref"].is_string()
                                ? args["subtitle_media_ref"].get<std::string>()
                                : args["subtitle_media_ref"].dump();
    std::vector<std::string> extra;
    // A key counts by its presence, not its value: {"style": null} beside the reference is refused
    // too.
    for (const auto& [key, value] : args.items())
        if (key != "subtitle_media_ref" && key != "text_track_id") extra.push_back(key);
    if (!extra.empty()) {
        // Sorted so that the message doesn't depend on argument order: style and language give
        // "drop language, style".
        std::sort(extra.begin(), extra.end());
        std::string keys;
        for (const std::string& key : extra) keys += (keys.empty() ? "" : ", ") + key;
        co_return toolFailure("subtitle_media_ref uses the file's text and timing as-is; drop " +
                              keys);
    }
    const std::optional<ResolvedPath> path = co_await ctx->store->resolveMediaRef(ref);
    if (!path) co_return toolFailure("subtitle asset not found: " + ref);
    const std::optional<SubtitleFormat> format = subtitleFormat(path->str());
    if (!format)
        co_return toolFailure("'" + ref +
                              "' is not a subtitle file (.srt/.vtt). Omit subtitle_media_ref to "
                              "caption spoken audio.");
    std::vector<SubtitleCue> cues;
    try {
        const QByteArray bytes = co_await ctx->store->readBytes(path->str());
        cues =
            parseSubtitles(std::string_view(bytes.constData(), std::size_t(bytes.size())), *format);
    } catch (const AbortError&) {
        // Cancellation has to leave as an exception; it must not turn into a "could not read"
        // answer.
        throw;
    } catch (const std::exception& e) {
        co_return toolFailure("could not read '" + ref + "': " + e.what());
    }
    std::vector<CaptionCue> captions = subtitleCaptions(cues, fps);
    if (captions.empty()) co_return toolFailure("no speech detected to caption");
    // Extra arguments were refused above, so the look is the default position with neither style
    // nor animation. The random group id marks the clips of this call as belonging together.
    CaptionLook look{"cap_" + randomHex(8), captionTransform(nullptr), std::nullopt, std::nullopt};
    auto commit = commitCaptions(ctx, std::move(timeline), trimmedArg(args, "text_track_id"),
                                 std::move(captions), std::move(look), Json{{"source", ref}});
    ToolResult receipt = co_await std::move(commit);
    co_return receipt;
}

}  // namespace

QCoro::Task<ToolResult> addCaptionsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    // Anything but an object counts as no arguments, so the speech path runs with its defaults.
    if (!args.is_object()) args = Json::object();
    // This one snapshot decides the frame rate, the candidate tracks, the cue frames and the ids
    // to avoid.
    TimelinePtr timeline;
    try {
        timeline = co_await loadTimeline(ctx->store);
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& e) {
        co_return toolFailure(std::string("could not read timeline.json: ") + e.what());
    }
    if (!timeline) co_return toolFailure("could not read timeline.json: no timeline");
    const double fps = canvasFps(*timeline);

    // An explicit null means no subtitle file. The branch has to return, since args, ctx and
    // timeline are moved out of it.
    if (const auto subtitle = args.find("subtitle_media_ref");
        subtitle != args.end() && !subtitle->is_null()) {
        auto placing = subtitleCaptionsTool(std::move(args), std::move(ctx), std::move(timeline));
        ToolResult result = co_await std::move(placing);
        co_return result;
    }

    std::vector<AudioTrackClips> tracks = captionCandidates(*timeline);
    if (tracks.empty()) co_return toolFailure("no audio on the timeline to caption");
    if (const std::optional<std::string> trackId = trimmedArg(args, "track_id")) {
        const auto chosen = std::find_if(tracks.begin(), tracks.end(), [&](const auto& track) {
            return track.trackId == *trackId;
        });
        // Covers an unknown id as well as a track that exists but has no clip with media, because
        // captionCandidates leaves the latter out.
        if (chosen == tracks.end())
            co_return toolFailure("track '" + *trackId +
                                  "' has no audio clips; omit track_id to caption the track "
                                  "with the most speech");
        // Narrowing here means only this track's clips are transcribed. The braces copy the entry
        // before the vector drops the contents `chosen` points into.
        tracks = {*chosen};
    }
    double maxGapSeconds = DEFAULT_MAX_GAP_SECONDS;
    if (const auto gap = args.find("max_gap_seconds"); gap != args.end() && !gap->is_null()) {
        const std::optional<double> value = argNumber(args, "max_gap_seconds");
        // NaN would slip past both comparisons, hence the isfinite test. The bounds 0 and 2
        // themselves are accepted.
        if (!value || !std::isfinite(*value) || *value < 0 || *value > MAX_GAP_LIMIT_SECONDS)
            co_return toolFailure("max_gap_seconds must be a number from 0 through 2");
        maxGapSeconds = *value;
    }
    const SpokenOptions options{{argNumber(args, "max_words"), argNumber(args, "max_characters")},
                                argString(args, "case").value_or("")};
    const std::optional<std::string> language = normalizeLanguage(argString(args, "language"));

    // Every transcript is gathered before the edit; a source cut into many clips is read and
    // cut into phrases once.
    const CataloguePtr catalogue = co_await ctx->store->readCatalogue();
    // An empty `spoken` means the source failed, with the reason in `error`. A source without
    // speech is still a success, holding zero phrases.
    struct Outcome {
        std::optional<SpokenPhrases> spoken;
        std::string error;
    };
    // Keyed by media_ref, failures included: three clips of one unreadable source cost one attempt
    // but give three entries in `failed`.
    std::map<std::string, Outcome> outcomes;
    Json failed = Json::array();
    // Runs parallel to `tracks`, so the index busiestTrack returns is good for both.
    std::vector<std::vector<CaptionCue>> cuesPerTrack(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        for (const ClipPtr& clip : tracks[t].clips) {
            // Dereferenced unchecked because captionCandidates keeps only clips whose media_ref is
            // a non-empty string.
            const std::string ref = clip->find("media_ref")->get<std::string>();
            auto known = outcomes.find(ref);
            if (known == outcomes.end()) {
                Outcome outcome;
                try {
                    auto ensuring = ensureTranscript(ctx, ref, std::string(WHISPER_MODEL_SIZE),
                                                     std::nullopt, language, catalogue);
                    TranscriptFile file = co_await std::move(ensuring);
                    // A long talk is tens of thousands of words: phrased on the pool.
                    auto phrasing = runInPool([words = std::move(file.parsed.words), options] {
                        return spokenPhrases(words, options);
                    });
                    outcome.spoken = co_await std::move(phrasing);
                } catch (const AbortError&) {
                    // An abort ends the whole call, whereas the handler below only costs the clips
                    // of this source.
                    throw;
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                }
                known = outcomes.emplace(ref, std::move(outcome)).first;
            }
            if (!known->second.spoken) {
                // A failed source doesn't stop the others. Only the end of a long message is kept,
                // at most ERROR_TAIL_UNITS UTF-16 units.
                failed.push_back(Json{
                    {"clip_id", clip->id()},
                    {"error", std::string(utf16Suffix(known->second.error, ERROR_TAIL_UNITS))}});
                continue;
            }
            // The phrases are shared, but the cues depend on the clip's own placement, so they are
            // worked out anew for each clip.
            std::vector<CaptionCue> cues = clipCues(*known->second.spoken, *clip, fps);
            auto& into = cuesPerTrack[t];
            // Cues of successive clips are just appended and may overlap; placeCues sorts and fits
            // them later.
            into.insert(into.end(), std::make_move_iterator(cues.begin()),
                        std::make_move_iterator(cues.end()));
        }
    }
    const std::optional<std::size_t> chosen = busiestTrack(cuesPerTrack);
    if (!chosen) {
        if (!failed.empty())
            co_return toolFailure(
                "transcription failed for all " + std::to_string(failed.size()) +
                    " audio clip(s) — a tool failure, NOT an absence of speech: " +
                    failed.front()["error"].get<std::string>(),
                Json{{"failed", failed}});
        co_return toolFailure("no speech detected to caption");
    }
    // The latest timeline_out on the chosen track: clips ending at 120 and 300 give 300. It keeps
    // a held last caption from running on after the audio's end.
    double limit = 0;
    for (const ClipPtr& clip : tracks[*chosen].clips) {
        const Json* out = clip->find("timeline_out");
        if (out && out->is_number()) limit = std::max(limit, out->get<double>());
    }
    // The gap goes from seconds to whole frames: 0.5 s at 30 fps is 15. The chosen cue list is
    // moved from here, so it can't be read afterwards.
    std::vector<CaptionCue> captions =
        placeCues(std::move(cuesPerTrack[*chosen]), jsRound(maxGapSeconds * fps), limit);
    if (captions.empty()) co_return toolFailure("no speech detected to caption");

    CaptionLook look{"cap_" + randomHex(8), captionTransform(argObject(args, "transform")),
                     objectArg(args, "style"), objectArg(args, "animation")};
    auto commit = commitCaptions(ctx, std::move(timeline), trimmedArg(args, "text_track_id"),
                                 std::move(captions), std::move(look),
                                 Json{{"source_track", tracks[*chosen].trackId}});
    Json receipt = co_await std::move(commit);
    // A successful receipt also lists the clips that couldn't be transcribed, including those on
    // tracks that weren't chosen. A failed receipt is passed on as it is.
    if (receipt.value("ok", false) && !failed.empty()) receipt["failed"] = std::move(failed);
    co_return receipt;
}

void registerBuiltCaptionTools(ClientToolRegistry& registry) {
    registry.registerTool(std::string(OP_ADD_CAPTIONS), addCaptionsTool);
}

}  // namespace reelmint
