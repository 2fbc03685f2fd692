/*
 * Answers get_transcript: the words spoken in the timeline's audio clips, placed on project
 * frames. It loads the timeline, narrows it to one clip's link group if asked, orders the audio
 * clips by start, fetches a transcript per media reference and maps its words through each clip.
 * The words share one running index and one cap across the clips. A failed transcript is noted per
 * clip and the loop goes on; the call as a whole fails only when there are failures and no clip
 * gave words.
 */
#include "tools/transcribe/get_transcript.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/abort.h"
#include "lib/text.h"
#include "project/timeline_persistence.h"
#include "timeline/model/time_units.h"
#include "tools/tool_args.h"
#include "tools/transcribe/transcribe.h"

namespace reelmint {
namespace {

// Both limits are applied by the utf16 helpers, so they count UTF-16 units, not bytes.
constexpr std::size_t ERROR_TAIL_CHARS = 200;
constexpr std::size_t SCRIPT_PREVIEW_CHARS = 600;

// Carries the track id along because sorting by time loses the grouping by track. `ref` is the key
// under which transcripts are shared between clips.
struct AudioClip {
    ClipPtr clip;
    std::string trackId;
    std::string ref;
};

// The audio clips with media in scope, by timeline_in. A clip id selects its whole link
// group, so a video's id reaches the audio split from it.
std::vector<AudioClip> audioClipsInScope(const Timeline& timeline,
                                         const std::optional<std::set<std::string>>& scope) {
    std::vector<AudioClip> found;
    for (const TrackPtr& track : timeline.tracks()) {
        if (track->kind() != "audio") continue;
        for (const ClipPtr& clip : track->clips()) {
            const Json* ref = clip->find("media_ref");
            // is_string() is tested before get_ref, which would throw on another type. Clips
            // without a usable reference are skipped and not reported as failed.
            if (!ref || !ref->is_string() || ref->get_ref<const std::string&>().empty()) continue;
            if (scope && !scope->contains(clip->id())) continue;
            found.push_back({clip, track->id(), ref->get<std::string>()});
        }
    }
    // A clip without timeline_in sorts as 0, and the stable sort keeps clips with equal starts in
    // track order. Starts of 90, none and 30 come out as none, 30, 90.
    std::stable_sort(found.begin(), found.end(), [](const AudioClip& a, const AudioClip& b) {
        return a.clip->timelineIn().value_or(0) < b.clip->timelineIn().value_or(0);
    });
    return found;
}

// Searches tracks of every kind and takes the first clip with this id. Nullopt means the id was
// not found, but audioClipsInScope takes nullopt as no filter at all, so the caller must stop on
// it or it would transcribe the whole timeline.
std::optional<std::set<std::string>> linkScope(const Timeline& timeline, const std::string& id) {
    const Clip* chosen = nullptr;
    for (const TrackPtr& track : timeline.tracks())
        for (const ClipPtr& clip : track->clips())
            if (!chosen && clip->id() == id) chosen = clip.get();
    if (!chosen) return std::nullopt;
    std::set<std::string> ids{id};
    // An empty group means unlinked. Without this return, the loop below would match every other
    // unlinked clip, since their groups are empty as well.
    if (chosen->linkGroup().empty()) return ids;
    for (const TrackPtr& track : timeline.tracks())
        for (const ClipPtr& clip : track->clips())
            if (clip->linkGroup() == chosen->linkGroup()) ids.insert(clip->id());
    return ids;
}

// A null `parsed` marks a failure; test that and not `error`, which may be empty.
struct Outcome {
    std::shared_ptr<const ParsedTranscript> parsed;
    std::string error;
};

}  // namespace

QCoro::Task<ToolResult> getTranscriptTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    TimelinePtr timeline;
    try {
        timeline = co_await loadTimeline(ctx->store);
    } catch (const std::exception&) {
    }
    // A load that threw leaves the pointer null, so it gets the same answer as having no timeline.
    if (!timeline) co_return toolFailure("no timeline to transcribe");
    const double fps = canvasFps(*timeline);
    const std::optional<double> windowStart = argNumber(args, "start_frame");
    const std::optional<double> windowEnd = argNumber(args, "end_frame");

