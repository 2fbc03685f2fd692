// The small JSON routes of the backend (tool contract, instructions): one request to the
// server in use, no retry, and a failed answer turned into an ApiError.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "api/fetch.h"
#include "lib/abort.h"
#include "lib/json.h"

namespace reelmint {

// The headers of a JSON request to the backend: Content-Type: application/json, then the
// authorization headers, then `own` (a later header replaces an earlier one of the same
// name). Waits for the start-up token read.
QCoro::Task<HeaderList> jsonRequestHeaders(HeaderList own = {});

// Fetches apiBase() followed by `path` with the headers Content-Type: application/json,
// then the authorization headers, then the caller's own (a later header replaces an earlier
// one of the same name). A 204 yields nothing, another success its JSON body. A failed
// answer throws ApiError with the body's `detail` (else the status text), after a 401 has
// called notifyAuthFailure. A request that got no answer throws NetworkError.
QCoro::Task<std::optional<Json>> req(std::string path, FetchInit init = {},
                                     AbortSignalPtr signal = nullptr);

// The route table.
struct ApiRoutes {
    // apiBase() at each read.
    std::string base() const;
    // GET /contract/tools.
    QCoro::Task<Json> contract() const;
    // GET /contract/instructions: {instructions?: text}.
    QCoro::Task<Json> instructions() const;
    std::string inferenceUrl() const;
    std::string inferenceStreamUrl() const;
};
inline constexpr ApiRoutes api{};

}  // namespace reelmint
