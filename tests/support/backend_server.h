// A stand-in for the backend server, on 127.0.0.1, for every test of the backend client.
// It speaks the routes the client uses (sign-in, tool contract and instructions, model
// rounds plain and streamed, usage, the paid-call proxy, feedback), records every request,
// and lets a test script answers and faults per route.
//
// A request to a route is answered by, in order: the route's next fault; a 404 for an
// unknown route or a 405 for a wrong method; a 404 for /auth/* when the server runs open;
// a 401 for a gated route without a valid token when it runs gated; the route's next queued
// answer; the route's responder; the built-in answer (an echo model for the rounds, small
// valid media for the image, video and voice-over generations).
//
// The server runs on its own threads: responders run there, and tests wait for what the
// server sees with spinUntil. Each answer closes its connection. Destroying the server
// stops it at once, also with requests held or streams waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace reelmint::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;  // without the query
    HeaderPairs headers;
    std::string body;

    // A header by case-insensitive name.
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON; null when it is not JSON.
    Json json() const;
};

// One step of a streamed answer (a text/event-stream body sent in chunks).
struct StreamStep {
    enum class Kind { Bytes, Pause, Hold, Cut };
    Kind kind = Kind::Bytes;
    std::string bytes;
    std::chrono::milliseconds pause{0};

    // Bytes exactly as given, in one write: a frame may be split anywhere, even inside a
    // UTF-8 character.
    static StreamStep raw(std::string bytes);
    // "event: <name>\ndata: <compact JSON>\n\n".
    static StreamStep event(std::string_view name, const Json& data);
    // A "delta" frame {kind, text} and a "result" frame of a model round.
    static StreamStep delta(std::string_view kind, std::string_view text);
    static StreamStep result(const Json& round);
    static StreamStep pauseFor(std::chrono::milliseconds pause);
    // Waits until the test releases it (release()) or the client leaves.
    static StreamStep hold();
    // Drops the connection in the middle of the body.
    static StreamStep cut();
};

struct Answer {
    int status = 200;
    HeaderPairs headers;
    std::string body;
    std::string contentType = "application/json";
    // When set, the body is streamed as text/event-stream, step by step.
    std::optional<std::vector<StreamStep>> stream;

    static Answer json(const Json& body, int status = 200);
    static Answer text(std::string body, int status = 200, std::string contentType = "text/plain");
    static Answer events(std::vector<StreamStep> steps, int status = 200);
    Answer withHeader(std::string name, std::string value) &&;
};

struct Fault {
    enum class Kind { Respond, Delay, Hold, CloseUnanswered, NeverAnswer, CutAfter };
    Kind kind = Kind::Respond;
    Answer answer;
    std::chrono::milliseconds delay{0};
    std::size_t bodyBytes = 0;

    // Answers with this status, body and headers instead of the route.
    static Fault respond(Answer answer);
    static Fault status(int status, std::string body = {}, std::string contentType = "text/plain");
    // 429 with a Retry-After header when given (any text: seconds, a fraction, a date,
    // garbage).
    static Fault rateLimited(std::optional<std::string> retryAfter = std::nullopt);
    static Fault redirect(std::string location, int status = 302);
    // Waits, then lets the route answer as usual.
    static Fault delayFor(std::chrono::milliseconds delay);
    // Waits until the test releases it, then lets the route answer as usual.
    static Fault hold();
    // Takes the whole request, then closes the connection without a byte of answer.
    static Fault closeUnanswered();
    // Takes the whole request and never answers (until the client leaves or the server stops).
    static Fault neverAnswer();
    // Lets the answer through up to `bodyBytes` bytes of its body (as sent on the wire), then
    // drops the connection.
    static Fault cutAfter(std::size_t bodyBytes);
};

struct BackendServerOptions {
    // Gated: sign-in routes work and every other route needs a valid bearer token. Open: no
    // access control; /auth/* answers 404.
    bool gated = false;
    // 0: a free port chosen by the system.
    std::uint16_t port = 0;
};

using Responder = std::function<Answer(const RecordedRequest&)>;

class BackendServer {
public:
    explicit BackendServer(BackendServerOptions options = {});
    ~BackendServer();
    BackendServer(const BackendServer&) = delete;
    BackendServer& operator=(const BackendServer&) = delete;

    // "http://127.0.0.1:<port>".
    std::string base() const;
    std::uint16_t port() const;

    // Accounts and tokens (gated mode). A new account awaits approval unless `approved`.
    void addAccount(const std::string& username, const std::string& password, bool approved = true);
    void approveAccount(const std::string& username);
    // A token valid until revoked.
    std::string issueToken(const std::string& username = "tester");
    void revokeToken(const std::string& token);

    // The route's next answer(s), first in first out.
    void enqueue(const std::string& path, Answer answer);
    // Answers the route when no queued answer is left; given the parsed request, so it can
    // follow a conversation over several rounds.
    void setResponder(const std::string& path, Responder responder);
    // The route's next `times` requests meet the fault.
    void failNext(const std::string& path, Fault fault, int times = 1);

    // Requests and streams waiting on a hold.
    std::size_t heldCount() const;
    // Releases up to `count` holds, oldest first.
    void release(std::size_t count = SIZE_MAX);
    // Streams that ended on a hold because their client went away.
    std::size_t clientsLeft() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view path) const;
    std::size_t count(std::string_view path) const;

private:
    struct State;
    struct Runtime;
    std::shared_ptr<State> state_;
    std::unique_ptr<Runtime> runtime_;
};

// The address of a 127.0.0.1 port nothing listens on: a request to it is refused.
std::string unreachableBase();

// The catalogue /contract/tools serves unless a test scripts another: contract "2.3.0" with
// schemas for nullable types, lists of objects, nested and free-form objects, and ranges
// (one with its minimum above its maximum). From fixtures/contract_tools.json.
Json contractToolsFixture();

// The built-in model round for a request body: echoes the user's text, or counts the tool
// results it was given.
Json echoRound(const Json& body);

}  // namespace reelmint::test
