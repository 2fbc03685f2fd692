// A stand-in https server for media links on 127.0.0.1 (a port of its own), with a
// self-signed certificate made when it starts for the names media.test and other.test.
// Routes are set per path; every request is recorded with its Host header.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace reelmint::test {

class MediaLinkServer {
public:
    MediaLinkServer();
    ~MediaLinkServer();
    MediaLinkServer(const MediaLinkServer&) = delete;
    MediaLinkServer& operator=(const MediaLinkServer&) = delete;

    // https://<host>:<port><path>
    std::string url(const std::string& host, const std::string& path) const;
    QList<QSslCertificate> certificate() const { return certificate_; }

    // 200 with these bytes (and their length), of this type.
    void serve(const std::string& path, std::string bytes,
               std::string contentType = "application/octet-stream");
    // A bare status, or a redirect to `location`.
    void answer(const std::string& path, int status, std::string location = {});
    // 200 claiming `length` bytes; the body trickles out until the client leaves.
    void claim(const std::string& path, std::uint64_t length);
    // 200 claiming `length` bytes; sends `bytes` (fewer) and closes the connection.
    void cut(const std::string& path, std::uint64_t length, std::string bytes);
    // 200 without a length; the body never ends until the client leaves.
    void stream(const std::string& path);

    struct Request {
        std::string host;
        std::string path;
    };
    std::vector<Request> requests() const;
    // Body bytes written by claim and stream routes.
    std::uint64_t bytesSent() const { return sent_.load(); }

private:
    struct Route {
        int status = 200;
        std::string body{};
        std::string location{};
        std::string contentType{};
        std::uint64_t claimed = 0;
        bool endless = false;
        bool cut = false;
    };
    void route(const std::string& path, Route route);

    QTemporaryDir dir_;
    QList<QSslCertificate> certificate_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
};

}  // namespace reelmint::test
