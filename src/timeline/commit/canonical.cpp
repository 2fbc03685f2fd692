/*
 * Fills the gaps in a timeline snapshot and collects its validation messages. Filling comes first,
 * so the checks see the completed snapshot; the shape check then gates the per-track clip checks,
 * whose results are kept by track node in a process-wide memo.
 */
#include "timeline/commit/canonical.h"

#include "lib/json.h"
#include "timeline/commit/node_memo.h"
#include "timeline/model/validation.h"

namespace reelmint {

namespace {

// Keeps the time base it was computed at: a track checked at 30 fps must be checked again once its
// timeline runs at 60.
struct TrackVerdict {
    TimeBase base;
    std::vector<std::string> messages;
};

detail::NodeMemo<Track, TrackVerdict>& verdicts() {
    static detail::NodeMemo<Track, TrackVerdict> instance;
    return instance;
}

}  // namespace

namespace detail {

void fillUnits(TimelineDraft& draft) {
    if (!draft.fields().contains("units")) draft.editFields()["units"] = "frames";
}

// With three tracks of which only the middle lacks `z`, that one gets 1 and the others keep
// theirs.
void fillZ(TimelineDraft& draft) {
    for (std::size_t i = 0; i < draft.trackCount(); ++i) {
        const Track& track = draft.track(i);
        if (track.isObject() && track.find("z") == nullptr)
            draft.editTrackFields(i)["z"] = jsonNumber(static_cast<double>(i));
    }
}

}  // namespace detail

void canonicalizeTimeline(TimelinePtr& timeline) {
    if (!timeline) return;
    TimelineDraft draft(timeline);
    detail::fillUnits(draft);
    detail::fillZ(draft);
    if (draft.changed()) timeline = draft.build();
}

// The caller's pointer may be replaced by the filled snapshot even when messages come back.
std::vector<std::string> canonicalizeAndValidate(TimelinePtr& timeline) {
    if (!timeline) return {"snapshot is not a timeline object"};
    canonicalizeTimeline(timeline);
    return validateTimelineShared(timeline);
}

std::vector<std::string> validateTimelineShared(const TimelinePtr& timeline) {
    std::vector<std::string> out = validateTimelineShape(timeline.get());
    // A broken shape is reported alone, since the clip checks build on it.
    if (!out.empty()) return out;
    const TimeBase base = timeBaseOf(*timeline);
    const std::vector<TrackPtr>& tracks = timeline->tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Once the shape holds, every track has its own id, so a track's messages do not
        // depend on where it sits in the list.
        auto verdict = verdicts().find(tracks[i]);
        if (!verdict || verdict->base.fps != base.fps || verdict->base.frames != base.frames) {
            verdict = std::make_shared<const TrackVerdict>(
                TrackVerdict{base, validateTrackClips(*tracks[i], i, base)});
            verdicts().store(tracks[i], verdict);
        }
        out.insert(out.end(), verdict->messages.begin(), verdict->messages.end());
    }
    return out;
}

// Three messages "a", "b", "c" with `count` 2 give "a; b"; no messages or a zero count give empty
// text.
std::string joinMessages(const std::vector<std::string>& messages, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < messages.size() && i < count; ++i) {
        if (i > 0) out += "; ";
        out += messages[i];
    }
    return out;
}

}  // namespace reelmint
