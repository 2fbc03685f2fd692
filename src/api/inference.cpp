/*
 * Runs one model round: the request is serialised once, posted through postRound(), and the answer
 * read into a RoundResultDTO. Both entry points wait for the contract hook before they read the
 * server address, so a change of address during that wait still counts. The streaming one passes
 * deltas on as they arrive; a 404 or 405 puts the server on a process-wide list and sends the same
 * bytes through plainRound(). That list has no lock, so calls must stay on one thread.
 */
#include "api/inference.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/api_base.h"
#include "api/fetch_with_retry.h"
#include "api/req.h"
#include "api/route_failure.h"
#include "api/sse.h"

namespace reelmint {
namespace {

constexpr const char* NO_RESULT_MESSAGE = "the inference stream ended without a result";

// Normalised addresses whose server answered the streaming route with 404 or 405.
std::set<std::string>& streamlessServers() {
    static std::set<std::string> servers;
    return servers;
}

QCoro::Task<void> contractReady(AbortSignalPtr signal) {
    // Copied into this coroutine's frame, so the hook outlives the wait even if the seam is
    // changed meanwhile.
    const ContractReadyHook hook = contractReadySeam().get();
    if (!hook) co_return;
    QCoro::Task<void> waiting = hook(std::move(signal));
    co_await std::move(waiting);
}

QCoro::Task<FetchResponsePtr> postRound(std::string url, RequestBody body, HeaderList own,
                                        AbortSignalPtr signal) {
    QCoro::Task<HeaderList> headers = jsonRequestHeaders(std::move(own));
    FetchInit init;
    init.method = "POST";
    init.headers = co_await std::move(headers);
    init.body = std::move(body);
    // Rate-limit back-off only: a round re-sent after an unclear failure could charge twice.
    QCoro::Task<FetchResponsePtr> sending =
        fetchWithRetry(std::move(url), std::move(init), std::move(signal), RetryOptions{});
    FetchResponsePtr response = co_await std::move(sending);
    co_return response;
}

QCoro::Task<RoundResultDTO> plainRound(std::string base, RequestBody body, AbortSignalPtr signal) {
    QCoro::Task<FetchResponsePtr> posting =
        postRound(base + "/inference", std::move(body), {}, signal);
    const FetchResponsePtr response = co_await std::move(posting);
    if (!response->ok()) {
        QCoro::Task<void> failing = detail::throwRouteFailure(response, std::nullopt);
        co_await std::move(failing);
    }
    QCoro::Task<std::string> reading = response->text();
    const std::string text = co_await std::move(reading);
    const std::optional<Json> parsed = parseJson(text);
    if (!parsed) throw std::runtime_error("the server's answer is not JSON");
    // readRoundResult() refuses just non-objects, so an answer of {} passes as a round with empty
    // fields.
    std::optional<RoundResultDTO> round = readRoundResult(*parsed);
    if (!round) throw std::runtime_error("the server's answer is not a model round");
    co_return std::move(*round);
}

RequestBody serialise(const InferBody& body) {
    return RequestBody(toJsonText(inferBodyJson(body), 0));
}

}  // namespace

Seam<ContractReadyHook>& contractReadySeam() {
    static Seam<ContractReadyHook> seam;
    return seam;
}

void forgetStreamlessServers() {
    streamlessServers().clear();
}

QCoro::Task<RoundResultDTO> inferRound(InferBody body, AbortSignalPtr signal) {
    QCoro::Task<void> ready = contractReady(signal);
    co_await std::move(ready);
    QCoro::Task<RoundResultDTO> round = plainRound(apiBase(), serialise(body), std::move(signal));
    RoundResultDTO result = co_await std::move(round);
    co_return result;
}

QCoro::Task<RoundResultDTO> inferRoundStreaming(InferBody body,
                                                std::function<void(RoundDelta)> onDelta,
                                                AbortSignalPtr signal) {
    QCoro::Task<void> ready = contractReady(signal);
    co_await std::move(ready);
    // Normalised so that spellings of one address can share an entry in the list, and kept for the
    // whole call so both routes go to the same server.
    const std::string base = normalizeApiBase(apiBase());
    const RequestBody text = serialise(body);
    if (!streamlessServers().contains(base)) {
        // `text` is passed as a copy sharing one buffer, since the plain route may need it below.
        QCoro::Task<FetchResponsePtr> posting =
            postRound(base + "/inference/stream", text, {{"Accept", "text/event-stream"}}, signal);
        const FetchResponsePtr response = co_await std::move(posting);
        const int status = response->status();
        if (status != 404 && status != 405) {
            if (!response->ok()) {
                QCoro::Task<void> failing = detail::throwRouteFailure(response, std::nullopt);
                co_await std::move(failing);
            }
            std::optional<RoundResultDTO> held;
            // The captured references hold because `held` and `onDelta` live in this coroutine's
            // frame, which outlasts the awaited readSSE(). Other event names are ignored, and a
            // result that is not an object leaves the earlier one in place.
            const SSEHandler onEvent = [&held, &onDelta](SSEMessage message) {
                if (message.event == "delta") {
                    if (onDelta) onDelta(readRoundDelta(message.data));
                } else if (message.event == "result") {
                    // Each result replaces the one before: the last one counts.
                    if (std::optional<RoundResultDTO> round = readRoundResult(message.data))
                        held = std::move(round);
                }
            };
            QCoro::Task<void> reading = readSSE(response, onEvent);
            co_await std::move(reading);
            // Reached when the stream ended without an error but brought no readable result;
            // deltas alone do not make an answer.
            if (!held) throw std::runtime_error(NO_RESULT_MESSAGE);
            co_return std::move(*held);
        }
        // Nothing ran on the server, so the plain route costs the user nothing extra.
        response->cancel();
        // Recorded before the plain round runs, so later calls skip the streaming attempt even if
        // that round fails.
        streamlessServers().insert(base);
    }
    QCoro::Task<RoundResultDTO> round = plainRound(base, text, std::move(signal));
    RoundResultDTO result = co_await std::move(round);
    co_return result;
}

}  // namespace reelmint
