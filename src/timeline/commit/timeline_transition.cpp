/*
 * Carries one edit from a snapshot to a validated successor: units are filled in, the caller's
 * mutation runs, and the draft is normalised and built. The built snapshot is validated before it
 * is diffed against the old one. A refusal returns early with an error and no snapshots, so a
 * caller must check `ok` before reading `next`.
 */
#include "timeline/commit/timeline_transition.h"

#include "timeline/commit/canonical.h"
#include "timeline/commit/normalize_timeline.h"
#include "timeline/commit/timeline_diff.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

TimelineTransitionResult refusal(std::string error) {
    TimelineTransitionResult result;
    result.error = std::move(error);
    return result;
}

// Later keys replace earlier ones in place, as an object spread does.
void spread(Json& into, const Json& from) {
    if (!from.is_object()) return;
    for (auto it = from.begin(); it != from.end(); ++it) into[it.key()] = it.value();
}

}  // namespace

Json TimelineTransitionResult::toJson() const {
    if (ok) return receipt;
    Json out = {{"ok", false}, {"error", error}};
    if (validationErrors) out["validation_errors"] = *validationErrors;
    return out;
}

TimelineTransitionResult applyTimelineTransition(const TimelinePtr& current,
                                                 const std::string& label, const Mutate& mutate) {
    if (!current)
        return refusal("timeline.json is not a timeline object; bootstrap the timeline first.");

    TimelineDraft draft(current);
    detail::fillUnits(draft);
    Json result;
    try {
        result = mutate(draft);
    } catch (const OpError& error) {
        return refusal(error.what());
    }

    // A base marked as normalised lets the pass work from the edit's difference to it; with an
    // unmarked base the draft is normalised on its own.
    std::vector<std::string> notes = detail::isKnownNormalized(current)
                                         ? detail::normalizeEdit(*current, draft)
                                         : detail::normalizeDraft(draft);
    TimelinePtr next = draft.build();

    std::vector<std::string> messages = validateTimelineShared(next);
    if (!messages.empty()) {
        TimelineTransitionResult refused =
            refusal(label + ": rejected by validation; timeline left unchanged — " +
                    joinMessages(messages, QUOTED_VALIDATION_MESSAGES));
        // Cut only after the error text was built from the full list: of 25 messages, joinMessages
        // sees 25 and the result carries 20.
        if (messages.size() > MAX_VALIDATION_ERRORS) messages.resize(MAX_VALIDATION_ERRORS);
        refused.validationErrors = std::move(messages);
        return refused;
    }
    // Marked only once validation has passed, so the next edit from this snapshot takes the
    // normalizeEdit path.
    detail::markNormalized(next);

    TimelineTransitionResult done;
    done.ok = true;
    done.before = current;
    done.next = std::move(next);
    done.receipt = {{"ok", true}, {"op", label}};
    // Order decides who wins: the mutation's record may replace `ok` or `op`, and the delta
    // replaces a like-named key of the record.
    spread(done.receipt, result);
    spread(done.receipt, diffTimeline(done.before, done.next).toJson());
    if (!notes.empty()) done.receipt["clamped"] = notes;
    return done;
}

}  // namespace reelmint
