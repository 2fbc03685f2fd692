#include "api/fetch.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "lib/async.h"
#include "lib/tovel_error.h"

namespace reelmint {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

QByteArray bytes(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// A request body that can be read once and never rewound. Qt re-sends a request by itself
// when a connection closes before any answer; with this body that re-send fails
// (ContentReSendError) instead of delivering the request twice.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(RequestBody data) : data_(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return qint64(data_.size()); }
    bool reset() override { return false; }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min(max, size() - pos());
        if (n <= 0) return 0;
        std::memcpy(out, data_.bytes().data() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    RequestBody data_;  // shared with the caller: never copied
};

// The most of an answer text() copies in one turn of the event loop. Qt's network thread
// hands a fast download over in blocks of many megabytes; copied in one go, a block would
// hold up the main thread for frames.
constexpr qint64 TEXT_SLICE_BYTES = qint64(1) << 20;

QNetworkAccessManager& networkAccess() {
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        // No time limit of our own: a model round may take minutes; the caller's signal
        // ends a request that should stop.
        manager->setTransferTimeout(0);
    }
    return *manager;
}

QNetworkReply* send(const std::string& url, const FetchInit& init) {
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : init.headers) request.setRawHeader(bytes(name), bytes(value));
    // Qt drops the length of a compressed answer, so a body cut short would read as a
    // complete (truncated) one; uncompressed, the length tells.
    if (!findHeader(init.headers, "Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "identity");

    const QByteArray verb = bytes(init.method);
    QNetworkAccessManager& manager = networkAccess();
    if (!init.body) {
        if (verb == "GET") return manager.get(request);
        return manager.sendCustomRequest(request, verb);
    }
    if (!findHeader(init.headers, "Content-Type"))
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain;charset=UTF-8");
    request.setHeader(QNetworkRequest::ContentLengthHeader, qint64(init.body->size()));
    // Unbuffered, so Qt keeps no copy it could send again.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* body = new OneShotBody(*init.body);
    QNetworkReply* reply = nullptr;
    if (verb == "POST")
        reply = manager.post(request, body);
    else if (verb == "PUT")
        reply = manager.put(request, body);
    else
        reply = manager.sendCustomRequest(request, verb, body);
    body->setParent(reply);
    return reply;
}

}  // namespace

void setHeader(HeaderList& headers, std::string_view name, std::string_view value) {
    auto first = std::find_if(headers.begin(), headers.end(),
                              [&](const auto& h) { return sameName(h.first, name); });
    if (first == headers.end()) {
        headers.emplace_back(std::string(name), std::string(value));
        return;
    }
    first->second = std::string(value);
    headers.erase(std::remove_if(std::next(first), headers.end(),
                                 [&](const auto& h) { return sameName(h.first, name); }),
                  headers.end());
}

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return std::nullopt;
}

FetchResponse::FetchResponse(QNetworkReply* reply, AbortSignalPtr signal)
    : reply_(reply), context_(std::make_unique<QObject>()), signal_(std::move(signal)) {}

FetchResponse::~FetchResponse() {
    abortSubscription_.reset();
    context_.reset();  // no callback of ours runs during the abort below
    dropConnection();
    reply_->deleteLater();
}

Seam<RequestHook>& requestSeam() {
    static Seam<RequestHook> seam;
    return seam;
}

std::shared_ptr<FetchResponse> FetchResponse::start(const std::string& url, const FetchInit& init,
                                                    AbortSignalPtr signal) {
    if (signal) signal->throwIfAborted();
    if (const RequestHook hook = requestSeam().get()) hook(url, init);
    std::shared_ptr<FetchResponse> response(new FetchResponse(send(url, init), std::move(signal)));
    response->watchReply();
    return response;
}

void FetchResponse::watchReply() {
    QObject* context = context_.get();
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, context, [this] {
        if (captureHead()) wake();
    });
    QObject::connect(reply_, &QIODevice::readyRead, context, [this] { wake(); });
    QObject::connect(reply_, &QNetworkReply::finished, context, [this] {
        finished_ = true;
        wake();
    });
    if (!signal_) return;
    // The signal may abort on any thread; the reply is touched only on the main thread.
    std::weak_ptr<FetchResponse> weak = weak_from_this();
    abortSubscription_ = signal_->onAbort([weak] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weak] {
            if (auto self = weak.lock()) self->onSignalAborted();
        });
    });
}

void FetchResponse::onSignalAborted() {
    // A body already received in full stays readable, as a finished download would.
    if (finished_ || cancelled_) return;
    abortedBySignal_ = true;
    dropConnection();
    wake();
}

