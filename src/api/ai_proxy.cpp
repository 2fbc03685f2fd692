/*
 * Carries one paid call from arguments to result in a single coroutine. The correlation ids go in
 * first, then the body is encoded on the pool, the headers are gathered, the request is sent and
 * the answer is decoded on the pool. Each step waits for the one before it.
 */
#include "api/ai_proxy.h"

#include <optional>
#include <utility>

#include "api/api_base.h"
#include "api/json_fields.h"
#include "api/req.h"
#include "api/route_failure.h"
#include "lib/async.h"
#include "observability/error_reporting.h"

namespace reelmint {

QCoro::Task<AiProxyResult> callAiProxy(std::string name, AiProxyBody body, AbortSignalPtr signal,
                                       RetryOptions options) {
    const Json ids = correlationBody();
    // An id missing from the correlation body leaves the caller's own value standing.
    if (std::optional<std::string> id = detail::textField(ids, "project_id"))
        body.projectId = std::move(id);
    if (std::optional<std::string> id = detail::textField(ids, "transcript_id"))
        body.transcriptId = std::move(id);
    // Both ids must be set by now: the closure takes the body over, so the pool thread works on
    // data the main thread no longer touches.
    auto encode = [body = std::move(body)] { return RequestBody(aiProxyBodyText(body)); };
    QCoro::Task<RequestBody> encoding = runInPool(std::move(encode));
    FetchInit init;
    init.method = "POST";
    init.body = co_await std::move(encoding);
    QCoro::Task<HeaderList> headers = jsonRequestHeaders();
    init.headers = co_await std::move(headers);

    QCoro::Task<FetchResponsePtr> sending =
        fetchWithRetry(apiBase() + "/ai/" + name, std::move(init), signal, options);
    const FetchResponsePtr response = co_await std::move(sending);
    if (!response->ok()) {
        QCoro::Task<void> failing = detail::throwRouteFailure(response, name);
        co_await std::move(failing);
    }
    QCoro::Task<std::string> reading = response->text(MAX_AI_PROXY_ANSWER_BYTES);
    std::string text = co_await std::move(reading);
    // `mutable` lets the text be moved out of the closure; a const capture would copy an answer of
    // up to 256 MiB.
    auto decode = [text = std::move(text)]() mutable { return readAiProxyResult(std::move(text)); };
    QCoro::Task<AiProxyResult> decoding = runInPool(std::move(decode));
    AiProxyResult result = co_await std::move(decoding);
    co_return result;
}

}  // namespace reelmint
