// Thumbs up, thumbs down and problem reports (POST /telemetry/feedback).
#pragma once

#include <qcoro/qcorotask.h>

#include "api/route_bodies.h"

namespace reelmint {

// Sends the payload once. True only when the server stored it (answered {ok: true}); any
// failure, refusal or unreadable answer is false, after a 401 has called notifyAuthFailure.
// Never throws: feedback never disturbs editing.
QCoro::Task<bool> submitFeedback(FeedbackPayload payload);

}  // namespace reelmint
