#include "timeline/commit/timeline_diff.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "lib/text.h"
#include "timeline/commit/compact_clip.h"
#include "timeline/commit/list_pairing.h"
#include "timeline/commit/track_index.h"
#include "timeline/model/clip_fields.h"

namespace reelmint {

namespace {

using detail::stringIdOf;
using detail::TrackIndex;
using detail::trackIndexOf;

const std::vector<TrackPtr>& tracksOf(const TimelinePtr& timeline) {
    static const std::vector<TrackPtr> none;
    return timeline ? timeline->tracks() : none;
}

// `changed` with its times set back to `start` and `end` equals `old`: a pure slide. Keys
// the changed clip lacks would be appended, as an object spread appends them.
bool equalsWithTimes(const Json& changed, const Json& old, double start, double end) {
    const Json in = jsonNumber(start);
    const Json out = jsonNumber(end);
    auto theirs = old.begin();
    bool sawIn = false;
    bool sawOut = false;
    for (auto mine = changed.begin(); mine != changed.end(); ++mine, ++theirs) {
        if (theirs == old.end() || mine.key() != theirs.key()) return false;
        const Json* value = &mine.value();
        if (mine.key() == "timeline_in") {
            value = &in;
            sawIn = true;
        } else if (mine.key() == "timeline_out") {
            value = &out;
            sawOut = true;
        }
        if (*value != theirs.value()) return false;
    }
    for (const auto& [seen, key, value] :
         {std::tuple{sawIn, "timeline_in", &in}, std::tuple{sawOut, "timeline_out", &out}}) {
        if (seen) continue;
        if (theirs == old.end() || theirs.key() != key || theirs.value() != *value) return false;
        ++theirs;
    }
    return theirs == old.end();
}

struct Position {
    std::size_t track = 0;
    std::size_t index = 0;
    bool operator<(const Position& other) const {
        return std::tie(track, index) < std::tie(other.track, other.index);
    }
};

// Where an id sits in one document: its first occurrence gives its place in the document's
// order, its last occurrence is the clip the id stands for.
struct Entry {
    bool present = false;
    Position first;
    Position last;
    const Clip* clip = nullptr;
    const std::string* track = nullptr;
};

class Side {
public:
    explicit Side(const std::vector<TrackPtr>& tracks) : tracks_(tracks), indexes_(tracks.size()) {}

    Entry lookup(std::string_view id) {
        Entry entry;
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            const TrackIndex& index = indexOf(t);
            const auto found = index.find(id);
            if (!found) continue;
            if (!entry.present) entry.first = {t, found->first};
            entry.present = true;
            entry.last = {t, found->last};
        }
        if (entry.present) {
            entry.clip = tracks_[entry.last.track]->clips()[entry.last.index].get();
            entry.track = &tracks_[entry.last.track]->id();
        }
        return entry;
    }

private:
    const TrackIndex& indexOf(std::size_t t) {
        if (!indexes_[t]) indexes_[t] = trackIndexOf(tracks_[t]);
        return *indexes_[t];
    }

