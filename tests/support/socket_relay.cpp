/*
 * Accepts connections on a loopback port and handles each one in its own thread, from the first
 * request to the close. serve() reads one request head, asks decide_ for an action, and then
 * either records the request and withholds the answer, or copies bytes between client and
 * upstream. Every wait also polls the read end of the wake pipe, so the single byte stop() writes
 * ends them all. The accept thread owns connections_ until stop() has joined it.
 */
#include "support/socket_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace reelmint::test {
namespace {

constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

// Port and address go in network byte order, as the socket calls expect.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Turns off Nagle's algorithm, so small pieces go out as they arrive instead of waiting for
// earlier ones to be acknowledged.
void noDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Header names compare without regard to case. The unsigned char casts matter: tolower is
// undefined for negative values other than EOF.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The request line and header fields of a request head (without its blank line).
SocketRelay::Request parseHead(std::string_view head) {
    SocketRelay::Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view first = head.substr(0, lineEnd);
    const std::size_t sp1 = first.find(' ');
    // With no first space, the search starts at npos and finds nothing, so sp2 is npos too and
    // method and path stay empty.
    const std::size_t sp2 = first.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 != std::string_view::npos) {
        request.method = std::string(first.substr(0, sp1));
        std::string_view target = first.substr(
            sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
        // The query is dropped. "GET /a?x=1 HTTP/1.1" has its spaces at 3 and 10, so the target is
        // the 6 characters "/a?x=1" and the path is "/a".
        request.path = std::string(target.substr(0, target.find('?')));
    }
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        // lineEnd moves on before the line is examined, so the continue below cannot loop on the
        // same line. The last field has no line break after it: npos here takes the rest of the
        // head and ends the loop.
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(
            start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
    return request;
}

// The first Content-Length field counts. A missing or non-numeric value gives 0, because
// from_chars leaves n untouched when it finds no digits.
std::size_t contentLength(const SocketRelay::Request& request) {
    for (const auto& [name, value] : request.headers) {
        if (!sameName(name, "Content-Length")) continue;
        std::size_t n = 0;
        std::from_chars(value.data(), value.data() + value.size(), n);
        return n;
    }
    return 0;
}

}  // namespace

SocketRelay::SocketRelay(std::uint16_t port, std::uint16_t upstreamPort, Decide decide,
                         Record record)
    : upstreamPort_(upstreamPort), decide_(std::move(decide)), record_(std::move(record)) {
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("relay: no pipe");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback(port);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        const std::string reason = std::strerror(errno);
        // A constructor that throws gets no destructor call, so the descriptors are closed by
        // hand. The reason is read first, since close() may change errno.
        if (listenFd_ >= 0) ::close(listenFd_);
        ::close(wakeFds_[0]);
        ::close(wakeFds_[1]);
        throw std::runtime_error("relay: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": " + reason);
    }
    // With port 0 the system picks the port, so the real one is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the listening socket, the wake pipe and the callbacks
    // at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

SocketRelay::~SocketRelay() {
    stop();
}

// Must not be called from decide_ or record_: they run on a connection's thread, which would then
// have to join itself. The exchange lets one caller do the work.
void SocketRelay::stop() {
    if (stopping_.exchange(true)) return;
    // The wake pipe stays readable from now on: every poll below sees it and returns.
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wakeFds_[1], &byte, 1);
    // The accept thread goes first. Once it is joined, nothing else adds to or erases from
    // connections_, and the loop below can walk it without a lock.
    acceptThread_.join();
    for (Connection& c : connections_) c.thread.join();
    connections_.clear();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

bool SocketRelay::waitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The wake pipe is checked before fd, so stopping wins even when data is waiting.
        if (n < 0 || (fds[1].revents & POLLIN)) return false;
        // Any event counts, hang-up and error included; the recv or accept that follows then
        // reports what happened.
        if (fds[0].revents) return true;
    }
}

void SocketRelay::acceptLoop() {
    while (waitReadable(listenFd_)) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        noDelay(client);
        // Threads of finished connections are joined as new ones come.
        std::erase_if(connections_, [](Connection& c) {
            if (!c.done->load()) return false;
            // Joined before it is erased, since destroying or overwriting a joinable std::thread
            // terminates the program. The wait is short: done is the last thing the thread sets.
            c.thread.join();
            return true;
        });
        // Shared by the thread and its entry, so the flag stays in place when the vector moves its
        // entries.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, client, done] {
                                    serve(client);
                                    ::close(client);
                                    done->store(true);
                                }),
                                done});
    }
}

