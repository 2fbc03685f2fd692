/*
 * Keeps linked clips consistent when one of them changes. The drag functions carry a lead's edit
 * over to its partners as shifts of their start and end. The normalizing functions restore the
 * rule that members sharing the lead's media have its length and speed, and
 * releaseUnmatchedMembers instead unlinks such members when their length differs. Members with
 * other media, or none, keep their own length in both cases.
 */
#include "timeline/edit/link_rules.h"

#include <map>
#include <string>

#include "timeline/edit/draft_edits.h"
#include "timeline/edit/media_kind.h"
#include "timeline/model/clip_fields.h"

namespace reelmint {

namespace {

const std::string* mediaRefOf(const Clip& clip) {
    const Json* ref = clip.find("media_ref");
    return ref != nullptr && ref->is_string() ? &ref->get_ref<const std::string&>() : nullptr;
}

// The lead's speed, or nullptr when it has none.
const Json* speedValue(const Clip& clip) {
    const Json* speed = clip.find("speed");
    return speed != nullptr && !speed->is_null() ? speed : nullptr;
}

// The group's lead: its first member that is not audio, else its first member.
const ClipRef& leadOf(const TimelineDraft& draft, const std::vector<ClipRef>& members) {
    // The order of `members` decides between several clips that are not audio, so callers must
    // pass them in a stable order. The list must not be empty, since the fallback takes its front.
    for (const ClipRef& pos : members)
        if (clipKind(*draft.track(pos.track).clips()[pos.index]) != "audio") return pos;
    return members.front();
}

}  // namespace

void dragLinkPartners(TimelineDraft& draft, const std::vector<ClipRef>& partners, FrameSpan before,
                      FrameSpan after, const std::optional<SourceWindow>& window) {
    // Both ends move by their own difference, so a partner keeps its offset from the lead. If the
    // lead goes from 100-200 to 110-190, a partner at 105-205 goes to 115-195.
    const double startDelta = after.in - before.in;
    const double endDelta = after.out - before.out;
    for (const ClipRef& partner : partners) {
        const ClipPtr clip = draft.track(partner.track).clips().at(partner.index);
        ClipPtr moved = clip->edited([&](Json& json) {
            json["timeline_in"] = jsonNumber(clipStart(*clip) + startDelta);
            json["timeline_out"] = jsonNumber(clipEnd(*clip) + endDelta);
            // The window is written as absolute values, replacing the partner's own trim, so it
            // fits only partners that play the same media as the lead.
            if (window) {
                json["source_in"] = jsonNumber(window->sourceIn);
                json["source_out"] = jsonNumber(window->sourceOut);
            }
        });
        detail::replaceClip(draft, partner, std::move(moved));
    }
}

// Splits the partners by media before dragging. Those with the lead's media also take its source
// window; the rest, including clips without a media reference, only move on the timeline, because
// the window would point at unrelated positions in their media.
void dragLinkPartnersBySource(TimelineDraft& draft, const std::vector<ClipRef>& partners,
                              const Clip& lead, FrameSpan before, FrameSpan after,
                              const std::optional<SourceWindow>& window) {
    std::vector<ClipRef> same;
    std::vector<ClipRef> other;
    const std::string* ref = mediaRefOf(lead);
    for (const ClipRef& partner : partners) {
        const std::string* own = mediaRefOf(*partner.clip);
        (ref != nullptr && own != nullptr && *ref == *own ? same : other).push_back(partner);
    }
    dragLinkPartners(draft, same, before, after, window);
    dragLinkPartners(draft, other, before, after);
}

void normalizeLinks(TimelineDraft& draft) {
    // Ordered by first appearance, so leads are found in track and list order.
    std::vector<std::vector<ClipRef>> groups;
    // Maps a group name to its slot in `groups`. The map sorts by name, so the vector is what
    // preserves the order of appearance.
    std::map<std::string, std::size_t> groupIndex;
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const auto& clips = draft.track(t).clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const std::string* group = clipLinkGroup(*clips[i]);
            if (group == nullptr) continue;
            const auto [it, added] = groupIndex.try_emplace(*group, groups.size());
            if (added) groups.emplace_back();
            groups[it->second].push_back({t, i, clips[i]});
        }
    }

    // Runs after the scan is complete. Normalizing swaps clips in place without adding or removing
    // any, so the places gathered for later groups still hold.
    for (const std::vector<ClipRef>& members : groups) normalizeLinkGroup(draft, members);
}

