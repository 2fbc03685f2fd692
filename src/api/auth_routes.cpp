/*
 * Turns sign-in and token-check exchanges with the backend into a bool or an AuthResult. login and
 * signup read the base address once, check that it may carry credentials, then share
 * postCredentials, which reduces the exchange to an optional Answer. A network failure there
 * becomes a returned sentence, while verifyAccess lets it propagate. Only login changes shared
 * state: it stores the token through setAccessSecret after confirming that serverGeneration has
 * not moved during the request.
 */
#include "api/auth_routes.h"

#include <stdexcept>

#include "api/access_secret.h"
#include "api/api_base.h"
#include "api/fetch.h"
#include "brand/brand.h"
#include "lib/json.h"
#include "lib/text.h"
#include "lib/tovel_error.h"

namespace reelmint {
namespace {

// Sign-in answers are a token or a sentence; anything longer is not one of them.
constexpr std::int64_t MAX_AUTH_ANSWER_BYTES = 1 << 20;

struct Answer {
    int status = 0;
    bool ok = false;
    Json body;  // null when unreadable
};

// Posts the credentials; nullopt when no answer came.
QCoro::Task<std::optional<Answer>> postCredentials(std::string url, std::string username,
                                                   std::string password) {
    FetchInit init;
    init.method = "POST";
    init.headers = {{"Content-Type", "application/json"}};
    init.body = toJsonText(Json{{"username", username}, {"password", password}}, 0);
    FetchResponsePtr response;
    try {
        QCoro::Task<FetchResponsePtr> sending = fetch(std::move(url), std::move(init));
        response = co_await std::move(sending);
    } catch (const NetworkError&) {
        // Only a NetworkError counts as no answer; any other exception from fetch passes through
        // to the caller.
        co_return std::nullopt;
    }
    Answer answer{response->status(), response->ok(), Json()};
    try {
        // An answer over the limit makes text() throw, which the catch below absorbs. The status
        // survives with a null body, so an oversized 401 still ends as a refusal with code 401 and
        // the fallback sentence.
        QCoro::Task<std::string> reading = response->text(MAX_AUTH_ANSWER_BYTES);
        const std::string text = co_await std::move(reading);
        if (std::optional<Json> parsed = parseJson(text)) answer.body = std::move(*parsed);
    } catch (const std::exception&) {
        // An unreadable answer counts as empty.
    }
    co_return answer;
}

// The answer's `detail` when it is a sentence to show, else `fallback`.
std::string refusalSentence(const Json& body, const char* fallback) {
    if (body.is_object()) {
        const auto it = body.find("detail");
        // A detail that is blank after trimming gives the fallback; any other is returned as sent,
        // outer spaces included.
        if (it != body.end() && it->is_string() &&
            !jsTrim(it->get_ref<const std::string&>()).empty())
            return it->get<std::string>();
    }
    return fallback;
}

AuthResult refused(const Answer& answer, const char* fallback) {
    return AuthResult{false, refusalSentence(answer.body, fallback), answer.status};
}

// Leaves the code empty, which tells a failure without a usable HTTP answer from a refusal that
// has a status.
AuthResult failed(std::string sentence) {
    return AuthResult{false, std::move(sentence), std::nullopt};
}

}  // namespace

std::string unreachableServerMessage() {
    return "Can't reach the " + std::string(BRAND.displayName) + " server.";
}

QCoro::Task<bool> verifyAccess(std::optional<std::string> token) {
    // Must finish before authHeaders() below, which would otherwise be read before the start-up
    // load is done.
    co_await accessSecretLoaded();
    const std::string base = apiBase();
    FetchInit init;
    if (!token) {
        init.headers = authHeaders();
    } else if (const std::string_view given = jsTrim(*token);
               !given.empty() && carriesCredentials(base)) {
        // When the given token is blank or the address may not carry credentials, the headers stay
        // empty and the request still goes out.
        init.headers = {{"Authorization", "Bearer " + std::string(given)}};
    }
    QCoro::Task<FetchResponsePtr> sending = fetch(base + "/auth/verify", std::move(init));
    const FetchResponsePtr response = co_await std::move(sending);
    const int status = response->status();
    // 401 and 404 are results here, so they are tested before the general failure check; a 500,
    // for instance, throws "verify 500".
    if (status == 401) co_return false;
    if (status == 404) co_return true;  // a server without access control is open
    if (!response->ok()) throw std::runtime_error("verify " + std::to_string(status));
    co_return true;
}

QCoro::Task<AuthResult> login(std::string username, std::string password) {
    const std::string base = apiBase();
    if (!carriesCredentials(base)) co_return failed(INSECURE_SIGN_IN_MESSAGE);
    // Taken before the request suspends, so that a server change during the wait shows up as a
    // different number afterwards.
    const std::uint64_t generation = serverGeneration();
    QCoro::Task<std::optional<Answer>> posting =
        postCredentials(base + "/auth/login", std::move(username), std::move(password));
    const std::optional<Answer> answer = co_await std::move(posting);
    if (!answer) co_return failed(unreachableServerMessage());
    // Holding this token now would send it to the new server.
    if (generation != serverGeneration()) co_return failed(LOGIN_FAILED_MESSAGE);
    if (answer->ok && answer->body.is_object()) {
        const auto it = answer->body.find("token");
        if (it != answer->body.end() && it->is_string() &&
            !jsTrim(it->get_ref<const std::string&>()).empty()) {
            setAccessSecret(it->get<std::string>());
            co_return AuthResult{true, std::nullopt, std::nullopt};
        }
    }
    // A successful status without a usable token also lands here: 200 with {} gives ok false,
    // "Login failed." and code 200.
    co_return refused(*answer, LOGIN_FAILED_MESSAGE);
}

QCoro::Task<AuthResult> signup(std::string username, std::string password) {
    const std::string base = apiBase();
    if (!carriesCredentials(base)) co_return failed(INSECURE_SIGN_IN_MESSAGE);
    QCoro::Task<std::optional<Answer>> posting =
        postCredentials(base + "/auth/signup", std::move(username), std::move(password));
    const std::optional<Answer> answer = co_await std::move(posting);
    if (!answer) co_return failed(unreachableServerMessage());
    // The status alone decides success; no token is read or stored, so no generation comparison is
    // needed.
    if (answer->ok) co_return AuthResult{true, std::nullopt, std::nullopt};
    co_return refused(*answer, SIGNUP_FAILED_MESSAGE);
}

}  // namespace reelmint
