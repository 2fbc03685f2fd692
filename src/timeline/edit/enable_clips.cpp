/*
 * Switches each named clip together with its link partners, by replacing every clip in place with
 * a copy whose `disabled` key is set or removed.
 */
#include "timeline/edit/enable_clips.h"

#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/op_error.h"

namespace reelmint {

Json setClipEnabled(TimelineDraft& draft, const std::vector<std::string>& clipIds, bool enabled) {
    const detail::OpScope scope(draft);
    std::size_t updated = 0;
    for (const std::string& id : clipIds) {
        const ClipRef ref = requireClip(draft.tracks(), id);
        std::vector<ClipRef> targets{ref};
        for (const ClipRef& partner : linkPartners(draft.tracks(), *ref.clip))
            targets.push_back(partner);
        for (const ClipRef& target : targets) {
            // Read again from the draft, because an earlier id in the list may already have
            // replaced this clip. Replacing keeps positions, so the index still fits.
            const ClipPtr current = draft.track(target.track).clips().at(target.index);
            detail::replaceClip(
                draft, target,
                enabled ? current->without("disabled") : current->with("disabled", true));
            ++updated;
        }
    }
    // Each id contributes at least its own clip, so this means the list was empty.
    if (updated == 0) throw OpError("no clips to enable or disable");
    return scope.finish(draft, {{"updated", updated}, {"enabled", enabled}});
}

}  // namespace reelmint
