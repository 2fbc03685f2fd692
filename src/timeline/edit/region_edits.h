// The three region primitives: open a gap (ripple insert), delete a range and close the
// gap (ripple delete), and clear a range in place (overwrite); and the clone that fills an
// opened gap. Frames are project frames; `syncTracks` are track indexes (syncLockedTracks).
#pragma once

#include <cstddef>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Splits every clip of `track` straddling `at` (a linked one with its straddling partners,
// the right halves under one new group), then moves every clip starting at or after `at`
// on `track` and the sync tracks right by `span`, each with its link partners on any
// track, each clip once. A sync-track clip straddling `at` stays whole and in place.
// A locked sync track stays in place; a link partner on a locked track refuses.
void rippleOpenGap(TimelineDraft& draft, std::size_t track, double at, double span,
                   const std::vector<std::size_t>& syncTracks = {});

// Removes the material of [s, e) from `track` and closes the gap: boundary clips are cut
// (as in rippleOpenGap), clips inside are removed with their whole link groups, and
// everything starting at or after `e` on `track` and the sync tracks moves left with its
// partners. A sync track whose clips would overlap refuses the whole edit, naming the
// track. Nothing happens when e <= s.
void rippleDeleteRange(TimelineDraft& draft, std::size_t track, double s, double e,
                       const std::vector<std::size_t>& syncTracks = {});

// Empties [s, e) on `track` alone: boundary clips are cut (both halves keep their group),
// clips inside removed, and every group touched this way is dissolved on every track, so
// overwriting half of a linked pair unlinks the other half instead of deleting or
// desyncing it. Nothing happens when e <= s.
void clearRegion(TimelineDraft& draft, std::size_t track, double s, double e);

// A standalone copy of `clip` (new `clip_` id, no link group) placed at `at` on `track`
// after a gap of its length (at least 1 frame) is rippled open there. `clip` is copied as
// it was when passed, even when it sits on the track and the ripple cuts it. Returns the
// copy.
ClipPtr insertClipClone(TimelineDraft& draft, std::size_t track, ClipPtr clip, double at,
                        const std::vector<std::size_t>& syncTracks = {});

}  // namespace reelmint
