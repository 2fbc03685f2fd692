/*
 * Turns timed words or subtitle cues into caption clips and appends them to a draft. Speech goes
 * through captionCandidates, spokenPhrases, clipCues, busiestTrack and placeCues; subtitle cues go
 * through subtitleCaptions, which ends in placeCues as well. From there captionBatch makes the
 * clips and appendCaptions puts them on a track, the one step that changes a timeline. The steps
 * share no state, each working on what the one before returned.
 */
#include "tools/captions/caption_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/frame_span.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/track_choice.h"
#include "timeline/model/ids.h"

namespace reelmint {

std::vector<AudioTrackClips> captionCandidates(const Timeline& timeline) {
    std::vector<AudioTrackClips> found;
    for (const TrackPtr& track : timeline.tracks()) {
        if (track->kind() != "audio") continue;
        AudioTrackClips group{track->id(), {}};
        for (const ClipPtr& clip : track->clips()) {
            // Callers read media_ref back as a string without checking, so this test is what they
            // rely on.
            const Json* ref = clip->find("media_ref");
            if (ref && ref->is_string() && !ref->get_ref<const std::string&>().empty())
                group.clips.push_back(clip);
        }
        // Keeps empty groups out, so an empty result means there is nothing to caption.
        if (group.clips.empty()) continue;
        std::stable_sort(group.clips.begin(), group.clips.end(),
                         [](const ClipPtr& a, const ClipPtr& b) {
                             // A clip without a timeline_in sorts as if it began at 0.
                             return a->timelineIn().value_or(0) < b->timelineIn().value_or(0);
                         });
        found.push_back(std::move(group));
    }
    return found;
}

SpokenPhrases spokenPhrases(const std::vector<TranscriptWord>& words,
                            const SpokenOptions& options) {
    std::vector<CaptionWord> kept;
    kept.reserve(words.size());
    for (const TranscriptWord& word : words) {
        // Dropped before chunking because NaN compares false both ways: it could leave `ordered`
        // true below and mislead the bisection in clipCues.
        if (!std::isfinite(word.startSeconds) || !std::isfinite(word.endSeconds)) continue;
        const std::string_view text = jsTrim(word.word);
        if (text.empty()) continue;
        kept.push_back({std::string(text), word.startSeconds, word.endSeconds});
    }
    SpokenPhrases spoken{chunkWords(kept, options.chunk), true};
    for (std::size_t i = 0; i < spoken.phrases.size(); ++i) {
        CaptionPhrase& phrase = spoken.phrases[i];
        // Casing comes after chunking, so the phrase breaks don't depend on the chosen case.
        phrase.text = applyCase(phrase.text, options.caseMode);
        // Overlap is allowed as long as neither edge goes back: 0–2 then 1–3 is ordered, 0–5 then
        // 1–3 is not, since its end falls from 5 to 3. One phrase or none counts as ordered.
        if (i > 0 &&
            (phrase.start < spoken.phrases[i - 1].start || phrase.end < spoken.phrases[i - 1].end))
            spoken.ordered = false;
    }
    return spoken;
}

// Works for unordered phrases too: the range then stays the whole list and the final check alone
// decides.
std::vector<CaptionCue> clipCues(const SpokenPhrases& spoken, const Clip& clip, double fps) {
    const std::vector<CaptionPhrase>& phrases = spoken.phrases;
    auto first = phrases.begin();
    auto last = phrases.end();
    if (spoken.ordered) {
        // Open-ended ranges ask clipSpanToFrames one side at a time, so the bisection keeps
        // exactly the phrases the check below keeps.
        constexpr double INF = std::numeric_limits<double>::infinity();
        // Skips phrases that end before the clip's part of the source begins. For a clip showing
        // seconds 10 to 20, phrases 8–9, 9–11, 15–16 and 21–22 start at 9–11, and the second
        // search stops before 21–22. Both searches need the order that `ordered` vouches for.
        first = std::partition_point(first, last, [&](const CaptionPhrase& phrase) {
            return !clipSpanToFrames(clip, -INF, phrase.end, fps);
        });
        last = std::partition_point(first, last, [&](const CaptionPhrase& phrase) {
            return clipSpanToFrames(clip, phrase.start, INF, fps).has_value();
        });
    }
    std::vector<CaptionCue> cues;
    for (auto phrase = first; phrase != last; ++phrase) {
        // Asked again with both ends, as this call gives the actual frames.
        const std::optional<FrameSpan> span =
            clipSpanToFrames(clip, phrase->start, phrase->end, fps);
        if (span) cues.push_back({phrase->text, {span->in, span->out}});
    }
    return cues;
}

std::optional<std::size_t> busiestTrack(const std::vector<std::vector<CaptionCue>>& cuesPerTrack) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < cuesPerTrack.size(); ++i) {
        if (cuesPerTrack[i].empty()) continue;
        // Strictly greater, so the earlier of two equals stays: sizes 0, 4, 6, 6 give index 2.
        if (!best || cuesPerTrack[i].size() > cuesPerTrack[*best].size()) best = i;
    }
    return best;
}

