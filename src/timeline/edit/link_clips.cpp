/*
 * Links or unlinks clips in two phases: first the named clips and their present partners are
 * collected without repeats, then each collected place is rewritten. Collecting has to finish
 * first, because partners are found through the same group key that the rewriting changes.
 */
#include "timeline/edit/link_clips.h"

#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

// The clips at these places, each rewritten by `edit`.
template <class Edit>
void rewrite(TimelineDraft& draft, const std::vector<ClipRef>& places, Edit&& edit) {
    // Replacing a clip does not shift its neighbours, so the places collected earlier stay valid
    // throughout the loop.
    for (const ClipRef& place : places) {
        const ClipPtr current = draft.track(place.track).clips().at(place.index);
        detail::replaceClip(draft, place, edit(*current));
    }
}

// The set rejects repeats while the vector keeps the order found, so the reported counts are of
// distinct clips.
void addOnce(std::vector<ClipRef>& into, ClipRefSet& seen, const ClipRef& ref) {
    if (seen.insert(ref).second) into.push_back(ref);
}

}  // namespace

Json linkClips(TimelineDraft& draft, const std::vector<std::string>& clipIds) {
    const detail::OpScope scope(draft);
    std::vector<ClipRef> members;
    ClipRefSet seen;
    for (const std::string& id : clipIds) {
        const ClipRef ref = requireClip(draft.tracks(), id);
        addOnce(members, seen, ref);
        // Partners bring their whole group along: with A-B and C-D linked, naming A and C puts
        // four clips in the new group.
        for (const ClipRef& partner : linkPartners(draft.tracks(), *ref.clip))
            addOnce(members, seen, partner);
    }
    const std::string group = detail::IdPool(draft).next("lg");
    rewrite(draft, members, [&](const Clip& clip) { return clip.with("link_group", group); });
    return scope.finish(draft, {{"linked", members.size()}, {"link_group", group}});
}

Json unlinkClips(TimelineDraft& draft, const std::vector<std::string>& clipIds) {
    const detail::OpScope scope(draft);
    std::vector<ClipRef> members;
    ClipRefSet seen;
    for (const std::string& id : clipIds) {
        const std::optional<ClipRef> ref = findClip(draft.tracks(), id);
        if (!ref) continue;
        // Checked before the group test, so a named clip on a locked track refuses the call even
        // when it is not linked.
        assertEditable(draft.track(ref->track));
        if (clipLinkGroup(*ref->clip) == nullptr) continue;
        addOnce(members, seen, *ref);
        for (const ClipRef& partner : linkPartners(draft.tracks(), *ref->clip))
            addOnce(members, seen, partner);
    }
    // Reached when every id was unknown or belonged to a clip without a group.
    if (members.empty()) throw OpError("no linked clips to unlink");
    rewrite(draft, members, [](const Clip& clip) { return clip.without("link_group"); });
    return scope.finish(draft, {{"unlinked", members.size()}});
}

}  // namespace reelmint
