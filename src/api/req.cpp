/*
 * Performs single JSON requests: headers are built first, fetch() sends, and the status decides
 * between a parsed body, nothing for a 204, and an ApiError. The route calls of ApiRoutes run
 * through getJson() to req(). The inference rounds also use jsonRequestHeaders(), so a change to
 * its header order affects them too.
 */
#include "api/req.h"

#include <stdexcept>

#include "api/api_base.h"
#include "api/api_errors.h"
#include "api/auth_hooks.h"

namespace reelmint {
namespace {

// The detail an error answer gives: its JSON `detail` (text as is, anything else as JSON),
// else the status text.
std::string errorDetail(const std::string& statusText, const std::string& body) {
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("detail")) return statusText;
    // The contains test must come first, as subscripting a const Json does not add a missing key.
    // {"detail":"No access"} gives No access, and {"detail":[1]} gives [1].
    const Json& detail = (*parsed)["detail"];
    return detail.is_string() ? detail.get<std::string>() : toJsonText(detail, 0);
}

QCoro::Task<Json> getJson(std::string path) {
    QCoro::Task<std::optional<Json>> pending = req(std::move(path), FetchInit(), nullptr);
    std::optional<Json> answer = co_await std::move(pending);
    // A 204 becomes JSON null here, so the route callers get a value in either case.
    co_return answer ? std::move(*answer) : Json();
}

}  // namespace

QCoro::Task<HeaderList> jsonRequestHeaders(HeaderList own) {
    HeaderList headers{{"Content-Type", "application/json"}};
    const HeaderList auth = co_await requestAuthHeaders();
    for (const auto& [name, value] : auth) setHeader(headers, name, value);
    for (const auto& [name, value] : own) setHeader(headers, name, value);
    co_return headers;
}

QCoro::Task<std::optional<Json>> req(std::string path, FetchInit init, AbortSignalPtr signal) {
    QCoro::Task<HeaderList> headers = jsonRequestHeaders(std::move(init.headers));
    init.headers = co_await std::move(headers);

    QCoro::Task<FetchResponsePtr> sending = fetch(apiBase() + path, std::move(init), signal);
    FetchResponsePtr response = co_await std::move(sending);
    if (!response->ok()) {
        // Called before the body is read, so a failing or aborted read cannot lose the
        // notification.
        if (response->status() == 401) notifyAuthFailure();
        std::string body;
        try {
            body = co_await response->text();
        } catch (const AbortError&) {
            throw;
        } catch (...) {
            // An unreadable error body leaves the status text as the detail.
        }
        throw ApiError(response->status(), errorDetail(response->statusText(), body));
    }
    // Tested before parsing, since an empty body is not JSON and would throw below.
    if (response->status() == 204) co_return std::nullopt;
    const std::string body = co_await response->text();
    std::optional<Json> parsed = parseJson(body);
    if (!parsed) throw std::runtime_error("the server's answer is not JSON");
    co_return std::move(*parsed);
}

std::string ApiRoutes::base() const {
    return apiBase();
}

QCoro::Task<Json> ApiRoutes::contract() const {
    return getJson("/contract/tools");
}

QCoro::Task<Json> ApiRoutes::instructions() const {
    return getJson("/contract/instructions");
}

std::string ApiRoutes::inferenceUrl() const {
    return apiBase() + "/inference";
}

std::string ApiRoutes::inferenceStreamUrl() const {
    return apiBase() + "/inference/stream";
}

}  // namespace reelmint
