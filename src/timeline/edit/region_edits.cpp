#include "timeline/edit/region_edits.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "lib/numbers.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/link_rules.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

using detail::changeClips;
using detail::IdPool;
using detail::LinkIndex;
using detail::replaceClip;
using detail::splitClipWithIds;

std::optional<std::size_t> indexOf(const TimelineDraft& draft, std::size_t track,
                                   const ClipPtr& clip) {
    const auto& clips = draft.track(track).clips();
    const auto it = std::find(clips.begin(), clips.end(), clip);
    if (it == clips.end()) return std::nullopt;
    return static_cast<std::size_t>(it - clips.begin());
}

// Cuts every clip of `track` straddling `at`. A linked clip's partners that straddle `at`
// too (on any track) are cut with it, and all their right halves share one new group, so
// the pair stays linked on both sides of the cut. A same-source partner offset from its lead
// leaves the group whole or in halves (releaseUnmatchedMembers): it keeps every frame.
void splitLinkedAt(TimelineDraft& draft, std::size_t track, double at, IdPool& ids) {
    std::vector<ClipPtr> straddlers;
    for (const ClipPtr& clip : draft.track(track).clips())
        if (clipStraddles(*clip, at)) straddlers.push_back(clip);

    std::unordered_set<ClipPtr> done;  // holds the originals, so no address is reused
    for (const ClipPtr& clip : straddlers) {
        if (done.contains(clip)) continue;
        std::vector<std::pair<std::size_t, ClipPtr>> partners;
        std::optional<std::string> newGroup;
        std::vector<std::string> groups;
        if (const std::string* group = clipLinkGroup(*clip)) {
            newGroup = ids.next("lg");
            groups = {*group, *newGroup};
            for (const ClipRef& other : linkPartners(draft.tracks(), *clip))
                if (clipStraddles(*other.clip, at)) partners.emplace_back(other.track, other.clip);
        }
        if (const auto index = indexOf(draft, track, clip))
            splitClipWithIds(draft, track, *index, at, newGroup, ids);
        done.insert(clip);
        for (const auto& [t, partner] : partners) {
            if (done.contains(partner)) continue;
            if (const auto index = indexOf(draft, t, partner))
                splitClipWithIds(draft, t, *index, at, newGroup, ids);
            done.insert(partner);
        }
        releaseUnmatchedMembers(draft, groups);
    }
}

// `anchor` and the sync tracks that move with it, each once. A locked sync track keeps
// its place: the lock outranks the sync lock.
std::vector<std::size_t> movingTracks(const TimelineDraft& draft, std::size_t anchor,
                                      const std::vector<std::size_t>& syncTracks) {
    std::vector<std::size_t> tracks{anchor};
    for (std::size_t t : syncTracks) {
        if (t >= draft.trackCount() || isTrackLocked(draft.track(t))) continue;
        if (std::find(tracks.begin(), tracks.end(), t) == tracks.end()) tracks.push_back(t);
    }
    return tracks;
}

// Moves every clip starting at or after `from` on `tracks` by `delta`, with its link
// partners on any track (`links`, indexed on the draft as it is), each clip once. Clips in
// `skip` stay as they are.
void shiftFrom(TimelineDraft& draft, const LinkIndex& links, const std::vector<std::size_t>& tracks,
               double from, double delta, const ClipRefSet& skip = {}) {
    ClipRefSet moving;
    for (std::size_t t : tracks) {
        const auto& clips = draft.track(t).clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (clipStart(*clips[i]) < from || skip.contains({t, i, nullptr})) continue;
            moving.insert({t, i, clips[i]});
            for (const ClipRef& partner : links.groupOf(*clips[i]))
                if (!skip.contains(partner)) moving.insert(partner);
        }
    }
    for (const ClipRef& pos : moving)
        replaceClip(draft, pos, shiftedClip(*draft.track(pos.track).clips()[pos.index], delta));
}