void FetchResponse::dropConnection() {
    if (reply_->isFinished() || reply_->error() != QNetworkReply::NoError) return;
    // Qt is already on its way to reporting an error status from its network thread;
    // aborting such a reply races with that report (and Qt complains about it). Its body is
    // small and the connection closes after it, so it is left to finish.
    if (headKnown_ && status_ >= 400) return;
    reply_->abort();
}

void FetchResponse::wake() {
    if (!waiter_) return;
    Deferred<void> waiter = std::move(*waiter_);
    waiter_.reset();
    waiter.resolve();
}

QCoro::Task<void> FetchResponse::waitForChange() {
    waiter_.emplace();
    Deferred<void> waiter = *waiter_;
    co_await waiter;
}

bool FetchResponse::captureHead() {
    if (headKnown_) return true;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    // Qt shows the head of a redirect it is about to follow; the answer is the head after
    // it. One it does not follow (to another origin) finishes with its own status.
    const int code = status.toInt();
    if (!finished_ && code >= 300 && code <= 399 && reply_->hasRawHeader("Location")) return false;
    headKnown_ = true;
    status_ = code;
    statusText_ =
        reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().toStdString();
    return true;
}

bool FetchResponse::transportFailed() const {
    const QNetworkReply::NetworkError error = reply_->error();
    if (error == QNetworkReply::NoError) return false;
    // Codes from 200 up (other than these) only echo the HTTP status the answer carries.
    return error < 200 || error == QNetworkReply::ContentReSendError ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

void FetchResponse::throwFailure() const {
    if (abortedBySignal_ || (signal_ && signal_->aborted()))
        throw AbortError(signal_ ? signal_->reason() : "aborted");
    throw NetworkError(reply_->errorString().toStdString());
}

QCoro::Task<void> FetchResponse::head() {
    while (!captureHead() && !finished_ && !abortedBySignal_) co_await waitForChange();
    if (abortedBySignal_) throwFailure();
    if (captureHead()) co_return;
    throwFailure();
}

QCoro::Task<bool> FetchResponse::bytesReady() {
    for (;;) {
        if (abortedBySignal_) throwFailure();
        if (cancelled_) co_return false;
        if (reply_->bytesAvailable() > 0) co_return true;
        if (finished_) {
            if (transportFailed()) throwFailure();
            co_return false;
        }
        co_await waitForChange();
    }
}

QCoro::Task<std::optional<QByteArray>> FetchResponse::read() {
    const bool ready = co_await bytesReady();
    if (!ready) co_return std::nullopt;
    co_return reply_->readAll();
}

QCoro::Task<std::string> FetchResponse::text(std::int64_t limit) {
    std::string out;
    // Room for the announced length at once: growing a large answer by doubling would copy
    // it again and again on the main thread.
    if (const std::optional<std::string> length = header("Content-Length")) {
        std::int64_t announced = 0;
        const auto [end, ec] =
            std::from_chars(length->data(), length->data() + length->size(), announced);
        if (ec == std::errc() && end == length->data() + length->size() && announced > 0)
            out.reserve(std::size_t(std::min(announced, limit)));
    }
    for (;;) {
        const bool ready = co_await bytesReady();
        if (!ready) break;
        const qint64 available = std::min(reply_->bytesAvailable(), TEXT_SLICE_BYTES);
        if (std::int64_t(out.size()) + available > limit) {
            cancel();
            throw std::runtime_error("the server's answer is too large to read");
        }
        // Straight from Qt's buffer into the answer: a piece in between would be one more
        // allocation and copy of every byte on the main thread.
        const std::size_t at = out.size();
        out.resize(at + std::size_t(available));
        const qint64 got = reply_->read(out.data() + at, available);
        out.resize(at + std::size_t(std::max<qint64>(got, 0)));
        if (reply_->bytesAvailable() > 0) co_await sleepFor(std::chrono::milliseconds(0));
    }
    co_return out;
}

std::optional<std::string> FetchResponse::header(std::string_view name) const {
    const QByteArray key = bytes(name);
    if (!reply_->hasRawHeader(key)) return std::nullopt;
    return reply_->rawHeader(key).toStdString();
}

void FetchResponse::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    abortSubscription_.reset();
    dropConnection();
    wake();
}

QCoro::Task<FetchResponsePtr> fetch(std::string url, FetchInit init, AbortSignalPtr signal) {
    FetchResponsePtr response = FetchResponse::start(url, init, std::move(signal));
    co_await response->head();
    co_return response;
}

}  // namespace reelmint
