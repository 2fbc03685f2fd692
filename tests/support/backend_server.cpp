#include "support/backend_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/socket_relay.h"
#include "support/source_tree.h"

namespace reelmint::test {
namespace {

// Compares without regard to ASCII case, as header names need. The casts matter because
// std::tolower is undefined for a negative char.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The method a route takes; empty for an unknown route.
std::string routeMethod(std::string_view path) {
    if (path == "/auth/verify" || path == "/contract/tools" || path == "/contract/instructions" ||
        path == "/usage")
        return "GET";
    if (path == "/auth/login" || path == "/auth/signup" || path == "/inference" ||
        path == "/inference/stream" || path == "/telemetry/feedback")
        return "POST";
    // One name segment is required: "/ai/x" is a route, while "/ai/" and "/ai/x/y" are not.
    if (startsWith(path, "/ai/") && path.size() > 4 && path.find('/', 4) == std::string_view::npos)
        return "POST";
    return {};
}

bool isSignInRoute(std::string_view path) {
    return path == "/auth/login" || path == "/auth/signup" || path == "/auth/verify";
}

// A step or fault of the given kind, its other fields at their defaults.
template <class T>
T ofKind(typename T::Kind kind) {
    T value;
    value.kind = kind;
    return value;
}

// The generation calls answer with small valid media: `count` 1x1 PNGs, one MP4 header, or
// a tenth of a second of silent 24 kHz mono PCM.
std::optional<Answer> generationAnswer(std::string_view path, const Json& body) {
    static const std::string PNG =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5Erk"
        "Jggg==";
    // A body or `args` that isn't an object leads to the defaults instead of an error.
    const Json args = body.is_object() ? body.value("args", Json::object()) : Json::object();
    if (path == "/ai/generate_image") {
        // A count that is absent or not an integer becomes 1; 0 or less gives an empty media list.
        // The check must come first, because args is const and get<int>() needs a number there.
        const int count = args.is_object() && args.value("count", Json()).is_number_integer()
                              ? args["count"].get<int>()
                              : 1;
        Json media = Json::array();
        for (int i = 0; i < count; ++i)
            media.push_back(Json{{"b64", PNG}, {"ext", ".png"}, {"kind", "image"}});
        return Answer::json(Json{{"result", {{"ok", true}}}, {"media", std::move(media)}});
    }
    if (path == "/ai/generate_video")
        return Answer::json(Json{
            {"result", {{"ok", true}}},
            {"media",
             {{{"b64", "AAAAGGZ0eXBpc29tAAACAGlzb21tcDQx"}, {"ext", ".mp4"}, {"kind", "video"}}}}});
    // 6400 base64 characters hold 4800 bytes, which is 2400 samples of 16 bits, and at 24000
    // samples a second that lasts 0.1 s.
    if (path == "/ai/voiceover")
        return Answer::json(Json{{"result",
                                  {{"ok", true},
                                   {"pcm_b64", std::string(6400, 'A')},
                                   {"mime", "audio/L16;codec=pcm;rate=24000"}}}});
    return std::nullopt;
}

Answer detail(int status, std::string text) {
    return Answer::json(Json{{"detail", std::move(text)}}, status);
}

}  // namespace

Json contractToolsFixture() {
    // Read once, on whichever thread asks first.
    static const Json fixture = [] {
        const std::string path =
            (sourceDir() + QStringLiteral("/tests/support/fixtures/contract_tools.json"))
                .toStdString();
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::optional<Json> parsed = parseJson(text.str());
        // Throwing leaves the static uninitialised, so the next call reads the file again.
        if (!parsed) throw std::runtime_error("unreadable fixture " + path);
        return std::move(*parsed);
    }();
    return fixture;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return std::nullopt;
}

// A body that doesn't parse gives a null value, so callers test is_object() before reading fields.
Json RecordedRequest::json() const {
    std::optional<Json> parsed = parseJson(body);
    return parsed ? std::move(*parsed) : Json();
}

StreamStep StreamStep::raw(std::string bytes) {
    StreamStep step;
    step.bytes = std::move(bytes);
    return step;
}

// Writes one server-sent event: an event line, a data line and the blank line that ends it. The
// JSON has to stay on one line, since a line break would end the data field.
StreamStep StreamStep::event(std::string_view name, const Json& data) {
    return raw("event: " + std::string(name) + "\ndata: " + toJsonText(data, 0) + "\n\n");
}

StreamStep StreamStep::delta(std::string_view kind, std::string_view text) {
    return event("delta", Json{{"kind", kind}, {"text", text}});
}

StreamStep StreamStep::result(const Json& round) {
    return event("result", round);
}

StreamStep StreamStep::pauseFor(std::chrono::milliseconds pause) {
    StreamStep step = ofKind<StreamStep>(Kind::Pause);
    step.pause = pause;
    return step;
}

StreamStep StreamStep::hold() {
    return ofKind<StreamStep>(Kind::Hold);
}

StreamStep StreamStep::cut() {
    return ofKind<StreamStep>(Kind::Cut);
}

Answer Answer::json(const Json& body, int status) {
    Answer answer;
    answer.status = status;
    answer.body = toJsonText(body, 0);
    return answer;
}

Answer Answer::text(std::string body, int status, std::string contentType) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

Answer Answer::events(std::vector<StreamStep> steps, int status) {
    Answer answer;
    answer.status = status;
    answer.contentType = "text/event-stream";
    answer.stream = std::move(steps);
    return answer;
}

// Callable on a temporary or a moved answer. It returns a new object, so the result can be
// assigned back to the moved one, as rateLimited() does.
Answer Answer::withHeader(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

Fault Fault::respond(Answer answer) {
    Fault fault;
    fault.answer = std::move(answer);
    return fault;
}

Fault Fault::status(int status, std::string body, std::string contentType) {
    return respond(Answer::text(std::move(body), status, std::move(contentType)));
}

// The value is sent as the given text, so a test can use seconds, a date or nonsense; without a
// value the header is left out.
Fault Fault::rateLimited(std::optional<std::string> retryAfter) {
    Answer answer = detail(429, "Too many requests");
    if (retryAfter) answer = std::move(answer).withHeader("Retry-After", *retryAfter);
    return respond(std::move(answer));
}

Fault Fault::redirect(std::string location, int status) {
    return respond(Answer::text({}, status).withHeader("Location", std::move(location)));
}

Fault Fault::delayFor(std::chrono::milliseconds delay) {
    Fault fault = ofKind<Fault>(Kind::Delay);
    fault.delay = delay;
    return fault;
}

Fault Fault::hold() {
    return ofKind<Fault>(Kind::Hold);
}

Fault Fault::closeUnanswered() {
    return ofKind<Fault>(Kind::CloseUnanswered);
}

Fault Fault::neverAnswer() {
    return ofKind<Fault>(Kind::NeverAnswer);
}

Fault Fault::cutAfter(std::size_t bodyBytes) {
    Fault fault = ofKind<Fault>(Kind::CutAfter);
    fault.bodyBytes = bodyBytes;
    return fault;
}

// Tool results take precedence over user text: two results give "Received 2 tool results.", the
// text "hi" gives "Echo: hi", and anything else gives "Echo.". Usage is reported as zero.
Json echoRound(const Json& body) {
    const Json input = body.is_object() ? body.value("round_input", Json::object()) : Json();
    std::string text;
    if (input.is_object() && input.contains("tool_results") && input["tool_results"].is_array()) {
        text = "Received " + std::to_string(input["tool_results"].size()) + " tool results.";
    } else if (input.is_object() && input.contains("user_text") && input["user_text"].is_string()) {
        text = "Echo: " + input["user_text"].get<std::string>();
    } else {
        text = "Echo.";
    }
    return Json{{"kind", "text"},
                {"final_text", text},
                {"pending_calls", Json::array()},
                {"usage", {{"input_tokens", 0}, {"output_tokens", 0}, {"cost_usd", 0}}}};
}

// Everything the handlers, the relay and the test share, under one lock.
struct BackendServer::State : std::enable_shared_from_this<State> {
    mutable std::mutex mutex;
    // Notified on a new hold, a release and the shutdown. Waiters recheck their own condition
    // after waking, since the one variable serves them all.
    std::condition_variable changed;
    bool stopping = false;
    bool gated = false;

    std::map<std::string, std::string> passwords;
    // Kept apart from the passwords: signup() fills just those, so a login is refused with 403
    // until the account is approved.
    std::set<std::string> approved;
    std::map<std::string, std::string> tokens;  // token -> user
    // Counts up and isn't reset, so a revoked token's text doesn't come back for a later one.
    int issued = 0;

    std::map<std::string, std::deque<Fault>> faults;
    std::map<std::string, std::deque<Answer>> answers;
    std::map<std::string, Responder> responders;
    std::vector<RecordedRequest> records;

    std::deque<std::uint64_t> held;
    std::set<std::uint64_t> released;
    std::uint64_t nextHold = 1;
    std::size_t clientsLeft = 0;

    void record(RecordedRequest request) {
        std::lock_guard lock(mutex);
        records.push_back(std::move(request));
    }

    // Called by the relay with relayKinds true and by answer() with false. Just the front of the
    // path's queue is looked at, and a fault meant for the other stage stays there, so faults
    // behind it wait their turn. Taking one removes it.
    std::optional<Fault> takeFault(const std::string& path, bool relayKinds) {
        std::lock_guard lock(mutex);
        auto it = faults.find(path);
        if (it == faults.end() || it->second.empty()) return std::nullopt;
        const Fault::Kind kind = it->second.front().kind;
        const bool isRelayKind = kind == Fault::Kind::CloseUnanswered ||
                                 kind == Fault::Kind::NeverAnswer || kind == Fault::Kind::CutAfter;
        if (isRelayKind != relayKinds) return std::nullopt;
        Fault fault = std::move(it->second.front());
        it->second.pop_front();
        return fault;
    }

    // Waits for the test's release; false when the server stops or `gone` says the client
    // left first.
    bool waitHeld(const std::function<bool()>& gone) {
        std::unique_lock lock(mutex);
        const std::uint64_t id = nextHold++;
        held.push_back(id);
        changed.notify_all();
        bool wasReleased = false;
        for (;;) {
            // Checked before `stopping`, so a release given just before the shutdown still counts.
            if (released.erase(id)) {
                wasReleased = true;
                break;
            }
            if (stopping) break;
            if (gone) {
                // `gone` looks at the socket, so the lock is let go meanwhile for the other
                // threads. If it reports that the client left, that wins over a release that
                // arrived in between.
                lock.unlock();
                const bool left = gone();
                lock.lock();
                if (left) {
                    ++clientsLeft;
                    break;
                }
            }
            // A client leaving doesn't notify `changed`, so the wait ends after about 20 ms at the
            // latest to ask `gone` again.
            changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        std::erase(held, id);
        return wasReleased;
    }

    // False when the server stopped meanwhile.
    bool sleep(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // wait_for() returns the predicate, so this is true when the full delay passed.
        // Notifications meant for held requests don't cut it short.
        return !changed.wait_for(lock, delay, [this] { return stopping; });
    }

    // Takes the mutex itself, so it must be called without it. The prefix is matched with its
    // exact case and is 7 characters long, hence substr(7).
    bool validToken(const std::optional<std::string>& authorization) const {
        if (!authorization || !startsWith(*authorization, "Bearer ")) return false;
        std::lock_guard lock(mutex);
        return tokens.count(authorization->substr(7)) > 0;
    }

    // A queued answer is used once and comes before the path's responder, which stays in place.
    std::optional<Answer> scripted(const RecordedRequest& request) {
        Responder responder;
        {
            std::lock_guard lock(mutex);
            auto queued = answers.find(request.path);
            if (queued != answers.end() && !queued->second.empty()) {
                Answer answer = std::move(queued->second.front());
                queued->second.pop_front();
                return answer;
            }
            auto it = responders.find(request.path);
            if (it != responders.end()) responder = it->second;
        }
        // Called on a copy after the lock is released, so a responder can itself call the server's
        // methods that lock.
        if (responder) return responder(request);
        return std::nullopt;
    }

    // Relies on answer() having checked the route: whatever isn't matched by name is an "/ai/"
    // path, which is what makes substr(4) at the end valid.
    Answer builtIn(const RecordedRequest& request) {
        const std::string& path = request.path;
        if (path == "/auth/verify") return Answer::json(Json{{"ok", true}});
        if (path == "/auth/login") return login(request.json());
        if (path == "/auth/signup") return signup(request.json());
        if (path == "/contract/tools") return Answer::json(contractToolsFixture());
        if (path == "/contract/instructions")
            return Answer::json(Json{{"instructions", "You edit videos with the user."}});
        if (path == "/inference") return Answer::json(echoRound(request.json()));
        if (path == "/inference/stream") {
            const Json round = echoRound(request.json());
            const std::string text = round["final_text"].get<std::string>();
            std::vector<StreamStep> steps;
            // Cuts after each space and keeps the space with its piece, so the deltas joined give
            // final_text exactly: "Echo: hi there" becomes "Echo: ", "hi " and "there".
            for (std::size_t at = 0; at < text.size();) {
                std::size_t next = text.find(' ', at);
                next = next == std::string::npos ? text.size() : next + 1;
                steps.push_back(StreamStep::delta("text", text.substr(at, next - at)));
                at = next;
            }
            steps.push_back(StreamStep::result(round));
            return Answer::events(std::move(steps));
        }
        if (path == "/usage")
            return Answer::json(
                Json{{"metered", false}, {"used", 0}, {"limit", 0}, {"remaining", 0}});
        if (path == "/telemetry/feedback") return Answer::json(Json{{"ok", true}});
        // /ai/<name>
        if (const std::optional<Answer> made = generationAnswer(path, request.json())) return *made;
        return Answer::json(
            Json{{"result", {{"ok", true}, {"name", path.substr(4)}}}, {"media", Json::array()}});
    }

    Answer login(const Json& body) {
        const std::string username = body.is_object() ? body.value("username", "") : "";
        const std::string password = body.is_object() ? body.value("password", "") : "";
        std::lock_guard lock(mutex);
        auto it = passwords.find(username);
        // An unknown user and a wrong password get the same answer, and approval is looked at
        // afterwards, so 403 goes to someone who gave the right password.
        if (it == passwords.end() || it->second != password)
            return detail(401, "Wrong username or password.");
        if (!approved.count(username)) return detail(403, "Your account is awaiting approval.");
        const std::string token = "token-" + std::to_string(++issued);
        tokens[token] = username;
        return Answer::json(Json{{"token", token}});
    }

    Answer signup(const Json& body) {
        const std::string username = body.is_object() ? body.value("username", "") : "";
        const std::string password = body.is_object() ? body.value("password", "") : "";
        if (username.empty() || password.empty())
            return detail(422, "Username and password are required.");
        std::lock_guard lock(mutex);
        if (passwords.count(username)) return detail(409, "That username is taken.");
        passwords[username] = password;
        return Answer::json(Json{{"ok", true}});
    }

    // The answer to one request that reached the HTTP server.
    Answer answer(const RecordedRequest& request) {
        // Faults come before the route, method and token checks, so they also hit requests that
        // would be refused. Respond ends here; a delay or a hold goes on to the normal answer
        // below.
        if (std::optional<Fault> fault = takeFault(request.path, false)) {
            if (fault->kind == Fault::Kind::Respond) return fault->answer;
            // No `gone` check is passed, so a client that leaves during this hold isn't noticed or
            // counted in clientsLeft().
            const bool goOn =
                fault->kind == Fault::Kind::Delay ? sleep(fault->delay) : waitHeld(nullptr);
            if (!goOn) return detail(503, "The stand-in is stopping.");
        }
        const std::string method = routeMethod(request.path);
        if (method.empty()) return detail(404, "Not Found");
        if (method != request.method) return detail(405, "Method Not Allowed");
        if (isSignInRoute(request.path)) {
            if (!gated) return detail(404, "Not Found");
        } else if (gated && !validToken(request.header("Authorization"))) {
            return detail(401, "Not authenticated");
        }
        // The branch above lets sign-in routes through without a token, which login and signup
        // need; verify is about the token, so it is checked here.
        if (request.path == "/auth/verify" && !validToken(request.header("Authorization")))
            return detail(401, "Invalid or missing token.");
        if (std::optional<Answer> answer = scripted(request)) return std::move(*answer);
        return builtIn(request);
    }

    void write(Answer answer, httplib::Response& res) {
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (!answer.stream) {
            if (!answer.body.empty() || answer.status != 204)
                res.set_content(answer.body, answer.contentType);
            return;
        }
        // The provider runs after this call has returned, so it holds the state weakly and locks
        // it again for each step.
        std::weak_ptr<State> weak = weak_from_this();
        res.set_chunked_content_provider(
            answer.contentType,
            [weak, steps = std::move(*answer.stream)](std::size_t, httplib::DataSink& sink) {
                // One call walks all the steps. Returning false ends the connection without the
                // closing chunk, which the client sees as a broken stream; sink.done() is what
                // ends it properly.
                for (const StreamStep& step : steps) {
                    auto state = weak.lock();
                    if (!state) return false;
                    switch (step.kind) {
                        case StreamStep::Kind::Bytes:
                            if (!step.bytes.empty() &&
                                !sink.write(step.bytes.data(), step.bytes.size()))
                                return false;
                            break;
                        case StreamStep::Kind::Pause:
                            if (!state->sleep(step.pause)) return false;
                            break;
                        case StreamStep::Kind::Hold:
                            // Unlike the hold in answer(), this one polls the socket, so a client
                            // that leaves mid-stream frees the worker and is counted.
                            if (!state->waitHeld([&sink] { return !sink.is_writable(); }))
                                return false;
                            break;
                        case StreamStep::Kind::Cut:
                            return false;
                    }
                }
                sink.done();
                return true;
            });
    }
};

struct BackendServer::Runtime {
    httplib::Server http;
    std::thread thread;
    std::unique_ptr<SocketRelay> relay;
};

BackendServer::BackendServer(BackendServerOptions options)
    : state_(std::make_shared<State>()), runtime_(std::make_unique<Runtime>()) {
    state_->gated = options.gated;
    httplib::Server& http = runtime_->http;
    // Several requests may be held at once; each holds a worker.
    http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request a connection, so an idle connection doesn't keep one of the 32 workers.
    http.set_keep_alive_max_count(1);
    http.set_tcp_nodelay(true);
    std::weak_ptr<State> weak = state_;
    const auto handler = [weak](const httplib::Request& req, httplib::Response& res) {
        auto state = weak.lock();
        if (!state) return;
        RecordedRequest request;
        request.method = req.method;
        request.path = req.path;
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        request.body = req.body;
        // Recorded before it is answered, so a test can see a request that is still delayed or
        // held.
        state->record(request);
        state->write(state->answer(request), res);
    };
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.Put(".*", handler);
    http.Patch(".*", handler);
    http.Delete(".*", handler);
    // The port is bound here, before the thread starts, because the relay needs its number.
    const int httpPort = http.bind_to_any_port("127.0.0.1");
    if (httpPort <= 0) throw std::runtime_error("stand-in backend: cannot bind 127.0.0.1");
    runtime_->thread = std::thread([this] { runtime_->http.listen_after_bind(); });

    // Runs for the relay and takes just the faults of its kinds. Without one, the default decision
    // is returned and a fault of another kind is left for answer().
    auto decide = [weak](const std::string&, const std::string& path) {
        SocketRelay::Decision decision;
        auto state = weak.lock();
        if (!state) return decision;
        const std::optional<Fault> fault = state->takeFault(path, true);
        if (!fault) return decision;
        if (fault->kind == Fault::Kind::CloseUnanswered)
            decision.action = SocketRelay::Action::CloseUnanswered;
        else if (fault->kind == Fault::Kind::NeverAnswer)
            decision.action = SocketRelay::Action::NeverAnswer;
        else
            decision.action = SocketRelay::Action::CutAfter;
        decision.bodyBytes = fault->bodyBytes;
        return decision;
    };
    auto record = [weak](SocketRelay::Request request) {
        if (auto state = weak.lock())
            state->record(RecordedRequest{std::move(request.method), std::move(request.path),
                                          std::move(request.headers), std::move(request.body)});
    };
    try {
        runtime_->relay =
            std::make_unique<SocketRelay>(options.port, std::uint16_t(httpPort), decide, record);
    } catch (...) {
        // A throwing constructor doesn't run the destructor, and the thread is already running, so
        // it has to be stopped and joined here before the exception goes on, for instance when the
        // port is taken.
        runtime_->http.stop();
        runtime_->thread.join();
        throw;
    }
}

BackendServer::~BackendServer() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock so a waiter can't check the flag and then miss the notification.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // The server first: its held requests answer "stopping" and its workers end. Those
    // answers then reach their clients before the relay drops what is left; a request
    // dropped unanswered could be sent again by the client to whatever takes the port next.
    runtime_->http.stop();
    runtime_->thread.join();
    runtime_->relay->awaitForwarded(std::chrono::seconds(2));
    runtime_->relay->stop();
}

std::string BackendServer::base() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

std::uint16_t BackendServer::port() const {
    // The relay's port, not the HTTP server's, so that traffic sent here can be hit by relay
    // faults.
    return runtime_->relay->port();
}

// Replaces the password of an existing account. Passing false doesn't take back an approval given
// earlier.
void BackendServer::addAccount(const std::string& username, const std::string& password,
                               bool approved) {
    std::lock_guard lock(state_->mutex);
    state_->passwords[username] = password;
    if (approved) state_->approved.insert(username);
}

void BackendServer::approveAccount(const std::string& username) {
    std::lock_guard lock(state_->mutex);
    state_->approved.insert(username);
}

// Skips the sign-in: the account needn't exist. The counter is shared with login(), so the two
// don't hand out the same text.
std::string BackendServer::issueToken(const std::string& username) {
    std::lock_guard lock(state_->mutex);
    const std::string token = "token-" + std::to_string(++state_->issued);
    state_->tokens[token] = username;
    return token;
}

void BackendServer::revokeToken(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->tokens.erase(token);
}

void BackendServer::enqueue(const std::string& path, Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers[path].push_back(std::move(answer));
}

void BackendServer::setResponder(const std::string& path, Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->responders[path] = std::move(responder);
}

// Queues the fault behind earlier ones for the path; with times 3 it is there for three requests,
// and 0 or less adds nothing.
void BackendServer::failNext(const std::string& path, Fault fault, int times) {
    std::lock_guard lock(state_->mutex);
    for (int i = 0; i < times; ++i) state_->faults[path].push_back(fault);
}

std::size_t BackendServer::heldCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->held.size();
}

// Lets go of the oldest holds first. A count above the number held releases those waiting now and
// isn't saved for later ones.
void BackendServer::release(std::size_t count) {
    {
        std::lock_guard lock(state_->mutex);
        for (std::size_t i = 0; i < count && i < state_->held.size(); ++i)
            state_->released.insert(state_->held[i]);
    }
    state_->changed.notify_all();
}

std::size_t BackendServer::clientsLeft() const {
    std::lock_guard lock(state_->mutex);
    return state_->clientsLeft;
}

std::vector<RecordedRequest> BackendServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

std::vector<RecordedRequest> BackendServer::requestsTo(std::string_view path) const {
    std::vector<RecordedRequest> out;
    // requests() returns a copy made under the lock, so the entries can be moved from without
    // touching the record.
    for (RecordedRequest& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

std::size_t BackendServer::count(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return std::size_t(std::count_if(state_->records.begin(), state_->records.end(),
                                     [&](const RecordedRequest& r) { return r.path == path; }));
}

// Gives an address where nothing listens. Port 0 lets the system choose a free port, getsockname()
// reads it back, and closing the socket gives it up; the number is in network byte order until
// ntohs().
std::string unreachableBase() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace reelmint::test