namespace {

// Sends everything unless the peer is gone or the relay stops.
bool sendAll(int fd, std::string_view data, int wakeFd) {
    while (!data.empty()) {
        // MSG_DONTWAIT makes a full send buffer return EAGAIN instead of blocking, so the wait
        // happens in the poll below, where stopping is noticed. MSG_NOSIGNAL turns a vanished peer
        // into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents & POLLIN) return false;
        if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    }
    return true;
}

}  // namespace

// Returning is how a connection ends: the thread's lambda closes client afterwards. The decision
// is made once, from the first request; later requests on the same connection pass through
// unparsed.
void SocketRelay::serve(int client) {
    // The request head.
    std::string buffer;
    std::size_t headEnd = std::string::npos;
    char chunk[16 * 1024];
    while (headEnd == std::string::npos) {
        // The size is checked before each read, so a head may grow past the limit by one chunk:
        // 65536 bytes still allow a read of 16384 more.
        if (buffer.size() > MAX_HEAD_BYTES || !waitReadable(client)) return;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, std::size_t(n));
        // The whole buffer is searched again because the blank line may be split between two
        // reads.
        headEnd = buffer.find("\r\n\r\n");
    }
    Request request = parseHead(std::string_view(buffer).substr(0, headEnd));
    // Called on the connection's thread. Several connections can call decide_ and record_ at the
    // same time, so callbacks must guard the state they share.
    const Decision decision = decide_(request.method, request.path);

    if (decision.action == Action::CloseUnanswered || decision.action == Action::NeverAnswer) {
        // Take the whole request first, so the client has sent it all when the fault comes.
        const std::size_t length = contentLength(request);
        // The reads for the head may already have taken in the start of the body.
        std::string body = buffer.substr(headEnd + 4);
        while (body.size() < length) {
            if (!waitReadable(client)) return;
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            // A client that leaves early is still recorded, with the part of the body that came.
            if (n <= 0) break;
            body.append(chunk, std::size_t(n));
        }
        request.body = body.substr(0, length);
        // Recorded before the connection closes, so a client that sees the close can already look
        // the request up.
        record_(std::move(request));
        if (decision.action == Action::CloseUnanswered) return;
        // Never answer: hold the connection until the client leaves or the relay stops.
        while (waitReadable(client))
            if (::recv(client, chunk, sizeof chunk, 0) <= 0) return;
        return;
    }

    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(upstreamPort_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (upstream >= 0) ::close(upstream);
        return;
    }
    noDelay(upstream);
    const bool cut = decision.action == Action::CutAfter;
    std::string answerHead;        // the answer's bytes until its head is complete
    std::size_t limit = SIZE_MAX;  // bytes of the answer to pass on (cut only)
    std::size_t passed = 0;
    // What was read so far, head and any body bytes, goes upstream unchanged.
    if (sendAll(upstream, buffer, wakeFds_[0])) {
        pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[2].revents & POLLIN) break;
            if (fds[0].revents) {
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0 ||
                    !sendAll(upstream, std::string_view(chunk, std::size_t(n)), wakeFds_[0]))
                    break;  // the client left: dropping the upstream side tells the server
            }
            if (fds[1].revents) {
                const ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                std::string_view data(chunk, std::size_t(n));
                // For a cut, the answer is held back until its head is complete, because the limit
                // counts body bytes from there. With the blank line found at 116 and bodyBytes 10,
                // the limit is 130, and the held bytes then go out together.
                if (cut && limit == SIZE_MAX) {
                    answerHead.append(data);
                    const std::size_t end = answerHead.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    limit = end + 4 + decision.bodyBytes;
                    data = answerHead;
                }
                // Without a cut the limit stays SIZE_MAX, so all of data passes.
                const std::size_t allowed = std::min(data.size(), limit - passed);
                if (!sendAll(client, data.substr(0, allowed), wakeFds_[0])) break;
                passed += allowed;
                if (passed >= limit) break;
            }
        }
    }
    ::close(upstream);
}

}  // namespace reelmint::test
