/*
 * Stores or removes the transition with which a clip enters from the one before it. The preceding
 * clip is found by start time, the request is reduced to a checked kind, a whole duration and an
 * optional expression, and the result is written to the clip's `transition_in`. Neither clip's
 * edges are touched.
 */
#include "timeline/edit/set_transition.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

// The clip before the one at `index` in the track's start order, as the commit orders them.
ClipPtr previousClip(const Track& track, std::size_t index) {
    // Sorts indices and leaves the track itself as it is. With stored starts 200, 0, 100 the order
    // is 1, 2, 0, so the clip at index 0 is preceded by the one at index 2. The stable sort keeps
    // stored order for equal starts.
    const auto& clips = track.clips();
    std::vector<std::size_t> order(clips.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return clipStart(*clips[a]) < clipStart(*clips[b]);
    });
    const auto at = std::find(order.begin(), order.end(), index);
    return at == order.begin() ? nullptr : clips[*std::prev(at)];
}

// Numbers and booleans are accepted as text; null, arrays and objects give an empty string, which
// the caller refuses.
std::string kindText(const Json& kind) {
    if (kind.is_string()) return kind.get<std::string>();
    if (kind.is_number()) return formatNumber(kind.get<double>());
    if (kind.is_boolean()) return kind.get<bool>() ? "true" : "false";
    return {};
}

}  // namespace

Json setTransition(TimelineDraft& draft, const std::string& clipId, const Json& transitionIn) {
    const detail::OpScope scope(draft);
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    const ClipPtr previous = previousClip(draft.track(ref.track), ref.index);
    // Checked before the null case, so removal also needs a preceding clip.
    if (!previous) throw OpError("a transition needs a preceding clip on the same track");
    if (transitionIn.is_null()) {
        detail::replaceClip(draft, ref, ref.clip->without("transition_in"));
        return scope.finish(draft, {{"clip_id", clipId}, {"removed", true}});
    }
    const Json none;
    // Returns a reference, so the fallback `none` has to live outside the lambda. Input that is
    // not an object reads as having no fields and ends in the error about kind and duration.
    const auto field = [&](const char* key) -> const Json& {
        if (!transitionIn.is_object()) return none;
        const auto it = transitionIn.find(key);
        return it == transitionIn.end() ? none : *it;
    };
    const std::string kind = kindText(field("kind"));
    // Rounding comes before the test, so a duration of 0.4 becomes 0 and is refused.
    const double duration = isNum(field("duration")) ? jsRound(field("duration").get<double>()) : 0;
    if (kind.empty() || !(duration > 0))
        throw OpError("transition_in needs a non-empty kind and duration > 0");
    // Equality is allowed: a 30-frame transition fits a 30-frame clip, a 31-frame one does not.
    if (duration > clipEnd(*ref.clip) - clipStart(*ref.clip) ||
        duration > clipEnd(*previous) - clipStart(*previous))
        throw OpError("transition duration can't exceed either clip's length");
    // Built anew from the checked fields, so other keys in the request are not stored. An
    // expression that is blank or not a string is left out without an error.
    Json stored{{"kind", kind}, {"duration", duration}};
    if (const Json& expr = field("expr"); expr.is_string()) {
        const std::string_view text = jsTrim(expr.get_ref<const std::string&>());
        if (!text.empty()) stored["expr"] = std::string(text);
    }
    detail::replaceClip(draft, ref, ref.clip->with("transition_in", stored));
    return scope.finish(draft, {{"clip_id", clipId}, {"kind", kind}, {"duration", duration}});
}

}  // namespace reelmint