// The sort must be stable: among cues with the same start, input order decides whose text
// survives.
std::vector<CaptionCue> placeCues(std::vector<CaptionCue> cues, double maxGapFrames, double limit) {
    std::stable_sort(cues.begin(), cues.end(), [](const CaptionCue& a, const CaptionCue& b) {
        return a.span.in < b.span.in;
    });
    std::vector<CaptionSpan> spans;
    spans.reserve(cues.size());
    for (const CaptionCue& cue : cues) spans.push_back(cue.span);
    // Fitting sees only the spans, so the texts have to be matched up again afterwards by start
    // frame.
    const std::vector<CaptionSpan> fitted = fitSpans(spans, {maxGapFrames, limit});

    // Fitting never moves a start, so one forward walk finds each span's cue. Of cues sharing
    // a start the last wins: the earlier ones were cut to nothing and dropped.
    std::vector<CaptionCue> placed;
    placed.reserve(fitted.size());
    // Never goes back, as both lists ascend. With cue starts 10, 10, 40 and fitted starts 10, 40,
    // it moves to index 1 for the first span and 2 for the second, leaving out the text at index
    // 0.
    std::size_t next = 0;
    for (const CaptionSpan& span : fitted) {
        while (next + 1 < cues.size() && jsRound(cues[next + 1].span.in) <= span.in) ++next;
        placed.push_back({cues[next].text, span});
    }
    return placed;
}

std::vector<CaptionCue> subtitleCaptions(const std::vector<SubtitleCue>& cues, double fps) {
    std::vector<CaptionCue> spans;
    spans.reserve(cues.size());
    double limit = 0;
    for (const SubtitleCue& cue : cues) {
        // Seconds to whole frames: 1.52 s at 25 fps is frame 38.
        const CaptionSpan span{jsRound(cue.start * fps), jsRound(cue.end * fps)};
        limit = std::max(limit, span.out);
        spans.push_back({cue.text, span});
    }
    // A gap of 0 keeps the silences the file has, and the limit is the latest cue end, so it
    // doesn't shorten any cue.
    return placeCues(std::move(spans), 0, limit);
}

// merge_patch follows JSON Merge Patch: {"position": {"y": 0.2}} keeps x at 0.5, while a null
// removes its key, so {"position": null} leaves no position at all.
Json captionTransform(const Json* given) {
    Json transform{{"position", CAPTION_DEFAULT_POSITION}};
    if (given && given->is_object()) transform.merge_patch(*given);
    return transform;
}

// `spans` and `clips` run parallel, one entry per caption in the same order. The spans repeat the
// clips' frames so that appendCaptions can choose a track from them.
CaptionBatch captionBatch(const std::vector<CaptionCue>& captions, const CaptionLook& look,
                          std::unordered_set<std::string> used) {
    CaptionBatch batch{look.group, {}, {}};
    batch.spans.reserve(captions.size());
    batch.clips.reserve(captions.size());
    for (const CaptionCue& caption : captions) {
        batch.spans.push_back({caption.span.in, caption.span.out});
        Json clip = Json::object();
        clip["id"] = newId("txt", used);
        clip["kind"] = "text";
        clip["timeline_in"] = jsonNumber(caption.span.in);
        clip["timeline_out"] = jsonNumber(caption.span.out);
        clip["content"] = Json::array({Json{{"text", caption.text}}});
        clip["caption_group"] = look.group;
        clip["transform"] = look.transform;
        // Without a style or animation the key is left off the clip rather than written as null.
        if (look.style) clip["style"] = *look.style;
        if (look.animation) clip["animation"] = *look.animation;
        batch.clips.push_back(Clip::make(std::move(clip)));
    }
    return batch;
}

Json appendCaptions(TimelineDraft& draft, const std::optional<std::string>& textTrackId,
                    const CaptionBatch& batch) {
    const detail::OpScope scope(draft);
    const std::size_t track = resolveCaptionTrack(draft, textTrackId, batch.spans);
    const std::string trackId = draft.track(track).id();

    // Works on a copy of the pointers, so the batch stays whole if the edit is run again.
    std::vector<ClipPtr> made = batch.clips;
    std::unordered_set<std::string> used = usedIds(draft.tracks());
    std::vector<std::size_t> taken;
    for (std::size_t i = 0; i < made.size(); ++i)
        if (used.contains(made[i]->id())) taken.push_back(i);
    if (!taken.empty()) {
        // Every id in the batch is reserved before a new one is drawn; otherwise a replacement
        // could match a clip later in the batch. That is why clashes are collected first and
        // renamed in a second pass.
        for (const ClipPtr& clip : made) used.insert(clip->id());
        for (const std::size_t i : taken) made[i] = made[i]->with("id", newId("txt", used));
    }
    // Has to be filled before the insert below, which moves the pointers out of `made`.
    Json created = Json::array();
    for (const ClipPtr& clip : made)
        created.push_back({{"clip_id", clip->id()}, {"track_id", trackId}});

    std::vector<ClipPtr>& clips = detail::changeClips(draft, track);
    clips.insert(clips.end(), std::make_move_iterator(made.begin()),
                 std::make_move_iterator(made.end()));
    // Stable, so a clip already on the track stays ahead of a new one with the same timeline_in.
    std::stable_sort(clips.begin(), clips.end(), [](const ClipPtr& a, const ClipPtr& b) {
        return a->timelineIn().value_or(0) < b->timelineIn().value_or(0);
    });
    Json result{{"created", std::move(created)}, {"caption_group", batch.group}};
    // Counted through `result`, since `created` has been moved from by now.
    result["count"] = result["created"].size();
    return scope.finish(draft, std::move(result));
}

}  // namespace reelmint
