#include "timeline/commit/normalize_timeline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "timeline/commit/canonical.h"
#include "timeline/commit/list_pairing.h"
#include "timeline/commit/node_memo.h"
#include "timeline/commit/track_index.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/link_rules.h"
#include "timeline/model/clamping.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace detail {

namespace {

struct Normalized {};

NodeMemo<Timeline, Normalized>& normalizedSnapshots() {
    static NodeMemo<Timeline, Normalized> instance;
    return instance;
}

// A start that is not a number sorts as 0.
double sortKey(const ClipPtr& clip) {
    const std::optional<double> start = clip->timelineIn();
    return start && isNum(*start) ? *start : 0;
}

void orderClips(TimelineDraft& draft, std::size_t track) {
    const std::vector<ClipPtr>& clips = draft.track(track).clips();
    const auto before = [](const ClipPtr& a, const ClipPtr& b) { return sortKey(a) < sortKey(b); };
    if (std::is_sorted(clips.begin(), clips.end(), before)) return;
    std::vector<ClipPtr>& list = draft.editClips(track);
    std::stable_sort(list.begin(), list.end(), before);
}

std::optional<double> spanOf(const Clip& clip) {
    const std::optional<double> in = clip.timelineIn();
    const std::optional<double> out = clip.timelineOut();
    if (!in || !out || !isNum(*in) || !isNum(*out)) return std::nullopt;
    return *out - *in;
}

void clampTrack(TimelineDraft& draft, std::size_t track, std::vector<std::string>& notes) {
    const TrackPtr current = draft.tracks()[track];
    TrackClamp clamped = clampTrackValues(current);
    notes.insert(notes.end(), std::make_move_iterator(clamped.notes.begin()),
                 std::make_move_iterator(clamped.notes.end()));
    if (clamped.track != current) draft.editClips(track) = clamped.track->clips();
}

// clampTrackValues for part of a track: the same notes, for the clips in `run` only.
void clampRun(TimelineDraft& draft, std::size_t track, Run run, std::vector<std::string>& notes) {
    for (std::size_t i = run.from; i < run.to; ++i) {
        const ClipPtr clip = draft.track(track).clips()[i];
        ClipClamp clamped = clampClipValues(clip, spanOf(*clip));
        if (!clamped.notes.empty()) {
            const std::string& id = draft.track(track).id();
            const std::string at =
                (id.empty() ? std::string("?") : id) + ".clips[" + std::to_string(i) + "]: ";
            for (std::string& note : clamped.notes) notes.push_back(at + note);
        }
        if (clamped.clip != clip) draft.setClip(track, i, std::move(clamped.clip));
    }
}

// source_out is never authoritative: it follows from source_in, the span and the speed.
void deriveSourceEnds(TimelineDraft& draft, std::size_t track, Run run) {
    for (std::size_t i = run.from; i < run.to; ++i) {
        const ClipPtr clip = draft.track(track).clips()[i];
        const std::optional<double> derived = derivedSourceOut(*clip);
        if (!derived) continue;
        const Json* stored = clip->find("source_out");
        if (stored != nullptr && stored->is_number() && stored->get<double>() == *derived) continue;
        draft.setClip(track, i, clip->with("source_out", jsonNumber(*derived)));
    }
}

// The new tracks an edit reached: those continuing no old track, and those whose node
// differs from the one they continue.
std::vector<std::size_t> changedTracks(const Timeline& before, const TimelineDraft& draft,
                                       const TrackPairing& pairing) {
    std::vector<std::size_t> out;
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const auto old = pairing.oldOf[t];
        if (!old || draft.tracks()[t] != before.tracks()[*old]) out.push_back(t);
    }
    return out;
}

void addGroups(std::unordered_set<std::string>& groups, const std::vector<ClipPtr>& clips,
               std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (const std::string* group = clipLinkGroup(*clips[i])) groups.insert(*group);
}

// Groups whose ordered member list may differ from before's: those with a member where a
// changed track's list differs from its old list, or on a track that came or went.
// Everywhere else every clip is the same object at the same place relative to the others.
std::unordered_set<std::string> touchedGroups(const Timeline& before, const TimelineDraft& draft,
                                              const TrackPairing& pairing,
                                              const std::vector<std::size_t>& changed) {
    std::unordered_set<std::string> groups;
    for (std::size_t t : changed) {
        const std::vector<ClipPtr>& now = draft.track(t).clips();
        const auto old = pairing.oldOf[t];
        if (!old) {
            addGroups(groups, now, 0, now.size());
            continue;
        }
        const std::vector<ClipPtr>& was = before.tracks()[*old]->clips();
        const Run run = differingRun(was, now);
        addGroups(groups, was, run.from, run.oldTo);
        addGroups(groups, now, run.from, run.to);
    }
    for (std::size_t t = 0; t < before.tracks().size(); ++t)
        if (!pairing.oldPaired[t])
            addGroups(groups, before.tracks()[t]->clips(), 0, before.tracks()[t]->clips().size());
    return groups;
}