// Refuses before anything moves when closing a gap of `span` at `e` would make a sync
// track's clips overlap.
void checkSyncTracksAbsorb(const TimelineDraft& draft, const std::vector<std::size_t>& tracks,
                           std::size_t anchor, double e, double span, const ClipRefSet& removed) {
    for (std::size_t t : tracks) {
        if (t == anchor) continue;
        double boundary = -std::numeric_limits<double>::infinity();
        std::optional<double> firstAfter;
        const auto& clips = draft.track(t).clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (removed.contains({t, i, nullptr})) continue;
            const double start = clipStart(*clips[i]);
            if (start < e)
                boundary = std::max(boundary, clipEnd(*clips[i]));
            else if (!firstAfter || start < *firstAfter)
                firstAfter = start;
        }
        if (firstAfter && *firstAfter - span < boundary) {
            const std::string& id = draft.track(t).id();
            throw OpError("sync-locked track '" + id + "' can't absorb the " + formatNumber(span) +
                          "-frame ripple (its clips would overlap); pass '" + id +
                          "' in ignore_sync_locked_tracks to leave it in place");
        }
    }
}

bool inside(const Clip& clip, double s, double e) {
    const double start = clipStart(clip);
    const double end = clipEnd(clip);
    return start >= s && end <= e && end > start;
}

}  // namespace

void rippleOpenGap(TimelineDraft& draft, std::size_t track, double at, double span,
                   const std::vector<std::size_t>& syncTracks) {
    IdPool ids(draft);
    splitLinkedAt(draft, track, at, ids);
    shiftFrom(draft, LinkIndex(draft.tracks()), movingTracks(draft, track, syncTracks), at, span);
}

void rippleDeleteRange(TimelineDraft& draft, std::size_t track, double s, double e,
                       const std::vector<std::size_t>& syncTracks) {
    if (e <= s) return;
    const double span = e - s;
    IdPool ids(draft);
    splitLinkedAt(draft, track, s, ids);
    splitLinkedAt(draft, track, e, ids);

    const LinkIndex links(draft.tracks());
    ClipRefSet removed;
    const auto& clips = draft.track(track).clips();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (!inside(*clips[i], s, e)) continue;
        removed.insert({track, i, clips[i]});
        for (const ClipRef& member : links.groupOf(*clips[i])) removed.insert(member);
    }

    const std::vector<std::size_t> tracks = movingTracks(draft, track, syncTracks);
    checkSyncTracksAbsorb(draft, tracks, track, e, span, removed);
    // A removed clip's whole group is removed, so no clip that moves is removed as well.
    shiftFrom(draft, links, tracks, e, -span, removed);
    detail::removeClips(draft, removed);
}

void clearRegion(TimelineDraft& draft, std::size_t track, double s, double e) {
    if (e <= s) return;
    IdPool ids(draft);
    std::unordered_set<std::string> broken;
    for (const double cut : {s, e}) {
        for (std::size_t i = 0; i < draft.track(track).clips().size(); ++i) {
            const ClipPtr clip = draft.track(track).clips()[i];
            if (!clipStraddles(*clip, cut)) continue;
            if (const std::string* group = clipLinkGroup(*clip)) broken.insert(*group);
            splitClipWithIds(draft, track, i, cut, std::nullopt, ids);
            ++i;  // the right half starts at the cut
        }
    }

    ClipRefSet removed;
    const auto& clips = draft.track(track).clips();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (!inside(*clips[i], s, e)) continue;
        if (const std::string* group = clipLinkGroup(*clips[i])) broken.insert(*group);
        removed.insert({track, i, clips[i]});
    }
    detail::removeClips(draft, removed);

    if (broken.empty()) return;
    std::vector<ClipRef> unlinked;
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const auto& trackClips = draft.track(t).clips();
        for (std::size_t i = 0; i < trackClips.size(); ++i) {
            const std::string* group = clipLinkGroup(*trackClips[i]);
            if (group != nullptr && broken.contains(*group))
                unlinked.push_back({t, i, trackClips[i]});
        }
    }
    for (const ClipRef& pos : unlinked)
        replaceClip(draft, pos, draft.track(pos.track).clips()[pos.index]->without("link_group"));
}

ClipPtr insertClipClone(TimelineDraft& draft, std::size_t track, ClipPtr clip, double at,
                        const std::vector<std::size_t>& syncTracks) {
    const double length = std::max(1.0, clipEnd(*clip) - clipStart(*clip));
    rippleOpenGap(draft, track, at, length, syncTracks);
    IdPool ids(draft);
    ClipPtr copy = clip->edited([&](Json& json) {
        json.erase("link_group");
        json["id"] = ids.next("clip");
        json["timeline_in"] = jsonNumber(at);
        json["timeline_out"] = jsonNumber(at + length);
    });
    changeClips(draft, track).push_back(copy);
    return copy;
}

}  // namespace reelmint
