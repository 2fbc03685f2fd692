// One HTTP request through the process's QNetworkAccessManager, on the main thread, with the
// semantics the backend client relies on:
// - the task resolves as soon as the status and headers are known; the body is then read
//   piece by piece as it arrives;
// - any answer with an HTTP status is a response, whatever its status; a request that got
//   none (refused, reset, DNS, TLS, a body cut short) throws NetworkError, and an abort of
//   the caller's signal throws AbortError, before or during the body;
// - only HTTP/1.1, TLS errors are never ignored, redirects are followed only within the same
//   origin (a token never follows one elsewhere; the redirect itself is then the answer);
// - a request body is sent once: Qt's own silent re-send after a connection closed before
//   any answer fails instead, so only the caller's retry policy ever sends a request twice.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/abort.h"
#include "lib/async.h"
#include "lib/paths.h"
#include "lib/seam.h"
#include "lib/subscription.h"

class QNetworkReply;
class QObject;

namespace reelmint {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sets a header, replacing every earlier one of the same name (names compare
// case-insensitively); the position of the first one is kept.
void setHeader(HeaderList& headers, std::string_view name, std::string_view value);

// The value of a header, by case-insensitive name.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);

// A request body. Every copy shares the one buffer, so a request handed to the network or
// re-sent by a retry sends exactly the bytes it was given, and a body carrying media is
// never copied on the main thread.
class RequestBody {
public:
    RequestBody(std::string bytes)
        : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    RequestBody(const char* bytes) : RequestBody(std::string(bytes)) {}

    const std::string& bytes() const { return *bytes_; }
    std::size_t size() const { return bytes_->size(); }

private:
    std::shared_ptr<const std::string> bytes_;
};

struct FetchInit {
    std::string method = "GET";
    HeaderList headers;
    std::optional<RequestBody> body;
};

class FetchResponse : public std::enable_shared_from_this<FetchResponse> {
public:
    ~FetchResponse();
    FetchResponse(const FetchResponse&) = delete;
    FetchResponse& operator=(const FetchResponse&) = delete;

    int status() const { return status_; }
    const std::string& statusText() const { return statusText_; }
    bool ok() const { return status_ >= 200 && status_ <= 299; }
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body as it arrives; nullopt once it has ended (or was
    // cancelled). A body cut short throws NetworkError; the caller's abort, AbortError.
    QCoro::Task<std::optional<QByteArray>> read();

    // The rest of the body as text. A body longer than `limit` bytes is cancelled and
    // throws, so a runaway answer cannot exhaust memory.
    QCoro::Task<std::string> text(std::int64_t limit = MAX_HEAP_READ_BYTES);

    // Stops receiving the body and drops the connection; later reads see the end.
    void cancel();

    // Sends the request; the response is usable once head() has resolved. fetch() does both.
    static std::shared_ptr<FetchResponse> start(const std::string& url, const FetchInit& init,
                                                AbortSignalPtr signal);
    // Resolves once the status and headers are in; throws as fetch() does.
    QCoro::Task<void> head();

private:
    FetchResponse(QNetworkReply* reply, AbortSignalPtr signal);
    void watchReply();
    void onSignalAborted();
    void dropConnection();
    void wake();
    QCoro::Task<void> waitForChange();
    // Waits until body bytes can be read (true) or the body has ended (false); throws as
    // read() does.
    QCoro::Task<bool> bytesReady();
    bool captureHead();
    [[noreturn]] void throwFailure() const;
    bool transportFailed() const;

    QNetworkReply* reply_;
    std::unique_ptr<QObject> context_;  // receiver of the reply's signals; ends them when gone
    AbortSignalPtr signal_;
    Subscription abortSubscription_;
    std::optional<Deferred<void>> waiter_;
    bool headKnown_ = false;
    bool finished_ = false;
    bool abortedBySignal_ = false;
    bool cancelled_ = false;
    int status_ = 0;
    std::string statusText_;
};

using FetchResponsePtr = std::shared_ptr<FetchResponse>;

// Sees every request just before it is sent. A hook that throws stops the request, which
// then fails with that error; tests use it to see what would leave the process, and to keep
// a request to a made-up host from ever being resolved.
using RequestHook = std::function<void(const std::string& url, const FetchInit& init)>;
Seam<RequestHook>& requestSeam();

// Sends the request; resolves once the status and headers are in.
QCoro::Task<FetchResponsePtr> fetch(std::string url, FetchInit init,
                                    AbortSignalPtr signal = nullptr);

}  // namespace reelmint
