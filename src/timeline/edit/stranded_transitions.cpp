/*
 * Finds transitions that have lost the clip they cross from, or that outlast either neighbour, and
 * strips them. changedTracks picks the track indices by comparing the draft with an earlier track
 * list; dropStrandedTransitions takes such indices, scans each track in start order and then
 * applies the removals. The scan only records what to drop, so the clip list it refers to is not
 * edited under it.
 */
#include "timeline/edit/stranded_transitions.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "timeline/edit/draft_edits.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"
#include "timeline/model/transitions.h"
#include "timeline/model/validation.h"

namespace reelmint {

std::vector<std::string> dropStrandedTransitions(TimelineDraft& draft,
                                                 const std::vector<std::size_t>& tracks) {
    std::vector<std::string> notes;
    // Validation's tolerance is in seconds; the draft counts frames.
    const double tolerance = TOL * canvasFps(draft.fields());
    for (const std::size_t t : tracks) {
        const auto& clips = draft.track(t).clips();
        // Sorts positions rather than clips, so Drop::index still names the clip's place in the
        // track's own list, which need not be in start order.
        std::vector<std::size_t> order(clips.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        const auto earlier = [&](std::size_t a, std::size_t b) {
            return clipStart(*clips[a]) < clipStart(*clips[b]);
        };
        // Most lists are already in start order.
        if (!std::is_sorted(order.begin(), order.end(), earlier))
            std::stable_sort(order.begin(), order.end(), earlier);
        struct Drop {
            std::size_t index;
            std::string kind;
            const char* reason;
        };
        std::vector<Drop> drops;
        // Empty only for the earliest clip, which is how "no clip precedes it" is detected.
        std::optional<double> previousLength;
        for (const std::size_t i : order) {
            const Clip& clip = *clips[i];
            const double length = clipEnd(clip) - clipStart(clip);
            if (clip.find("transition_in") != nullptr) {
                if (const std::optional<Transition> transition = parseTransitionIn(clip)) {
                    // A 15-frame transition between a 12-frame clip and a 40-frame one goes, since
                    // 15 exceeds 12 by more than the tolerance.
                    if (!previousLength)
                        drops.push_back({i, transition->kind, "no clip precedes it"});
                    else if (transition->duration > length + tolerance ||
                             transition->duration > *previousLength + tolerance)
                        drops.push_back(
                            {i, transition->kind, "it is longer than one of the two clips"});
                }
            }
            // Runs for clips without a transition too, because the next clip is measured against
            // this one.
            previousLength = length;
        }
        for (const Drop& drop : drops) {
            const ClipPtr clip = draft.track(t).clips()[drop.index];
            notes.push_back("removed the " + drop.kind + " transition of '" + clip->id() + "' — " +
                            drop.reason);
            detail::replaceClip(draft, {t, drop.index, clip}, clip->without("transition_in"));
        }
    }
    return notes;
}

std::vector<std::size_t> changedTracks(const std::vector<TrackPtr>& before,
                                       const TimelineDraft& draft) {
    std::vector<std::size_t> changed;
    // Tracks are matched by position, so removing one from the middle reports those that shifted
    // into new places, while removing the last reports nothing. The size test comes first because
    // it guards before[t].
    for (std::size_t t = 0; t < draft.trackCount(); ++t)
        if (t >= before.size() || draft.tracks()[t] != before[t]) changed.push_back(t);
    return changed;
}

}  // namespace reelmint
