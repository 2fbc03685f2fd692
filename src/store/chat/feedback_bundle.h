// The diagnostic snapshot that goes with a feedback item or a problem report: the
// conversation's requests, the editor's timeline and the project's two small state files,
// capped in size and never holding media bytes.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>

#include "api/route_bodies.h"
#include "lib/json.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint::feedback {

// The most UTF-16 code units of the bundle's compact JSON text.
inline constexpr std::size_t MAX_BYTES = 1500000;
// What is left of a transcript list that alone is too long.
inline constexpr std::size_t KEPT_REQUESTS = 20;

}  // namespace reelmint::feedback

namespace reelmint {

// `store` may be null (no manifests), `timeline` too. Over the cap it sheds the manifests,
// then the timeline, then all but the last requests of a transcript list, and gives what is
// left. Never throws.
QCoro::Task<FeedbackBundle> buildFeedbackBundle(ProjectStorePtr store, Json transcript,
                                                TimelinePtr timeline);

}  // namespace reelmint
