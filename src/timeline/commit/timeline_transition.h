// The one pure pipeline every timeline edit passes: mutate a working copy, normalise,
// validate, diff. An edit lands whole, with a receipt in the vocabulary of the agent's
// timeline read, or is refused with nothing changed.
//
// The working copy is a TimelineDraft over the current snapshot, which is never touched:
// it is the undo record as it stands. Normalisation, validation and the diff each cost
// what the edit reached, not the size of the document.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Refusals quote this many validation messages and carry this many in full.
inline constexpr std::size_t QUOTED_VALIDATION_MESSAGES = 3;
inline constexpr std::size_t MAX_VALIDATION_ERRORS = 20;

// Changes the working copy in place; returns an optional result record (an object, merged
// into the receipt; anything else is ignored) or throws OpError to refuse. A callable that
// returns nothing is accepted as returning no record.
class Mutate {
public:
    template <class F>
    requires(std::invocable<F&, TimelineDraft&> && !std::same_as<std::remove_cvref_t<F>, Mutate>)
        Mutate(F f) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, TimelineDraft&>>)
            fn_ = [f = std::move(f)](TimelineDraft& draft) mutable -> Json {
                f(draft);
                return nullptr;
            };
        else
            fn_ = [f = std::move(f)](TimelineDraft& draft) mutable -> Json { return f(draft); };
    }

    Json operator()(TimelineDraft& draft) const { return fn_(draft); }

private:
    std::function<Json(TimelineDraft&)> fn_;
};

struct TimelineTransitionResult {
    bool ok = false;
    // On success: the snapshot the edit started from (the undo record) and the normalised,
    // validated result.
    TimelinePtr before;
    TimelinePtr next;
    // {ok: true, op, ...the mutation's result, ...the change delta, clamped?}
    Json receipt;
    // On refusal.
    std::string error;
    std::optional<std::vector<std::string>> validationErrors;

    // The receipt, or {ok: false, error, validation_errors?}.
    Json toJson() const;
};

// Pure: `current` is never changed. An OpError from `mutate` becomes a refusal carrying its
// message; any other exception propagates.
TimelineTransitionResult applyTimelineTransition(const TimelinePtr& current,
                                                 const std::string& label, const Mutate& mutate);

}  // namespace reelmint
