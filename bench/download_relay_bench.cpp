// Bytes through the download relay on loopback: an upstream that writes as fast as it can,
// a receiver that reads as fast as it can (and once stalls midway, for the buffer figure).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tools/net/relay/connect_relay.h"

namespace {

using reelmint::ConnectRelay;

// Binds to port 0, so the system picks a free port, which getsockname reads back into `port` in
// host byte order. The caller owns the returned socket and closes it.
int listenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// One tunnel carrying `bytes` from the upstream to the receiver; the receiver stalls
// `stall` once half has arrived.
void transfer(ConnectRelay& relay, int listener, std::uint16_t upstreamPort, std::size_t bytes,
              std::chrono::milliseconds stall) {
    // Serves one connection: accept waits for the relay to connect, and closing the socket after
    // the last piece marks the end of the stream. MSG_NOSIGNAL turns a vanished peer into a failed
    // send instead of a signal that ends the process.
    std::thread upstream([listener, bytes] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const std::string piece(1 << 20, 'x');
        for (std::size_t sent = 0; sent < bytes;) {
            const ssize_t n =
                ::send(fd, piece.data(), std::min(piece.size(), bytes - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(relay.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const std::string head =
        "CONNECT 127.0.0.1:" + std::to_string(upstreamPort) + " HTTP/1.1\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string buffer(1 << 20, '\0');
    std::size_t got = 0;
    bool stalled = false;
    // The receiver counts the relay's reply along with the payload, so the total check needs this
    // reply's exact length, 39 bytes.
    const std::size_t headBytes = std::string("HTTP/1.1 200 Connection established\r\n\r\n").size();
    // Runs until the relay closes its side or the read fails; a short count shows up in the check
    // below.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += std::size_t(n);
        // For 256 MiB the pause comes once, after more than 128 MiB. Nothing is read meanwhile, so
        // data backs up towards the relay.
        if (!stalled && stall.count() > 0 && got > bytes / 2) {
            stalled = true;
            std::this_thread::sleep_for(stall);
        }
    }
    ::close(fd);
    // Joined before the check, because throwing with the thread still joinable would terminate the
    // program.
    upstream.join();
    if (got != bytes + headBytes) throw std::runtime_error("relay lost bytes");
}

void BM_DownloadRelay(benchmark::State& state) {
    const std::size_t bytes = std::size_t(state.range(0)) << 20;
    reelmint::RelayPolicy policy;
    // The upstream is on loopback, so the policy has to let that address through.
    policy.allowed = [](const QHostAddress&) { return true; };
    std::uint16_t upstreamPort = 0;
    const int listener = listenLoopback(upstreamPort);
    {
        ConnectRelay relay(policy, "download");
        for (auto _ : state)
            transfer(relay, listener, upstreamPort, bytes, std::chrono::milliseconds(0));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    // A relay of its own, so the peak comes from the stalled transfer alone. It runs after the
    // timed loop and adds nothing to the throughput.
    ConnectRelay stalled(policy, "download");
    transfer(stalled, listener, upstreamPort, bytes, std::chrono::milliseconds(200));
    state.counters["peak_buffered_bytes"] = double(stalled.peakBufferedBytes());
    ::close(listener);
}
BENCHMARK(BM_DownloadRelay)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
