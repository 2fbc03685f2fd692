// The sign-in routes of the backend: verifying the held token, logging in and signing up.
// Sign-in requests never carry an Authorization header, and credentials are sent only to
// an address that may carry them (carriesCredentials).
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace reelmint {

inline constexpr const char* LOGIN_FAILED_MESSAGE = "Login failed.";
inline constexpr const char* SIGNUP_FAILED_MESSAGE = "Signup failed.";
inline constexpr const char* INSECURE_SIGN_IN_MESSAGE =
    "Sign-in needs a secure (https://) server address.";

// "Can't reach the <display name> server."
std::string unreachableServerMessage();

struct AuthResult {
    bool ok = false;
    std::optional<std::string> error;  // the sentence to show
    std::optional<int> code;           // the HTTP status of a refusal
};

// GET /auth/verify with `token` (the held one when nullopt; an empty one sends none): true
// for a valid token or a server without access control (404), false for 401. Waits for the
// start-up token read. Another failing status throws "verify <status>"; a network failure
// throws NetworkError (the caller reads either as offline).
QCoro::Task<bool> verifyAccess(std::optional<std::string> token = std::nullopt);

// POST /auth/login; on success holds the returned token. A refusal answers the server's
// `detail` sentence or "Login failed."; no answer, "Can't reach the <name> server.". An
// answer that arrives after the server address changed is dropped ("Login failed."): its
// token belongs to the old server. Never throws for a refusal or a network failure.
QCoro::Task<AuthResult> login(std::string username, std::string password);

// POST /auth/signup: creates an account awaiting approval; refusals as for login, with
// "Signup failed.".
QCoro::Task<AuthResult> signup(std::string username, std::string password);

}  // namespace reelmint
