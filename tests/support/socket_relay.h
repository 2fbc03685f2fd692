// A TCP relay on 127.0.0.1 in front of a local HTTP server, for faults an HTTP library
// cannot produce: closing a connection without an answer, never answering, and cutting an
// answer after some bytes of its body. It reads each request's head, asks what to do with
// it, and otherwise passes bytes through both ways. One thread per connection; stopping
// drops every connection at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace reelmint::test {

class SocketRelay {
public:
    enum class Action { Forward, CloseUnanswered, NeverAnswer, CutAfter };
    struct Decision {
        Action action = Action::Forward;
        std::size_t bodyBytes = 0;  // CutAfter: bytes of the answer's body passed on
    };
    // A request the relay answered itself (closed or held), with its body.
    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    using Decide = std::function<Decision(const std::string& method, const std::string& path)>;
    using Record = std::function<void(Request)>;

    // Listens on 127.0.0.1:`port` (0: a free port) and forwards to 127.0.0.1:`upstreamPort`.
    // Throws std::runtime_error when the port cannot be taken.
    SocketRelay(std::uint16_t port, std::uint16_t upstreamPort, Decide decide, Record record);
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Drops every connection and joins every thread; later calls do nothing.
    void stop();

private:
    void acceptLoop();
    void serve(int client);
    bool waitReadable(int fd) const;  // false when stopping

    std::uint16_t port_ = 0;
    std::uint16_t upstreamPort_;
    Decide decide_;
    Record record_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections_;  // touched by the accept thread, then by stop()
};

}  // namespace reelmint::test
