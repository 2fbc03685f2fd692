/*
 * Serves scripted answers over HTTPS on a loopback port, from a thread of its own. Tests fill
 * routes_ by path through the small setters, and a single catch-all handler looks the path up,
 * records the request and picks one of four ways to send the body. The mutex guards routes_ and
 * requests_, which the test's thread and the server's threads share; stopping_ ends bodies that
 * would otherwise keep flowing.
 */
#include "support/media_link_server.h"

#include <httplib.h>

#include <QProcess>
#include <chrono>
#include <stdexcept>

namespace reelmint::test {

namespace {
constexpr std::size_t PIECE_BYTES = 64 * 1024;
}

// Returns with the server already running, or throws std::runtime_error when a step fails. The
// thread starts after the last check that throws, because the destructor would not run to join it.
MediaLinkServer::MediaLinkServer() {
    if (!dir_.isValid()) throw std::runtime_error("media link server: no temporary folder");
    const QString cert = dir_.filePath("cert.pem");
    const QString key = dir_.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=media.test", "-addext",
                   "subjectAltName=DNS:media.test,DNS:other.test", "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("media link server: openssl could not make a certificate: " +
                                 openssl.readAllStandardError().toStdString());
    certificate_ = QSslCertificate::fromPath(cert);
    if (certificate_.isEmpty()) throw std::runtime_error("media link server: no certificate");

    server_ =
        std::make_unique<httplib::SSLServer>(cert.toStdString().c_str(), key.toStdString().c_str());
    if (!server_->is_valid()) throw std::runtime_error("media link server: TLS setup failed");
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so requests for unknown paths, answered with 404, are
            // listed too.
            requests_.push_back({request.get_header_value("Host"), request.path});
            const auto found = routes_.find(request.path);
            if (found == routes_.end()) {
                response.status = 404;
                return;
            }
            // Copied under the lock, so a test can replace the route while this response is still
            // being sent.
            route = found->second;
        }
        response.status = route.status;
        if (!route.location.empty()) response.set_header("Location", route.location);
        // Writes pieces until the client leaves or the server ends.
        auto trickle = [this](httplib::DataSink& sink) {
            const std::string piece(PIECE_BYTES, '\0');
            if (stopping_ || !sink.is_writable() || !sink.write(piece.data(), piece.size()))
                return false;
            sent_ += piece.size();
            // Paces the body: 64 KiB every 2 ms is at most about 32 MB a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return true;
        };
        // Tested before the claimed length, since a cut route has one as well and would otherwise
        // trickle.
        if (route.cut) {
            response.set_content_provider(
                std::size_t(route.claimed), "application/octet-stream",
                [body = route.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Ends the response short of its declared length. With 1000 bytes claimed and
                    // a 10-byte body, the first call writes 10 bytes and the next, at offset 10,
                    // returns false.
                    if (offset >= body.size()) return false;
                    return sink.write(body.data() + offset, body.size() - offset);
                });
        } else if (route.claimed > 0) {
            response.set_content_provider(
                std::size_t(route.claimed), "video/mp4",
                [trickle](std::size_t, std::size_t, httplib::DataSink& sink) {
                    return trickle(sink);
                });
        } else if (route.endless) {
            response.set_chunked_content_provider(
                "video/mp4",
                [trickle](std::size_t, httplib::DataSink& sink) { return trickle(sink); });
        } else if (route.status == 200) {
            // Only status 200 carries the route's body here; redirects and errors go out without
            // one.
            response.set_content(route.body, route.contentType);
        }
    });
    // Binding comes before the thread starts, so the port is known and a failure can be thrown
    // from the constructor.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("media link server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MediaLinkServer::~MediaLinkServer() {
    // Set before stop() so that a trickling response gives up at its next piece; otherwise join()
    // could wait on a body without an end.
    stopping_ = true;
    server_->stop();
    thread_.join();
}

std::string MediaLinkServer::url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

void MediaLinkServer::route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier route for the same path; later requests see the new one.
    routes_[path] = std::move(route);
}

void MediaLinkServer::serve(const std::string& path, std::string bytes, std::string contentType) {
    route(path, Route{.body = std::move(bytes), .contentType = std::move(contentType)});
}

void MediaLinkServer::answer(const std::string& path, int status, std::string location) {
    route(path, Route{.status = status, .location = std::move(location)});
}

void MediaLinkServer::claim(const std::string& path, std::uint64_t length) {
    route(path, Route{.claimed = length});
}

void MediaLinkServer::cut(const std::string& path, std::uint64_t length, std::string bytes) {
    route(path, Route{.body = std::move(bytes), .claimed = length, .cut = true});
}

void MediaLinkServer::stream(const std::string& path) {
    route(path, Route{.endless = true});
}

std::vector<MediaLinkServer::Request> MediaLinkServer::requests() const {
    // The list is copied under the lock, because server threads may be appending to it.
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace reelmint::test
