// Paid AI calls through the backend (POST /ai/<name>): the server holds the provider
// credentials and meters credits; the client sends the call's arguments and the bytes of
// the media it reads. Main thread only; the media's encoding and decoding run on the pool.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>

#include "api/fetch_with_retry.h"
#include "api/route_bodies.h"
#include "lib/abort.h"

namespace reelmint {

// The largest answer read: room for generated video several times the size of any media
// the editor reads whole.
inline constexpr std::int64_t MAX_AI_PROXY_ANSWER_BYTES = 256LL * 1024 * 1024;

// Sends the call with the current turn's correlation ids put over the body's own, retrying
// a transient failure only as `options` allows (a call re-fired after an unclear failure
// could bill twice). A failed answer throws as the shared failure mapping says, a 429 past
// the retries with a message to the model naming the call.
QCoro::Task<AiProxyResult> callAiProxy(std::string name, AiProxyBody body,
                                       AbortSignalPtr signal = nullptr, RetryOptions options = {});

}  // namespace reelmint
