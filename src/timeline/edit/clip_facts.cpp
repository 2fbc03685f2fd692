/*
 * Reads a clip's span, speed and link group out of loosely typed JSON, with a default for an
 * absent or wrongly typed value, and rewrites the clip lists of a draft. replaceClip and
 * removeClips both obtain the list through changeClips, so the lock check there covers them.
 * LinkIndex and the removal address clips by track and index, so a position taken earlier goes
 * stale once a list gains or loses a clip.
 */
#include "timeline/edit/clip_facts.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/lock_guard.h"
#include "timeline/model/ids.h"

namespace reelmint::edit_detail {

bool isLocked(const Track& track) {
    const Json* locked = track.find("locked");
    // The type test comes before get because a value such as 1 or "true" would make it throw; such
    // a track counts as unlocked.
    return locked != nullptr && locked->is_boolean() && locked->get<bool>();
}

double startOf(const Clip& clip) {
    return clip.timelineIn().value_or(0);
}

double endOf(const Clip& clip) {
    return clip.timelineOut().value_or(0);
}

bool straddles(const Clip& clip, double at) {
    // Strict on both sides: for a clip at 10..20, neither 10 nor 20 straddles, since a cut there
    // would leave an empty half.
    return startOf(clip) < at && at < endOf(clip);
}

bool isFreeOver(const Track& track, double in, double out) {
    return std::none_of(track.clips().begin(), track.clips().end(), [&](const ClipPtr& clip) {
        // Touching spans do not overlap: a clip at 0..50 leaves [50, 80) free.
        return startOf(*clip) < out && in < endOf(*clip);
    });
}

const std::string* linkGroupOf(const Clip& clip) {
    const Json* group = clip.find("link_group");
    if (group == nullptr || !group->is_string()) return nullptr;
    const auto& text = group->get_ref<const std::string&>();
    // The pointer leads into the clip's own JSON, so it must not outlive the clip.
    return text.empty() ? nullptr : &text;
}

double speedOf(const Clip& clip) {
    const Json* speed = clip.find("speed");
    if (speed == nullptr || !speed->is_number()) return 1;
    const double value = speed->get<double>();
    // A negative speed passes through unchanged, so callers can still receive one.
    return value == 0 || std::isnan(value) ? 1 : value;
}

ClipPtr shiftedBy(const Clip& clip, double delta) {
    return clip.edited([&](Json& json) {
        for (const char* key : {"timeline_in", "timeline_out"}) {
            const auto it = json.find(key);
            if (it != json.end() && it->is_number()) *it = jsonNumber(it->get<double>() + delta);
        }
    });
}

LinkIndex::LinkIndex(const std::vector<TrackPtr>& tracks) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const auto& clips = tracks[t]->clips();
        for (std::size_t i = 0; i < clips.size(); ++i)
            if (const std::string* group = linkGroupOf(*clips[i]))
                groups_[*group].push_back({t, i});
    }
}

const std::vector<ClipPos>& LinkIndex::groupOf(const Clip& clip) const {
    // Shared empty list, so that a clip without a group can still be answered by reference.
    static const std::vector<ClipPos> none;
    const std::string* group = linkGroupOf(clip);
    if (group == nullptr) return none;
    const auto it = groups_.find(*group);
    return it == groups_.end() ? none : it->second;
}

std::string IdPool::next(std::string_view prefix) {
    if (!loaded_) {
        // The document is scanned on the first draw only, so ids put into the draft by other means
        // afterwards are not noticed.
        used_ = usedIds(draft_.tracks());
        loaded_ = true;
    }
    return newId(prefix, used_);
}

std::size_t appendTrack(TimelineDraft& draft, const std::string& id, std::string_view kind) {
    Json fields = Json::object();
    fields["id"] = id;
    fields["kind"] = kind;
    fields["z"] = jsonNumber(nextZ(draft.tracks()));
    fields["clips"] = Json::array();
    draft.editTracks().push_back(Track::make(std::move(fields), {}));
    return draft.trackCount() - 1;
}

std::vector<ClipPtr>& changeClips(TimelineDraft& draft, std::size_t track) {
    // The check precedes editClips so that a locked track is refused before its list is opened for
    // change.
    assertEditable(draft.track(track));
    return draft.editClips(track);
}

void replaceClip(TimelineDraft& draft, ClipPos pos, ClipPtr clip) {
    changeClips(draft, pos.track).at(pos.index) = std::move(clip);
}

void removeClips(TimelineDraft& draft, const ClipPosSet& positions) {
    std::map<std::size_t, std::vector<std::size_t>> byTrack;
    for (const ClipPos& pos : positions) byTrack[pos.track].push_back(pos.index);
    for (auto& [track, indexes] : byTrack) {
        // The positions come from an unordered set, and the walk below compares only the next
        // index. With 1 and 3 to remove from five clips, it keeps 0, 2 and 4.
        std::sort(indexes.begin(), indexes.end());
        std::vector<ClipPtr>& clips = changeClips(draft, track);
        std::vector<ClipPtr> kept;
        // The subtraction needs every index to exist in this list; the set already rules out
        // duplicates.
        kept.reserve(clips.size() - indexes.size());
        std::size_t next = 0;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (next < indexes.size() && indexes[next] == i) {
                ++next;
                continue;
            }
            kept.push_back(std::move(clips[i]));
        }
        clips = std::move(kept);
    }
}

}  // namespace reelmint::edit_detail
