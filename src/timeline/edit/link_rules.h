// The link rules: partners follow their lead's edges, and a same-source pair (a video and
// its own sound) keeps the lead's speed and length.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/frame_span.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

struct SourceWindow {
    double sourceIn = 0;
    double sourceOut = 0;
};

// Moves each partner's start by the lead's start delta (`before` to `after`) and its end
// by the lead's end delta; with `window`, the partners take the lead's source window. A
// partner on a locked track refuses: a linked pair never desyncs silently.
void dragLinkPartners(TimelineDraft& draft, const std::vector<ClipRef>& partners, FrameSpan before,
                      FrameSpan after, const std::optional<SourceWindow>& window = std::nullopt);

// dragLinkPartners where only the partners of `lead`'s own media take `window`; a partner
// from other media (a music bed linked by hand) follows the edges and keeps its footage.
void dragLinkPartnersBySource(TimelineDraft& draft, const std::vector<ClipRef>& partners,
                              const Clip& lead, FrameSpan before, FrameSpan after,
                              const std::optional<SourceWindow>& window);

// The link invariant, run on every commit. In each group of two or more, the lead is the
// first member that is not audio (tracks in list order, clips in list order), else the
// first member; every other member with the lead's media_ref takes the lead's speed (or
// loses its own) and the lead's length from its own start, so a J or L offset survives.
// Members from other sources are left alone. Clips that already comply are not touched.
void normalizeLinks(TimelineDraft& draft);

// After cuts through the groups named: a same-source member whose length no longer equals
// its lead's (a partner with a J or L offset, whether the cut missed it or cut it at a
// different source frame) leaves its group instead of being stretched or shortened by the
// link invariant. Every clip keeps its frames; the lock refuses on a locked track.
void releaseUnmatchedMembers(TimelineDraft& draft, const std::vector<std::string>& groups);

// The same invariant for one group: `members` are its positions in track and list order.
// A commit that knows which groups its edit touched runs only those.
void normalizeLinkGroup(TimelineDraft& draft, const std::vector<ClipRef>& members);

}  // namespace reelmint
