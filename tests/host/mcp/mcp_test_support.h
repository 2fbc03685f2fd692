// A host with the MCP server's commands, and loopback sockets for talking to it.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "../host_test_support.h"
#include "host/lib/setup_hook.h"
#include "host/mcp/mcp_server.h"
#include "host/mcp/mcp_state.h"
#include "lib/unique_fd.h"
#include "support/run_until_done.h"

namespace reelmint::test {

// The host state as the setup hook leaves it, MCP init included.
struct McpHost {
    HostState host;
    McpState& state;

    McpHost() : state((initMcpServer(host), *host.mcp)) {}
    ~McpHost() { host.shutdownMcp(); }

    HostReply invoke(std::string name, Json args = Json::object()) {
        return call(host.commands, std::move(name), std::move(args));
    }
    // Starts on a free port and gives it.
    std::uint16_t startOnFreePort() {
        const HostReply reply = invoke("mcp_start", {{"port", 0}});
        EXPECT_TRUE(reply.ok()) << reply.error;
        return reply.ok() ? reply.value["port"].get<std::uint16_t>() : 0;
    }
};

// A TCP connection to 127.0.0.1:port; its fd is -1 (errno set) when refused.
inline UniqueFd connectLoopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    return fd;
}

// Ends what this side sends, then whether the peer closed the connection (every byte it
// sent read and dropped) before `bound` passed: the hang detector for a connection the
// server should have taken.
inline bool closedByPeer(int fd, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

// One raw HTTP exchange: the request's bytes are sent at once (then the sending side ends,
// unless `endSending` is false); the answer is gathered while the test drives the event loop,
// which the fake editor answers on.
class RawExchange {
public:
    RawExchange(std::uint16_t port, std::string_view request, bool endSending = true)
        : fd_(connectLoopback(port)) {
        while (fd_.get() >= 0 && !request.empty()) {
            const ssize_t sent = ::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;
            request.remove_prefix(std::size_t(sent));
        }
        if (endSending) ::shutdown(fd_.get(), SHUT_WR);
    }

    // Takes what arrived without waiting; true once the server closed the connection.
    bool closed() {
        if (fd_.get() < 0) return true;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received_.append(buffer, std::size_t(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return true;
            return false;
        }
    }

    // Everything the server wrote before closing; fails the test when it never closes.
    const std::string& answer(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        EXPECT_TRUE(spinUntil([this] { return closed(); }, bound)) << "the server never closed";
        return received_;
    }

private:
    UniqueFd fd_;
    std::string received_;
};

inline std::string httpExchange(std::uint16_t port, std::string_view request,
                                bool endSending = true) {
    RawExchange raw(port, request, endSending);
    return raw.answer();
}

// The open file descriptors of this process.
inline int openFdCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count - 1;  // the listing's own
}

// A port nothing listens on right now.
inline std::uint16_t unusedPort() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket listening on 127.0.0.1:port (0: a free one), -1 when a socket holds the port.
// Connections that ended (TIME_WAIT) do not count, as for the server's own bind.
inline UniqueFd listenOn(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0)
        return UniqueFd();
    return fd;
}

inline std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The threads of this process.
inline int threadCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

}  // namespace reelmint::test
