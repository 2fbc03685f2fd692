/*
 * Reads one HTTP request from a connected socket, checks it and answers it, standing in front of
 * handleRpc. serve owns the socket and lends it to serveRequest, which takes the request line, the
 * headers and the body in that order from one Reader; its buffer keeps bytes that arrived ahead of
 * the part being read. Refusals go straight to respond, while a POST body goes to post, which
 * parses it, settles the session id and sends the replies through respond. Waits for the socket
 * all pass through waitFor, so a deadline or the server's exit ends them.
 */
#include "host/mcp/http_transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <vector>

#include "host/mcp/json_rpc.h"
#include "host/mcp/mcp_state.h"
#include "lib/json.h"
#include "lib/text.h"

namespace reelmint {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_CHUNK = 8192;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, which must outlive it. Text of nothing but spaces
// gives an empty view; serveRequest relies on that to see a lone "\r" as the blank line ending the
// headers.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Waits until `fd` is ready for `events`; false on the deadline, the server's exit or an
// error.
bool waitFor(int fd, short events, int exitFd, Clock::time_point deadline) {
    for (;;) {
        // Cut to whole milliseconds: with less than one left the wait is over, where a poll of 0
        // would spin until the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::array<pollfd, 2> fds{{{fd, events, 0}, {exitFd, POLLIN, 0}}};
        // One poll lasts at most 60 seconds, which keeps the count inside int. A longer wait goes
        // round again with the time left worked out anew.
        const int ready =
            ::poll(fds.data(), fds.size(), int(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // The exit is tested first, so it wins even when the socket is ready too.
        if (fds[1].revents != 0) return false;
        // Hang-up and error bits count as ready as well; the recv or send that follows reports
        // what happened.
        if (fds[0].revents != 0) return true;
    }
}

// The request's bytes, read in chunks as they come.
class Reader {
public:
    enum class Outcome { Line, End, Failed };

    Reader(int fd, int exitFd) : fd_(fd), exitFd_(exitFd) {}

    // The next line without its "\n": Line (also a last line cut short by the end of
    // input), End when the input ended, Failed on an error, the deadline, the server's exit
    // or a line longer than MCP_MAX_LINE_BYTES.
    Outcome line(Clock::time_point deadline, std::string& out) {
        for (;;) {
            const auto newline = buffer_.find('\n', start_);
            const std::size_t available =
                (newline == std::string::npos ? buffer_.size() : newline) - start_;
            // A "\r" before the "\n" is not the line's own.
            const bool endsInReturn = available > 0 && buffer_[start_ + available - 1] == '\r';
            // Tested whether or not a newline has arrived, so an endless line is dropped as soon
            // as its buffered part is too long. With the limit at 8192, that many characters plus
            // a "\r" pass, and 8193 other characters fail.
            if (available - (endsInReturn ? 1 : 0) > MCP_MAX_LINE_BYTES) return Outcome::Failed;
            if (newline != std::string::npos) {
                // A trailing "\r" is still part of `out`; serveRequest trims it away.
                out.assign(buffer_, start_, available);
                start_ = newline + 1;
                return Outcome::Line;
            }
            if (ended_) {
                if (available == 0) return Outcome::End;
                out.assign(buffer_, start_, available);
                start_ = buffer_.size();
                return Outcome::Line;
            }
            if (!fill(deadline)) return Outcome::Failed;
        }
    }

    // Exactly `count` bytes; false when the input ends first or on a failure.
    bool bytes(std::size_t count, Clock::time_point deadline, std::string& out) {
        // start_ never passes the buffer's size, so the subtraction cannot wrap. A count of 0
        // returns at once without waiting for input.
        while (buffer_.size() - start_ < count) {
            if (ended_ || !fill(deadline)) return false;
        }
        out.assign(buffer_, start_, count);
        start_ += count;
        return true;
    }

private:
    // Adds one chunk to the buffer. The end of input also gives true, with ended_ set, and the
    // loops in line and bytes see that on their next turn; false means the deadline, the exit or a
    // socket error.
    bool fill(Clock::time_point deadline) {
        // Drops what was already handed out, so the buffer holds only unread bytes. This shifts
        // its contents, which is why line and bytes give out copies and not views.
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        if (!waitFor(fd_, POLLIN, exitFd_, deadline)) return false;
        char chunk[READ_CHUNK];
        ssize_t got;
        do {
            got = ::recv(fd_, chunk, sizeof chunk, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return false;
        if (got == 0)
            ended_ = true;
        else
            buffer_.append(chunk, std::size_t(got));
        return true;
    }

    int fd_;
    int exitFd_;
    std::string buffer_;
    // Where the unread bytes begin in buffer_.
    std::size_t start_ = 0;
    bool ended_ = false;
};

// A decimal count with an optional "+"; anything else reads as 0. Past the 64-bit range
// it reads as 0 too.
std::uint64_t contentLength(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || value.front() < '0' || value.front() > '9') return 0;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars stops at the first non-digit without an error, so the end has to be compared too:
    // "12" gives 12, but "12abc" gives 0.
    if (error != std::errc() || end != value.data() + value.size()) return 0;
    return n;
}

// Pages on other sites are kept out: only loopback origins pass, and requests without one
// (command-line clients). "null" is refused: any site can send it from a sandboxed frame.
bool originAllowed(std::string_view origin) {
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos) return false;
    const std::string_view scheme = origin.substr(0, separator);
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view rest = origin.substr(separator + 3);
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // For "[::1]:8080" the bracket closes at 4, and the three characters between the brackets
        // are compared.
        if (close == std::string_view::npos || rest.substr(1, close - 1) != "::1") return false;
        const std::string_view after = rest.substr(close + 1);
        return after.empty() || after.front() == ':' || after.front() == '/';
    }
    // The host is compared whole, after the port or path is cut off: "localhost:5173" passes as
    // "localhost", while "localhost.example" does not match.
    const std::string_view host = rest.substr(0, rest.find_first_of(":/"));
    return host == "127.0.0.1" || host == "localhost";
}

std::string errorBody(std::string_view text) {
    return toJsonText(Json{{"error", text}}, 0);
}

// Sends until nothing is left, the peer fails or the deadline passes, and tells the caller nothing
// about which. MSG_DONTWAIT keeps send itself from blocking, so a full socket is waited for in
// waitFor, where the deadline and the exit count. Without MSG_NOSIGNAL a closed peer would raise
// SIGPIPE, which ends the process by default.
void sendAll(McpState& state, int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(std::size_t(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitFor(fd, POLLOUT, state.exitFd(), deadline))
            continue;
        return;
    }
}

// Answers one JSON-RPC body, either a single message or a batch. The elements of a batch are
// handled one after another on this thread, so a slow one delays those behind it and the single
// response that carries all the replies.
void post(McpState& state, int fd, const std::map<std::string, std::string>& headers,
          const std::string& body) {
    std::string parseError;
    const std::optional<Json> message = parseJson(body, &parseError);
    if (!message) {
        // The id is null because a body that did not parse has no id to give back.
        const Json reply{
            {"jsonrpc", "2.0"},
            {"id", nullptr},
            {"error", Json{{"code", -32700}, {"message", "parse error: " + parseError}}}};
        respond(state, fd, 400, "Bad Request", std::nullopt, toJsonText(reply, 0));
        return;
    }

    const auto header = headers.find("mcp-session-id");
    std::string session;
    const std::string* method = stringMember(*message, "method");
    // The order matters: a known id is kept even for "initialize", and a new one is issued only
    // when "initialize" comes with a missing or unknown id. Other messages without the header
    // share one fixed id.
    if (header != headers.end() && state.knownSession(header->second))
        session = header->second;
    else if (method && *method == "initialize")
        session = state.issueSession();
    else if (header == headers.end())
        session = "tovel-0";
    else
        session = header->second;  // unknown ids pass as given

    std::vector<Json> replies;
    if (message->is_array()) {
        for (const Json& element : *message)
            if (std::optional<Json> reply = handleRpc(state, element, session))
                replies.push_back(std::move(*reply));
    } else if (std::optional<Json> reply = handleRpc(state, *message, session)) {
        replies.push_back(std::move(*reply));
    }
    // Notifications give no reply, so a body of nothing else, or an empty batch, is only
    // acknowledged.
    if (replies.empty()) {
        respond(state, fd, 202, "Accepted", session, "");
        return;
    }
    // Each reply is written alone, so a batch adds no nesting level to what it carries.
    std::string text;
    // The brackets follow the request's form and not the number of replies: a batch with one reply
    // is still answered with an array.
    if (message->is_array()) text.push_back('[');
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (i > 0) text.push_back(',');
        text += toJsonText(replies[i], 0);
    }
    if (message->is_array()) text.push_back(']');
    respond(state, fd, 200, "OK", session, text);
}

void serveRequest(McpState& state, int fd) {
    Reader reader(fd, state.exitFd());
    // One fixed point in time for the request line and all headers together, so sending them
    // slowly, line by line, does not extend the wait.
    const Clock::time_point headDeadline = Clock::now() + state.headWait();

    std::string requestLine;
    if (reader.line(headDeadline, requestLine) != Reader::Outcome::Line) return;
    std::vector<std::string_view> words;
    for (std::string_view rest = requestLine;;) {
        rest = trim(rest);
        if (rest.empty()) break;
        std::size_t end = 0;
        while (end < rest.size() && !isSpace(rest[end])) ++end;
        words.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // Method and target are required. Further words, such as the HTTP version, are not looked at.
    if (words.size() < 2) return;
    const std::string method(words[0]);
    // The query is cut off, so "/mcp?x=1" is matched as "/mcp".
    const std::string path(words[1].substr(0, words[1].find('?')));

    std::map<std::string, std::string> headers;
    for (int lines = 0;; ++lines) {
        std::string line;
        const Reader::Outcome got = reader.line(headDeadline, line);
        if (got == Reader::Outcome::Failed) return;
        if (got == Reader::Outcome::End || trim(line).empty()) break;
        // Reached only for a line that is not blank, so 100 header lines and the blank one pass
        // and the 101st closes the connection. Lines without a colon count too.
        if (lines == MCP_MAX_HEADER_LINES) return;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Names are stored in lower case, so the lookups below match however the client wrote
        // them. When a header is repeated, the last value stands.
        headers[asciiLowered(trim(std::string_view(line).substr(0, colon)))] =
            std::string(trim(std::string_view(line).substr(colon + 1)));
    }

    const auto lengthHeader = headers.find("content-length");
    const std::uint64_t length =
        lengthHeader == headers.end() ? 0 : contentLength(lengthHeader->second);
    // This has to come before the read below, which would otherwise buffer whatever length the
    // client names.
    if (length > MCP_MAX_BODY_BYTES) {
        respond(state, fd, 413, "Payload Too Large", std::nullopt, "");
        return;
    }
    std::string bytes;
    // The body gets a wait of its own, counted from here. Without a Content-Length the length is
    // 0, and a POST then fails in post as a parse error.
    if (!reader.bytes(std::size_t(length), Clock::now() + state.bodyWait(), bytes)) return;
    const std::string body = toValidUtf8(bytes);

    const auto origin = headers.find("origin");
    if (origin != headers.end() && !originAllowed(origin->second)) {
        respond(state, fd, 403, "Forbidden", std::nullopt, errorBody("origin not allowed"));
        return;
    }
    if (path != "/" && path != "/mcp") {
        respond(state, fd, 404, "Not Found", std::nullopt, errorBody("not found"));
        return;
    }
    if (method == "GET") {
        respond(state, fd, 405, "Method Not Allowed", std::nullopt, errorBody("no event stream"));
    } else if (method == "DELETE") {
        const auto session = headers.find("mcp-session-id");
        // An absent session id is no error: the answer is the same 200 either way.
        if (session != headers.end()) state.endSession(session->second);
        respond(state, fd, 200, "OK", std::nullopt, "{}");
    } else if (method == "POST") {
        post(state, fd, headers, body);
    } else {
        respond(state, fd, 405, "Method Not Allowed", std::nullopt, errorBody("use POST"));
    }
}

}  // namespace

void respond(McpState& state, int connection, int status, std::string_view reason,
             const std::optional<std::string>& sessionId, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head.append(reason);
    head += "\r\nContent-Type: application/json\r\n";
    if (sessionId) head += "Mcp-Session-Id: " + *sessionId + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // Head and body share this one deadline, so a large body gets no extra time.
    const Clock::time_point deadline = Clock::now() + state.bodyWait();
    sendAll(state, connection, head, deadline);
    if (!body.empty()) sendAll(state, connection, body, deadline);
}

// `connection` is held by value, so the socket stays open while serveRequest uses its bare number
// and closes on every way out, thrown exceptions included.
void serve(McpState& state, UniqueFd connection) {
    try {
        serveRequest(state, connection.get());
    } catch (...) {
        // Nothing leaves a connection thread; the socket closes below either way.
    }
}

}  // namespace reelmint