// Removes the group key where normalizing would otherwise stretch or shorten a clip: a released
// member is no longer in the group and keeps its length in a later normalizeLinks.
void releaseUnmatchedMembers(TimelineDraft& draft, const std::vector<std::string>& groups) {
    for (const std::string& group : groups) {
        // Gathered afresh for each group, so a repeated name sees the releases already made; a
        // group left with fewer than two members is then skipped.
        std::vector<ClipRef> members;
        for (std::size_t t = 0; t < draft.trackCount(); ++t) {
            const auto& clips = draft.track(t).clips();
            for (std::size_t i = 0; i < clips.size(); ++i)
                if (const std::string* own = clipLinkGroup(*clips[i]); own && *own == group)
                    members.push_back({t, i, clips[i]});
        }
        if (members.size() < 2) continue;
        const ClipRef lead = leadOf(draft, members);
        const std::string* source = mediaRefOf(*lead.clip);
        if (source == nullptr) continue;
        const double length = clipEnd(*lead.clip) - clipStart(*lead.clip);
        for (const ClipRef& pos : members) {
            if (pos.samePlace(lead)) continue;
            const std::string* ref = mediaRefOf(*pos.clip);
            if (ref == nullptr || *ref != *source) continue;
            // With a lead of 0-100, a member of the same media at 0-80 is released, while one at
            // 20-120 stays linked, since only the length is compared and not the position.
            if (clipEnd(*pos.clip) - clipStart(*pos.clip) == length) continue;
            detail::replaceClip(draft, pos, pos.clip->without("link_group"));
        }
    }
}

void normalizeLinkGroup(TimelineDraft& draft, const std::vector<ClipRef>& members) {
    if (members.size() < 2) return;
    // Read from the draft: a member's clip may have changed since its place was taken.
    const auto clipAt = [&](const ClipRef& pos) {
        return draft.track(pos.track).clips()[pos.index];
    };
    const ClipRef leadPos = leadOf(draft, members);
    // `source` and `speed` below point into this clip, so it is held for the whole loop, which
    // skips the lead's own place.
    const ClipPtr lead = clipAt(leadPos);
    const std::string* source = mediaRefOf(*lead);
    if (source == nullptr) return;  // no media, so no same-source partner
    const double length = clipEnd(*lead) - clipStart(*lead);
    const Json* speed = speedValue(*lead);

    for (const ClipRef& pos : members) {
        if (pos.samePlace(leadPos)) continue;
        const ClipPtr member = clipAt(pos);
        const std::string* ref = mediaRefOf(*member);
        if (ref == nullptr || *ref != *source) continue;
        // The member's start stays and only its end moves. With a lead at 0-90 and speed 2, a
        // member at 10-130 becomes 10-100 with speed 2.
        const double end = clipStart(*member) + length;
        const Json* own = member->find("speed");
        // When the lead has no speed, the member must lack the key altogether; even a null there
        // counts as a mismatch and is erased.
        const bool speedOk = speed != nullptr ? own != nullptr && *own == *speed : own == nullptr;
        // Members that already match are left alone, so running this again on a consistent group
        // replaces no clip.
        if (speedOk && member->timelineOut() == end) continue;
        ClipPtr fixed = member->edited([&](Json& json) {
            if (speed != nullptr)
                json["speed"] = *speed;
            else
                json.erase("speed");
            json["timeline_out"] = jsonNumber(end);
        });
        // The invariant holds on every track: it is not an edit the lock refuses.
        draft.setClip(pos.track, pos.index, std::move(fixed));
    }
}

}  // namespace reelmint
