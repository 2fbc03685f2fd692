/*
 * Relays CONNECT tunnels between local clients and the addresses their hosts resolve to. The
 * accept thread gives each client a thread of its own, which reads the request head, checks the
 * addresses, connects to one of them and then copies bytes both ways until the tunnel ends. All
 * these threads also poll one wake pipe: a byte written there is not read back, so the pipe stays
 * readable and ends every wait on it, whether stop or the byte ceiling wrote it. The byte counts
 * are atomics shared by all tunnels.
 */
#include "tools/net/relay/connect_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace reelmint {

namespace {

// Tested before each read of up to 4096 bytes, so a head can reach 16384 + 4096 = 20480 bytes
// before it is turned away.
constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;
// Per direction of a tunnel: a side is read only while the other's buffer has room.
constexpr std::size_t BUFFER_BYTES = 256 * 1024;
// Covers the whole request head, not each read.
constexpr int HEAD_TIMEOUT_MS = 30000;
// Applies to each address tried, so a host with several silent addresses can take a multiple of
// this.
constexpr int CONNECT_TIMEOUT_MS = 30000;

// Needs a blocking socket: on a non-blocking one a full send buffer would end the loop and drop
// the rest. A failed send is not reported, and MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE.
void sendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        text.remove_prefix(std::size_t(sent));
    }
}

void answer(int fd, std::string_view statusLine) {
    std::string reply = "HTTP/1.1 ";
    reply.append(statusLine);
    reply.append("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    sendAll(fd, reply);
}

// Status lines carry no line breaks.
std::string oneLine(std::string text) {
    // The request line is cut at the first CR LF pair, so a host taken from it can still hold a
    // lone CR or LF, which would break the status line it is quoted in.
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

struct Target {
    std::string host;
    std::uint16_t port = 0;
};

// "host:port" or "[v6]:port".
std::optional<Target> parseTarget(std::string_view authority) {
    Target target;
    std::string_view portText;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // When ']' is the last character, substr starts at the end and gives an empty view, so a
        // missing port is refused here without an exception.
        if (close == std::string_view::npos || authority.substr(close + 1, 1) != ":")
            return std::nullopt;
        target.host = std::string(authority.substr(1, close - 1));
        portText = authority.substr(close + 2);
    } else {
        // The last colon splits host from port, so an unbracketed "::1:443" gives host "::1" and
        // port 443.
        const auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        target.host = std::string(authority.substr(0, colon));
        portText = authority.substr(colon + 1);
    }
    unsigned port = 0;
    // from_chars takes neither a sign nor leading spaces here, and stops at the first non-digit.
    // Comparing end with the end of the text therefore refuses "443x", while an empty or
    // overflowing number sets error.
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535 || target.host.empty())
        return std::nullopt;
    target.port = std::uint16_t(port);
    return target;
}

// A direction of a tunnel: bytes read from one side waiting to be written to the other.
struct Pipe {
    // The waiting bytes are those from start up to end; reads append at end and writes take from
    // start.
    std::unique_ptr<char[]> data = std::make_unique<char[]>(BUFFER_BYTES);
    std::size_t start = 0;
    std::size_t end = 0;
    bool sourceDone = false;
    bool shut = false;

    std::size_t pending() const { return end - start; }
    // Counts the freed space before start as well, which a read can use only after compact has
    // moved the bytes down.
    std::size_t room() const { return BUFFER_BYTES - pending(); }
    // Moves bytes only when the tail is used up, to save copying. With start 100000 and end
    // 262144, the 162144 waiting bytes go to the front and end becomes 162144; the ranges overlap,
    // hence memmove.
    void compact() {
        if (start == end) {
            start = end = 0;
        } else if (end == BUFFER_BYTES && start > 0) {
            std::memmove(data.get(), data.get() + start, end - start);
            end -= start;
            start = 0;
        }
    }
};

}  // namespace

std::string notPublicRefusal(const std::string& prefix, const std::string& host) {
    return prefix + " refused: " + host + " is not a public internet address";
}

