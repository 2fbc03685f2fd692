// One model round of the agent against the backend, plain (POST /inference) or streamed
// (POST /inference/stream, server-sent events). The server runs no agent: each round is
// stateless and carries everything it needs. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

#include "api/route_bodies.h"
#include "lib/abort.h"
#include "lib/seam.h"

namespace reelmint {

// Awaited before every round, so the round's tool calls can be checked against the live tool
// catalogue when it can be had. Start-up installs the catalogue's ensureContract; never
// throws. Nothing installed: rounds go ahead at once.
using ContractReadyHook = std::function<QCoro::Task<void>(AbortSignalPtr)>;
Seam<ContractReadyHook>& contractReadySeam();

// The body is sent once (a 429 is waited out and re-sent like every request; nothing else
// is). A failed answer throws as the shared failure mapping says (CreditLimitError,
// RateLimitError, or "<status>: <text>"); no answer throws NetworkError; a Stop AbortError.
QCoro::Task<RoundResultDTO> inferRound(InferBody body, AbortSignalPtr signal = nullptr);

// The same round streamed: `onDelta` runs on the main thread for each "delta" event as it
// arrives; the last "result" event is the answer, and a stream that ends without one throws
// "the inference stream ended without a result". A stream that has started is never sent
// again (the server has spent tokens on it): a cut connection or a Stop ends the round. A
// server lacking the streaming route (404 or 405) is remembered for the rest of the process
// and the round, and every later one to that address, goes to the plain route.
QCoro::Task<RoundResultDTO> inferRoundStreaming(InferBody body,
                                                std::function<void(RoundDelta)> onDelta,
                                                AbortSignalPtr signal = nullptr);

// Forgets which servers lack the streaming route.
void forgetStreamlessServers();

}  // namespace reelmint