    const std::vector<TrackPtr>& tracks_;
    std::vector<std::shared_ptr<const TrackIndex>> indexes_;
};

// A stretch of one document's clip list whose ids are looked at.
struct Span {
    const std::vector<ClipPtr>* clips;
    std::size_t from;
    std::size_t to;
};

// Each id of `spans` once, in the order first met. In document order, the lookups below
// walk both documents' clips in turn; in hash order they jumped about memory, which at
// tens of thousands of clips was most of the diff's cost. The set is one flat table.
std::vector<std::string_view> distinctIds(const std::vector<Span>& spans) {
    std::size_t count = 0;
    for (const Span& span : spans) count += span.to - span.from;
    std::vector<std::string_view> ordered;
    ordered.reserve(count);
    // Positions in `ordered` plus one (0 is free); at most half full.
    std::vector<std::uint32_t> slots(std::bit_ceil(std::max<std::size_t>(4, 2 * count)), 0);
    const std::size_t mask = slots.size() - 1;
    for (const Span& span : spans)
        for (std::size_t i = span.from; i < span.to; ++i) {
            const std::string* id = stringIdOf(*(*span.clips)[i]);
            if (id == nullptr) continue;
            std::size_t at = std::hash<std::string_view>{}(*id) & mask;
            while (slots[at] != 0 && ordered[slots[at] - 1] != *id) at = (at + 1) & mask;
            if (slots[at] != 0) continue;
            ordered.emplace_back(*id);
            slots[at] = static_cast<std::uint32_t>(ordered.size());
        }
    return ordered;
}

// Ids whose entry may differ between the two documents: those of every clip where a
// changed track's list differs from its old list, and of tracks that came, went or were
// renamed. A clip elsewhere sits where it sat relative to every other clip, on the same
// track; should its id also appear elsewhere, that other clip is looked at, and with it
// the id. The new document's clips come first, so ids come mostly in its order.
std::vector<std::string_view> candidateIds(const std::vector<TrackPtr>& before,
                                           const std::vector<TrackPtr>& after) {
    std::vector<Span> spans;
    const auto add = [&](const std::vector<ClipPtr>& clips, std::size_t from, std::size_t to) {
        if (from < to) spans.push_back({&clips, from, to});
    };
    const detail::TrackPairing pairing = detail::pairTracks(before, after);
    for (std::size_t t = 0; t < after.size(); ++t) {
        const auto old = pairing.oldOf[t];
        const Track& now = *after[t];
        if (old && before[*old].get() == &now) continue;
        if (!old || before[*old]->id() != now.id()) {
            add(now.clips(), 0, now.clips().size());
            if (old) add(before[*old]->clips(), 0, before[*old]->clips().size());
            continue;
        }
        const detail::Run run = detail::differingRun(before[*old]->clips(), now.clips());
        add(now.clips(), run.from, run.to);
        add(before[*old]->clips(), run.from, run.oldTo);
    }
    for (std::size_t t = 0; t < before.size(); ++t)
        if (!pairing.oldPaired[t]) add(before[t]->clips(), 0, before[t]->clips().size());
    return distinctIds(spans);
}

struct Candidate {
    Entry now;
    bool changed = false;
    std::size_t group = 0;  // shift group, when not changed
    double oldStart = 0;
};

struct ShiftGroup {
    std::string_view track;
    double by = 0;
    double fromFrame = 0;
    std::size_t count = 0;
};

}  // namespace

Json MutationDelta::toJson() const {
    Json out = Json::object();
    if (!clips.empty()) out["clips"] = Json(clips);
    if (clipsNote) out["clips_note"] = *clipsNote;
    if (!shifted.empty()) {
        Json rules = Json::array();
        for (const ShiftRule& rule : shifted)
            rules.push_back({{"track", rule.track},
                             {"from_frame", jsonNumber(rule.fromFrame)},
                             {"by", jsonNumber(rule.by)},
                             {"count", rule.count}});
        out["shifted"] = std::move(rules);
    }
    if (!removedIds.empty()) out["removed_ids"] = removedIds;
    if (!createdTracks.empty()) out["created_tracks"] = createdTracks;
    return out;
}

