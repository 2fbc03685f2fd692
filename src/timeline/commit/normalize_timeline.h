// The canonicalising pass every commit runs after its edit, in this order: fill track `z`,
// order each track's clips by start (stable), keep same-source linked partners in step
// with their lead, clamp out-of-range knobs, and derive `source_out` from the span and
// speed. Each step is idempotent, so a normalised timeline is a fixed point.
//
// A commit over a snapshot that is already normalised only needs the pass where its edit
// reached: the tracks whose node changed and the link groups with a member in them. That
// gives the same document as the whole pass, at the cost of what the edit touched.
#pragma once

#include <string>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// The whole pass; replaces `timeline` when anything changed and returns the clamp notes.
std::vector<std::string> normalizeTimeline(TimelinePtr& timeline);

namespace detail {

// True for a snapshot this pass produced (or left as it was): a fixed point.
bool isKnownNormalized(const TimelinePtr& timeline);
void markNormalized(const TimelinePtr& timeline);

// The whole pass over a draft.
std::vector<std::string> normalizeDraft(TimelineDraft& draft);

// The pass over a draft of an edit of `before`, which must be a fixed point: tracks are
// matched by position, and only those whose node differs, with the link groups that have
// a member in the part of them that differs, are normalised.
std::vector<std::string> normalizeEdit(const Timeline& before, TimelineDraft& draft);

}  // namespace detail

}  // namespace reelmint