// An empty result means the lookup failed or gave no usable address. Asking for SOCK_STREAM avoids
// one entry per socket type, and repeated addresses are dropped, keeping the resolver's order.
std::vector<QHostAddress> systemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<QHostAddress> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const QHostAddress address(entry->ai_addr);
        if (!address.isNull() &&
            std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

ConnectRelay::ConnectRelay(RelayPolicy policy, std::string refusalPrefix,
                           std::function<void()> onLimit)
    : policy_(std::move(policy)),
      refusalPrefix_(std::move(refusalPrefix)),
      onLimit_(std::move(onLimit)) {
    if (!policy_.resolve) policy_.resolve = systemResolve;
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("relay: no wake pipe");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port is left at 0, so the system picks a free one at bind and getsockname reads it back
    // into address.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // are closed here.
        stop();
        throw std::runtime_error("relay: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket, the wake pipe and the policy at
    // once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ConnectRelay::~ConnectRelay() {
    stop();
}

std::string ConnectRelay::proxyUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ConnectRelay::stop() {
    // listenFd_ is -1 only before the socket is made or after the cleanup below, so a second call
    // returns here, while the call from a failed constructor still goes through.
    if (stopping_.exchange(true) && listenFd_ < 0) return;
    if (wakeFds_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFds_[1], &byte, 1);
    }
    // The accept thread is joined first: once it has ended, nothing adds to threads_, so the swap
    // below takes the complete list.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    // Closed only after all joins, since the threads poll these descriptors and a closed number
    // could be reused for another file. The -1 marks the cleanup as done.
    for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Ends on stop and also when the byte ceiling wakes the pipe, so a relay over its limit takes no
// new clients.
void ConnectRelay::acceptLoop() {
    while (!stopping_) {
        std::array<pollfd, 2> fds{{{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}}};
        // After EINTR both revents are still 0, so the loop simply polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0 || stopping_) return;
        if (fds[0].revents == 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(threadsMutex_);
        // This lambda owns the client descriptor: serve may return at any point without closing
        // it. The finished thread stays in threads_ until stop joins it.
        threads_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

// Tries the addresses in order and returns the first connected socket, non-blocking and owned by
// the caller, or -1. It takes the checked addresses, not the host name, because a second lookup
// could give a different answer.
int ConnectRelay::openUpstream(const std::vector<QHostAddress>& addresses,
                               std::uint16_t port) const {
    for (const QHostAddress& address : addresses) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            // toIPv4Address gives the number in host order, so it needs htonl; the IPv6 bytes
            // below are already in network order.
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, 16);
            length = sizeof *in6;
        }
        // Non-blocking, so that the wait for the connection can be bounded and can watch the wake
        // pipe too.
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
        if (errno == EINPROGRESS) {
            std::array<pollfd, 2> fds{{{fd, POLLOUT, 0}, {wakeFds_[0], POLLIN, 0}}};
            int error = 0;
            socklen_t errorLength = sizeof error;
            // A socket also turns writable when its connection fails, so SO_ERROR has to confirm
            // success.
            if (::poll(fds.data(), fds.size(), CONNECT_TIMEOUT_MS) > 0 && fds[1].revents == 0 &&
                fds[0].revents != 0 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0)
                return fd;
        }
        ::close(fd);
        if (stopping_) break;
    }
    return -1;
}

void ConnectRelay::serve(int client) {
    std::string head;
    // One deadline for the whole head: a client that sends a byte at a time cannot extend it, as
    // each poll gets only the time left.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HEAD_TIMEOUT_MS);
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || head.size() > MAX_HEAD_BYTES) return;
        std::array<pollfd, 2> fds{{{client, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), int(left)) <= 0 || fds[1].revents != 0) return;
        char chunk[4096];
        const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        head.append(chunk, std::size_t(got));
        headEnd = head.find("\r\n\r\n");
    }
    // Bytes after the blank line already belong to the tunnel, for a client that sends before the
    // 200 arrives. They are handed to tunnel, or they would be lost.
    std::string pending = head.substr(headEnd + 4);
    // A view into head, which must therefore stay unchanged while line is in use.
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || line.substr(0, firstSpace) != "CONNECT") {
        answer(client, "403 only CONNECT tunnels are relayed");
        return;
    }
    // For "CONNECT a.example:443 HTTP/1.1" the spaces are at 7 and 21, so 21 - 7 - 1 = 13
    // characters are taken. Without a second space the count is huge and substr clamps it to the
    // rest of the line.
    const std::optional<Target> target =
        parseTarget(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    if (!target) {
        answer(client, "400 Bad Request");
        return;
    }
    // May block, but holds up only this client's thread.
    const std::vector<QHostAddress> addresses = policy_.resolve(target->host);
    if (addresses.empty()) {
        answer(client, "502 " + oneLine(refusalPrefix_ + " failed: " + target->host +
                                        " could not be found"));
        return;
    }
    for (const QHostAddress& address : addresses) {
        // allowedAt, when set, decides alone. With neither test set the result is false, so the
        // tunnel is refused.
        const bool allowed = policy_.allowedAt ? policy_.allowedAt(address, target->port)
                                               : policy_.allowed && policy_.allowed(address);
        if (!allowed) {
            answer(client, "403 " + oneLine(notPublicRefusal(refusalPrefix_, target->host)));
            return;
        }
    }
    // Connecting comes before the 200 line, so that a failure can still be answered with a 502.
    const int upstream = openUpstream(addresses, target->port);
    if (upstream < 0) {
        answer(client,
               "502 " + oneLine(refusalPrefix_ + " failed: could not connect to " + target->host));
        return;
    }
    sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    tunnel(client, upstream, std::move(pending));
    ::close(upstream);
}

// A negative delta wraps when made unsigned, and the addition wraps back: adding 2^64 - 5 takes 5
// off. The peak moves up only; a failed exchange reloads peak, and the loop ends once another
// thread has stored a value at least as high.
void ConnectRelay::addBuffered(std::ptrdiff_t delta) {
    const std::size_t now = buffered_.fetch_add(std::size_t(delta)) + std::size_t(delta);
    std::size_t peak = peakBuffered_.load();
    while (now > peak && !peakBuffered_.compare_exchange_weak(peak, now)) {
    }
}