MutationDelta diffTimeline(const TimelinePtr& before, const TimelinePtr& after) {
    const std::vector<TrackPtr>& oldTracks = tracksOf(before);
    const std::vector<TrackPtr>& newTracks = tracksOf(after);
    MutationDelta delta;

    Side oldSide(oldTracks);
    Side newSide(newTracks);
    std::vector<std::pair<Position, std::string_view>> removed;
    std::vector<Candidate> present;
    const std::vector<std::string_view> candidates = candidateIds(oldTracks, newTracks);
    present.reserve(candidates.size());
    for (std::string_view id : candidates) {
        const Entry old = oldSide.lookup(id);
        Candidate candidate{newSide.lookup(id)};
        if (!candidate.now.present) {
            if (old.present) removed.emplace_back(old.first, id);
            continue;
        }
        const Entry& now = candidate.now;
        if (!old.present || *old.track != *now.track) {
            candidate.changed = true;  // new, or on another track
        } else {
            if (old.clip == now.clip) continue;
            const double oldStart = clipStart(*old.clip);
            const double oldEnd = clipEnd(*old.clip);
            const double by = clipStart(*now.clip) - oldStart;
            // Equal content has equal times, so a clip that slid cannot be unchanged and is
            // compared once, with its times set back.
            if (by != 0 && clipEnd(*now.clip) - oldEnd == by) {
                candidate.changed =
                    !equalsWithTimes(now.clip->json(), old.clip->json(), oldStart, oldEnd);
                candidate.oldStart = oldStart;
            } else {
                if (old.clip->json() == now.clip->json()) continue;
                candidate.changed = true;
            }
        }
        present.push_back(std::move(candidate));
    }

    // The documents' own order: where each id first appears.
    std::sort(removed.begin(), removed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [position, id] : removed) delta.removedIds.emplace_back(id);
    // Usually in that order already: ids are gathered from the new document's runs first.
    const auto inOrder = [](const Candidate& a, const Candidate& b) {
        return a.now.first < b.now.first;
    };
    if (!std::is_sorted(present.begin(), present.end(), inOrder))
        std::sort(present.begin(), present.end(), inOrder);

    std::vector<ShiftGroup> groups;
    for (Candidate& candidate : present) {
        if (candidate.changed) continue;
        const double by = clipStart(*candidate.now.clip) - candidate.oldStart;
        const std::string_view track = *candidate.now.track;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ShiftGroup& g) {
            return g.track == track && g.by == by;
        });
        if (group == groups.end()) {
            groups.push_back({track, by, candidate.oldStart, 0});
            group = groups.end() - 1;
        }
        group->fromFrame = std::min(group->fromFrame, candidate.oldStart);
        ++group->count;
        candidate.group = static_cast<std::size_t>(group - groups.begin());
    }

    constexpr std::size_t MIN_SHIFT_GROUP = 3;
    std::vector<const Candidate*> changed;
    for (const Candidate& candidate : present)
        if (candidate.changed || groups[candidate.group].count < MIN_SHIFT_GROUP)
            changed.push_back(&candidate);
    std::stable_sort(changed.begin(), changed.end(), [](const Candidate* a, const Candidate* b) {
        if (*a->now.track != *b->now.track) return codeUnitLess(*a->now.track, *b->now.track);
        return clipStart(*a->now.clip) < clipStart(*b->now.clip);
    });
    for (std::size_t i = 0; i < changed.size() && i < MAX_DELTA_CLIPS; ++i) {
        Json clip = compactClip(*changed[i]->now.clip);
        clip["track"] = *changed[i]->now.track;
        delta.clips.push_back(std::move(clip));
    }
    if (changed.size() > MAX_DELTA_CLIPS)
        delta.clipsNote = "showing " + std::to_string(MAX_DELTA_CLIPS) + " of " +
                          std::to_string(changed.size()) +
                          " changed clips — re-read get_timeline for the rest";

    std::erase_if(groups, [](const ShiftGroup& g) { return g.count < MIN_SHIFT_GROUP; });
    std::stable_sort(groups.begin(), groups.end(), [](const ShiftGroup& a, const ShiftGroup& b) {
        if (a.track != b.track) return codeUnitLess(a.track, b.track);
        return a.fromFrame < b.fromFrame;
    });
    for (const ShiftGroup& g : groups)
        delta.shifted.push_back({std::string(g.track), g.fromFrame, g.by, g.count});

    std::unordered_set<std::string_view> oldTrackIds;
    for (const TrackPtr& track : oldTracks) oldTrackIds.insert(track->id());
    for (const TrackPtr& track : newTracks)
        if (!oldTrackIds.contains(track->id())) delta.createdTracks.push_back(track->id());
    return delta;
}

}  // namespace reelmint