// Members of the touched groups in track and list order. A track the edit did not reach
// answers from its index; a changed one from its old track's index for the common head
// and tail, and from its clips only where its list differs.
std::vector<std::vector<ClipRef>> touchedMembers(const Timeline& before, const TimelineDraft& draft,
                                                 const TrackPairing& pairing,
                                                 const std::unordered_set<std::string>& touched) {
    std::unordered_map<std::string, std::vector<ClipRef>> members;
    const auto fromIndex = [&](const TrackPtr& track, std::size_t t, auto&& keep) {
        const auto index = trackIndexOf(track);
        for (const std::string& group : touched)
            for (std::uint32_t i : index->group(group))
                if (const auto at = keep(i)) members[group].push_back({t, *at, nullptr});
    };
    const auto scan = [&](std::size_t t, std::size_t from, std::size_t to) {
        const std::vector<ClipPtr>& clips = draft.track(t).clips();
        for (std::size_t i = from; i < to; ++i)
            if (const std::string* group = clipLinkGroup(*clips[i]))
                if (touched.contains(*group)) members[*group].push_back({t, i, nullptr});
    };
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const auto old = pairing.oldOf[t];
        if (!old) {
            scan(t, 0, draft.track(t).clips().size());
            continue;
        }
        const TrackPtr& was = before.tracks()[*old];
        if (draft.tracks()[t] == was) {
            fromIndex(was, t, [](std::size_t i) { return std::optional(i); });
            continue;
        }
        const Run run = differingRun(was->clips(), draft.track(t).clips());
        fromIndex(was, t,
                  [&](std::size_t i) { return i < run.from ? std::optional(i) : std::nullopt; });
        scan(t, run.from, run.to);
        fromIndex(was, t, [&](std::size_t i) {
            return i >= run.oldTo ? std::optional(i - run.oldTo + run.to) : std::nullopt;
        });
    }
    std::vector<std::vector<ClipRef>> out;
    for (auto& [group, positions] : members) out.push_back(std::move(positions));
    return out;
}

}  // namespace

bool isKnownNormalized(const TimelinePtr& timeline) {
    return normalizedSnapshots().find(timeline) != nullptr;
}

void markNormalized(const TimelinePtr& timeline) {
    static const auto mark = std::make_shared<const Normalized>();
    normalizedSnapshots().store(timeline, mark);
}

std::vector<std::string> normalizeDraft(TimelineDraft& draft) {
    std::vector<std::string> notes;
    fillZ(draft);
    for (std::size_t t = 0; t < draft.trackCount(); ++t) orderClips(draft, t);
    normalizeLinks(draft);
    for (std::size_t t = 0; t < draft.trackCount(); ++t) clampTrack(draft, t, notes);
    for (std::size_t t = 0; t < draft.trackCount(); ++t)
        deriveSourceEnds(draft, t, {0, draft.track(t).clips().size(), 0});
    return notes;
}

std::vector<std::string> normalizeEdit(const Timeline& before, TimelineDraft& draft) {
    std::vector<std::string> notes;
    fillZ(draft);
    // Links only edit clips in place, so the pairing of tracks holds through the pass.
    const TrackPairing pairing = pairTracks(before.tracks(), draft.tracks());
    const std::vector<std::size_t> changed = changedTracks(before, draft, pairing);
    for (std::size_t t : changed) orderClips(draft, t);
    const std::unordered_set<std::string> touched = touchedGroups(before, draft, pairing, changed);
    if (!touched.empty())
        for (const auto& members : touchedMembers(before, draft, pairing, touched))
            normalizeLinkGroup(draft, members);

    // Clips outside a track's differing run are the very objects of a normalised snapshot.
    // Partners kept in step may sit on tracks the edit itself did not touch.
    std::vector<std::pair<std::size_t, Run>> runs;
    for (std::size_t t : changedTracks(before, draft, pairing)) {
        const std::vector<ClipPtr>& now = draft.track(t).clips();
        const auto old = pairing.oldOf[t];
        runs.emplace_back(
            t, old ? differingRun(before.tracks()[*old]->clips(), now) : Run{0, now.size(), 0});
    }
    for (const auto& [t, run] : runs) clampRun(draft, t, run, notes);
    for (const auto& [t, run] : runs) deriveSourceEnds(draft, t, run);
    return notes;
}

}  // namespace detail

std::vector<std::string> normalizeTimeline(TimelinePtr& timeline) {
    if (!timeline) return {};
    TimelineDraft draft(timeline);
    std::vector<std::string> notes = detail::normalizeDraft(draft);
    timeline = draft.build();
    detail::markNormalized(timeline);
    return notes;
}

}  // namespace reelmint
