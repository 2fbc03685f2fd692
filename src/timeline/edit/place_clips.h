// Placing clips: overwrite placement, ripple insert, and text clips. Each is an edit of a
// draft that refuses with OpError and answers a result record in its receipt's key order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/edit/append_media.h"
#include "timeline/edit/placement.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Overwrite placement: every target track that already exists must be editable before
// anything lands; then each entry in order drops onto its track, clearing what it covers.
// {created, count, notes?}: every created row (linked audio included) and the specs'
// distinct notes.
Json placeClips(TimelineDraft& draft, const std::vector<MediaSpec>& specs);

// Ripple placement of `specs` back to back from `at` on the track named (else the default
// for the first entry's kind): the track and its sync-locked companions open a gap of the
// total length first. {created, count, at, pushed_by, track_id, notes?}.
Json insertClips(TimelineDraft& draft, const std::vector<InsertSpec>& specs,
                 const std::optional<std::string>& trackId, const Json& at);

// Text clips from entries {timeline_in, timeline_out | duration, content | raw_ass, style?,
// transform?, animation?, rotate?, track_id?}. {created: [{clip_id, track_id}], count}.
Json addTextClips(TimelineDraft& draft, const Json& entries);

// Changes the look of text clips (never their timing): `content`, and `style`,
// `transform`, `animation` merged as partial objects (null removes), `rotate` stored as a
// number (null removes). Every id is checked before anything changes.
// {updated: [{clip_id, track_id}], count}.
Json updateTextClips(TimelineDraft& draft, const std::vector<std::string>& clipIds,
                     const Json& patch);

}  // namespace reelmint