// The ceiling itself is still within bounds: with maxBytes 1000, a total of 1000 passes and 1001
// does not. The exchange lets a single thread run the callback, which must not call stop, as that
// would join the thread it runs on.
bool ConnectRelay::countReceived(std::size_t bytes) {
    const std::uint64_t total = received_.fetch_add(bytes) + bytes;
    if (total <= policy_.maxBytes) return true;
    if (!overLimit_.exchange(true)) {
        if (onLimit_) onLimit_();
        // Every other tunnel ends too.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFds_[1], &byte, 1);
    }
    return false;
}

// Copies until both directions have finished, an error occurs, the ceiling is passed or the wake
// pipe fires. Both descriptors stay open for the callers to close.
bool ConnectRelay::tunnel(int client, int upstream, std::string pending) {
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    Pipe up;    // client → upstream
    Pipe down;  // upstream → client
    // serve hands over less than 20480 bytes, so the 262144-byte buffer takes them all and min
    // cuts nothing off.
    const std::size_t first = std::min(pending.size(), BUFFER_BYTES);
    std::memcpy(up.data.get(), pending.data(), first);
    up.end = first;
    addBuffered(std::ptrdiff_t(first));
    // Each pipe is the in of one side and the out of the other, so a change made through one side
    // is seen by both. Only bytes from upstream count towards the ceiling.
    struct Side {
        int fd;
        Pipe& in;   // read from fd into
        Pipe& out;  // written to fd from
        bool counted;
    };
    std::array<Side, 2> sides{{{client, up, down, false}, {upstream, down, up, true}}};
    bool ok = true;
    while (ok) {
        if (up.sourceDone && up.shut && down.sourceDone && down.shut) break;
        std::array<pollfd, 3> fds{};
        for (std::size_t i = 0; i < 2; ++i) {
            // A side with nothing left to read or write would report its hang-up forever.
            const bool idle = sides[i].in.sourceDone && sides[i].out.pending() == 0;
            // poll skips a negative descriptor and leaves its revents at 0.
            fds[i].fd = idle ? -1 : sides[i].fd;
            // Reading pauses once 131072 bytes wait and resumes below that, so a slow receiver
            // holds back the sender instead of growing memory.
            if (!sides[i].in.sourceDone && sides[i].in.room() > BUFFER_BYTES / 2)
                fds[i].events |= POLLIN;
            if (sides[i].out.pending() > 0) fds[i].events |= POLLOUT;
        }
        fds[2] = {wakeFds_[0], POLLIN, 0};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0) break;
        for (std::size_t i = 0; i < 2 && ok; ++i) {
            Side& side = sides[i];
            // poll reports hang-ups and errors even when no event was asked for; the recv then
            // tells an orderly end from a failure.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                side.in.compact();
                // Only the space behind end can be filled: with start 200000 and end 210000 it is
                // 52144 bytes, though room() is larger.
                const std::size_t space = BUFFER_BYTES - side.in.end;
                if (!side.in.sourceDone && space > 0) {
                    const ssize_t got = ::recv(side.fd, side.in.data.get() + side.in.end, space, 0);
                    if (got > 0) {
                        side.in.end += std::size_t(got);
                        addBuffered(got);
                        // Bytes that pass the ceiling are not forwarded: ok turns false before the
                        // client side gets another send.
                        if (side.counted && !countReceived(std::size_t(got))) ok = false;
                    } else if (got == 0) {
                        // Only this direction has ended; what is buffered is still delivered, and
                        // the other direction goes on.
                        side.in.sourceDone = true;
                    } else if (errno != EAGAIN && errno != EINTR) {
                        ok = false;
                    }
                }
            }
            if (ok && (fds[i].revents & POLLOUT) && side.out.pending() > 0) {
                const ssize_t sent = ::send(side.fd, side.out.data.get() + side.out.start,
                                            side.out.pending(), MSG_NOSIGNAL);
                if (sent > 0) {
                    side.out.start += std::size_t(sent);
                    // Must match the amount added on receipt, or the shared count would drift.
                    addBuffered(-sent);
                    side.out.compact();
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    ok = false;
                }
            }
        }
        // A finished source, once drained, ends the writing half of the other side.
        for (Side& side : sides) {
            Pipe& toSide = side.out;
            if (toSide.sourceDone && toSide.pending() == 0 && !toSide.shut) {
                ::shutdown(side.fd, SHUT_WR);
                // Keeps the shutdown from being repeated on each round, and the exit test at the
                // top of the loop waits for it.
                toSide.shut = true;
            }
        }
    }
    // A tunnel cut short leaves bytes in its pipes; they are taken off the shared count here, or
    // later peaks would include them.
    addBuffered(-std::ptrdiff_t(up.pending() + down.pending()));
    // False after a socket error or a passed ceiling; true also when the wake pipe ended the
    // tunnel.
    return ok;
}

}  // namespace reelmint
