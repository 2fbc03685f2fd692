// The guard of every snapshot that goes live without passing the commit pipeline (undo,
// redo, a checkpoint restore, a load): fill what a hand-written or older file may lack,
// then validate.
//
// Validation is remembered per track node: a track that was checked once (at the same
// time base) is not read again, so checking a snapshot that shares all but one track with
// the live one costs the document-level checks and that one track.
#pragma once

#include <string>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Fills `units` ("frames") when absent and gives every track object without `z` its list
// index. Replaces `timeline` only when something was filled; a null timeline stays null.
void canonicalizeTimeline(TimelinePtr& timeline);

// canonicalizeTimeline, then the validation messages (empty = valid); a null timeline
// gives ["snapshot is not a timeline object"].
std::vector<std::string> canonicalizeAndValidate(TimelinePtr& timeline);

// validateTimeline, with each track's clip checks remembered for that track node.
std::vector<std::string> validateTimelineShared(const TimelinePtr& timeline);

// The first `count` messages joined by "; ", as refusals quote them.
std::string joinMessages(const std::vector<std::string>& messages, std::size_t count);

namespace detail {

// The two fills of canonicalizeTimeline, on a draft: `units` ("frames") when absent, and
// every track object without `z` its list index.
void fillUnits(TimelineDraft& draft);
void fillZ(TimelineDraft& draft);

}  // namespace detail

}  // namespace reelmint