    std::optional<std::set<std::string>> scope;
    if (const std::optional<std::string> clipId = argString(args, "clip_id")) {
        scope = linkScope(*timeline, *clipId);
        if (!scope) co_return toolFailure("clip not found on the timeline: " + *clipId);
    }
    const std::vector<AudioClip> clips = audioClipsInScope(*timeline, scope);

    const CataloguePtr catalogue = co_await ctx->store->readCatalogue();
    // One transcript read per reference per call, however many clips cut it.
    std::map<std::string, Outcome> outcomes;
    Json clipRows = Json::array();
    Json failed = Json::array();
    std::size_t wordCount = 0;
    bool truncated = false;
    std::string script;
    for (const AudioClip& audio : clips) {
        // Once the cap is hit, later clips are not transcribed, so they appear neither in `clips`
        // nor in `failed`.
        if (truncated) break;
        auto known = outcomes.find(audio.ref);
        if (known == outcomes.end()) {
            Outcome outcome;
            try {
                auto ensuring = ensureTranscript(ctx, audio.ref, std::string(WHISPER_MODEL_SIZE),
                                                 std::nullopt, std::nullopt, catalogue);
                TranscriptFile file = co_await std::move(ensuring);
                outcome.parsed = std::make_shared<const ParsedTranscript>(std::move(file.parsed));
            } catch (const AbortError&) {
                throw;
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            // Failures are stored too: a reference that failed is not tried again for the next
            // clip, though each clip using it still gets its own `failed` row.
            known = outcomes.emplace(audio.ref, std::move(outcome)).first;
        }
        const Outcome& outcome = known->second;
        if (!outcome.parsed) {
            failed.push_back(
                Json{{"clip_id", audio.clip->id()},
                     {"error", std::string(utf16Suffix(outcome.error, ERROR_TAIL_CHARS))}});
            continue;
        }
        Json words = Json::array();
        for (auto& [text, frame] : clipWordFrames(outcome.parsed->words, *audio.clip, fps)) {
            // The window is half-open and looks only at the word's start frame: 30 to 60 keeps
            // words starting at 30 through 59, and one starting at 29 is dropped even if it runs
            // on. Dropped words use up no index and no part of the cap.
            if (windowStart && double(frame) < *windowStart) continue;
            if (windowEnd && double(frame) >= *windowEnd) continue;
            // Tested only when a further word has passed the window, so a result of exactly
            // MAX_TRANSCRIPT_WORDS words is not marked truncated.
            if (wordCount == MAX_TRANSCRIPT_WORDS) {
                truncated = true;
                break;
            }
            if (!script.empty()) script += ' ';
            script += text;
            // The index runs on across clips: if the first clip gives three words, 0 to 2, the
            // next clip starts at 3.
            words.push_back(Json::array({wordCount, text, frame}));
            ++wordCount;
        }
        // A clip with no words in the window gets no row and is no failure. The clip in which the
        // cap was hit still gets a row with the words taken so far.
        if (!words.empty())
            clipRows.push_back(Json{{"clip_id", audio.clip->id()},
                                    {"track_id", audio.trackId},
                                    {"words", std::move(words)}});
    }
    // Must run before clipRows is moved into the result. Failures beside at least one row of words
    // still answer ok, with `failed` attached below.
    if (!failed.empty() && clipRows.empty()) {
        co_return toolFailure("transcription failed for all " + std::to_string(failed.size()) +
                                  " audio clip(s) — this is a tool failure, NOT an absence of "
                                  "speech: " +
                                  failed.front()["error"].get<std::string>(),
                              Json{{"failed", failed}});
    }
    // script_chars measures the whole joined script, not the preview, so 1500 tells the reader
    // that the 600-unit preview was cut. With no audio clips in scope this still answers ok, with
    // empty `clips` and a word_count of 0.
    Json result{{"ok", true},
                {"fps", jsonNumber(fps)},
                {"timing", "project_frames"},
                {"word_format", Json::array({"index", "text", "start_frame"})},
                {"clips", std::move(clipRows)},
                {"word_count", wordCount},
                {"truncated", truncated},
                {"script_preview", std::string(utf16Prefix(script, SCRIPT_PREVIEW_CHARS))},
                {"script_chars", utf16Length(script)}};
    if (!failed.empty()) result["failed"] = std::move(failed);
    co_return result;
}

void registerBuiltTranscriptTools(ClientToolRegistry& registry) {
    registry.registerTool("get_transcript", getTranscriptTool);
}

}  // namespace reelmint
