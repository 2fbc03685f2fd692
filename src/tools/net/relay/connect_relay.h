// A CONNECT-only proxy on 127.0.0.1 through which a child program that fetches (yt-dlp and
// the ffmpeg it starts, the browser) reaches the network. Each tunnel's host is resolved
// here and every address checked before the tunnel opens to the checked address, so a link,
// a redirect or a manifest cannot lead the child to the local machine or network. Runs on
// threads of its own; a side is read only while the other side's write buffer is small.
#pragma once

#include <QHostAddress>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reelmint {

struct RelayPolicy {
    // Whether a tunnel may reach this address. Called on the relay's threads.
    std::function<bool(const QHostAddress&)> allowed;
    // When set, decides in place of `allowed`, knowing the tunnel's port too.
    std::function<bool(const QHostAddress&, std::uint16_t port)> allowedAt;
    // The addresses of a host; empty when it does not resolve. Null: the system resolver.
    // Called on the relay's threads.
    std::function<std::vector<QHostAddress>(const std::string& host)> resolve;
    // Bytes received from the far ends, all tunnels together, past which the relay stops.
    std::uint64_t maxBytes = UINT64_MAX;
};

// The text of a refused host: "<prefix> refused: <host> is not a public internet address".
std::string notPublicRefusal(const std::string& prefix, const std::string& host);

// The system's addresses of `host`; numeric forms (dotted, decimal, hex, IPv6) are read as
// the C library reads them, as a fetching child would.
std::vector<QHostAddress> systemResolve(const std::string& host);

class ConnectRelay {
public:
    // Listens on a free port of 127.0.0.1. `refusalPrefix` starts the refusal text a tunnel
    // is answered with ("download" gives "403 download refused: ..."). `onLimit` runs once,
    // on a relay thread, when more than maxBytes came in. Throws std::runtime_error when no
    // port can be taken.
    ConnectRelay(RelayPolicy policy, std::string refusalPrefix,
                 std::function<void()> onLimit = nullptr);
    ~ConnectRelay();
    ConnectRelay(const ConnectRelay&) = delete;
    ConnectRelay& operator=(const ConnectRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string proxyUrl() const;
    bool overLimit() const { return overLimit_.load(); }
    std::uint64_t receivedBytes() const { return received_.load(); }
    // The most bytes held in the relay's buffers at one time.
    std::size_t peakBufferedBytes() const { return peakBuffered_.load(); }

    // Ends every tunnel and joins every thread; later calls do nothing.
    void stop();

private:
    void acceptLoop();
    void serve(int client);
    bool tunnel(int client, int upstream, std::string pending);
    int openUpstream(const std::vector<QHostAddress>& addresses, std::uint16_t port) const;
    void addBuffered(std::ptrdiff_t delta);
    bool countReceived(std::size_t bytes);

    RelayPolicy policy_;
    std::string refusalPrefix_;
    std::function<void()> onLimit_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> overLimit_{false};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::size_t> buffered_{0};
    std::atomic<std::size_t> peakBuffered_{0};
    std::thread acceptThread_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

}  // namespace reelmint
