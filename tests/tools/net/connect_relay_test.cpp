/*
 * Runs a ConnectRelay against a real http server on loopback, so the bytes pass through actual
 * sockets. Upstream serves a fixed body and counts requests, and exchange() speaks raw text to the
 * relay and collects the reply until it closes. The tests compare the reply's first line and its
 * end, then read the relay's own counters. Upstream is declared before the relay in both tests, so
 * it outlives the tunnels to it.
 */
#include "tools/net/relay/connect_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "lib/unique_fd.h"

namespace reelmint {
namespace {

// A plain http server on 127.0.0.1 counting its requests.
class Upstream {
public:
    // Binding comes before the thread starts, so `port` is known once the constructor returns. The
    // wait for is_running() keeps a test from connecting, or the destructor from stopping the
    // server, before the accept loop is up.
    explicit Upstream(std::string body) : body_(std::move(body)) {
        server_.Get("/data", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(body_, "application/octet-stream");
        });
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes listen_after_bind() return. Without it join() would block forever.
    ~Upstream() {
        server_.stop();
        thread_.join();
    }
    int port = 0;
    std::atomic<int> requests{0};

private:
    std::string body_;
    httplib::Server server_;
    std::thread thread_;
};

// Sends `request` through the relay and reads until the relay closes (or 10 s pass).
std::string exchange(std::uint16_t relayPort, const std::string& request) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(relayPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    std::string_view rest = request;
    while (!rest.empty()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a relay that
        // has already closed into an error return instead of a SIGPIPE that kills the test
        // process.
        const ssize_t sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(std::size_t(sent));
    }
    std::string got;
    char chunk[65536];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        // The 10 s limit starts again for each chunk, so it bounds silence and not the whole
        // exchange. A timeout still returns what has arrived.
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, std::size_t(n));
    }
    return got;
}

RelayPolicy loopbackOnly(std::uint64_t maxBytes = UINT64_MAX) {
    RelayPolicy policy;
    policy.allowed = [](const QHostAddress& a) { return a == QHostAddress("127.0.0.1"); };
    policy.maxBytes = maxBytes;
    return policy;
}

std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

TEST(ConnectRelay, TunnelsOnlyToCheckedAddresses) {
    // 3 MiB is more than the 2 MiB buffering bound checked below, so a relay that held the whole
    // body would fail.
    const std::string body(3 << 20, 'x');
    Upstream upstream(body);
    ConnectRelay relay(loopbackOnly(), "download");
    const std::string port = std::to_string(upstream.port);
    const std::string get = "GET /data HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string request;
        std::string status;
    };
    const Case refused[] = {
        {"GET http://127.0.0.1:" + port + "/data HTTP/1.1\r\n\r\n",
         "HTTP/1.1 403 only CONNECT tunnels are relayed"},
        {"CONNECT 127.0.0.2:" + port + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 403 download refused: 127.0.0.2 is not a public internet address"},
        {"CONNECT 2130706434:" + port + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 403 download refused: 2130706434 is not a public internet address"},
        {"CONNECT [::1]:" + port + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 403 download refused: ::1 is not a public internet address"},
        {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(statusLine(exchange(relay.port(), c.request)), c.status);
    EXPECT_EQ(upstream.requests.load(), 0);

    // The request may follow the CONNECT head at once.
    const std::string reply =
        exchange(relay.port(), "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\n\r\n" + get);
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 Connection established");
    EXPECT_EQ(upstream.requests.load(), 1);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body));
    // The count includes the response head, so it exceeds the body alone.
    EXPECT_GT(relay.receivedBytes(), body.size());
    EXPECT_LE(relay.peakBufferedBytes(), std::size_t(2) << 20);
    EXPECT_FALSE(relay.overLimit());
}

TEST(ConnectRelay, StopsPastItsByteCeiling) {
    Upstream upstream(std::string(8 << 20, 'x'));
    std::atomic<int> limits{0};
    // The body is 8 MiB and the ceiling 1 MiB. The reply may overshoot the ceiling but must stay
    // under 3 MiB.
    ConnectRelay relay(loopbackOnly(1 << 20), "download", [&limits] { ++limits; });
    const std::string reply =
        exchange(relay.port(), "CONNECT 127.0.0.1:" + std::to_string(upstream.port) +
                                   " HTTP/1.1\r\n\r\nGET /data HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(relay.overLimit());
    EXPECT_EQ(limits.load(), 1);
    EXPECT_LT(reply.size(), std::size_t(3) << 20);
}

}  // namespace
}  // namespace reelmint
