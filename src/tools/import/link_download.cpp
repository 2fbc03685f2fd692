/*
 * Fetches an https link into a spool file, one redirect hop at a time. For each hop the host is
 * resolved and checked, a request pinned to the checked address is sent, and a Transfer turns the
 * reply's signals into something a coroutine can wait on. The final answer's body goes to the
 * store in chunks, counted against the size limit. The Transfer must be destroyed before the
 * manager that made its reply, and a failure at any stage passes through one cleanup that removes
 * the spool.
 */
#include "tools/import/link_download.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <optional>

#include "lib/async.h"

namespace reelmint {

namespace {

// Both the largest single read and the reply's buffer limit, so memory use stays small whatever
// the file's size.
constexpr qint64 CHUNK_BYTES = qint64(1) << 20;

// A lookup error becomes an empty list, which checkedAddress reports as a host that could not be
// found.
QCoro::Task<QList<QHostAddress>> systemResolve(QString host) {
    Deferred<QList<QHostAddress>> found;
    QHostInfo::lookupHost(
        host, QCoreApplication::instance(), [found](const QHostInfo& info) mutable {
            found.resolve(info.error() == QHostInfo::NoError ? info.addresses()
                                                             : QList<QHostAddress>{});
        });
    QList<QHostAddress> addresses = co_await found;
    co_return addresses;
}

// Fills each unset function separately, on a copy, so a test can replace the resolver alone and
// keep the default address check.
LinkPolicy effectivePolicy() {
    LinkPolicy policy = linkPolicySeam().get();
    if (!policy.resolve) policy.resolve = systemResolve;
    if (!policy.allowed) policy.allowed = isPublicAddress;
    return policy;
}

std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1e9);
    return text;
}

// One GET on one reply; wakes its reader on every change and aborts on the call's signal.
class Transfer {
public:
    Transfer(QNetworkReply* reply, const AbortSignalPtr& signal) : reply_(reply) {
        QObject* context = context_.get();
        QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [this] { wake(); });
        QObject::connect(reply, &QIODevice::readyRead, context, [this] { wake(); });
        QObject::connect(reply, &QNetworkReply::finished, context, [this] { wake(); });
        if (!signal) return;
        // The signal may abort on any thread; the reply is touched on the main thread only.
        QPointer<QObject> guard = context;
        // The handler may arrive after this Transfer is gone. The guard watches context_, which
        // dies with it, so a late call returns before touching any member.
        abort_ = signal->onAbort([this, guard] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [this, guard] {
                if (!guard) return;
                // Set before abort(), which emits finished at once: a reader woken by that signal
                // must already see an abort, not a network error.
                aborted_ = true;
                if (!reply_->isFinished()) reply_->abort();
                wake();
            });
        });
    }
    ~Transfer() {
        // Order matters: the subscription and the signal connections go first, so the finished
        // signal from abort() below cannot call wake() on a half-destroyed object.
        abort_ = {};
        context_.reset();
        if (!reply_->isFinished()) reply_->abort();
        reply_->deleteLater();
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    QNetworkReply* reply() const { return reply_; }
    bool aborted() const { return aborted_; }

    // Waits for the next change, for one reader at a time. Changes that come while nobody waits
    // are not remembered, so callers must look at the reply's state just before calling this, with
    // no await between.
    QCoro::Task<void> change() {
        waiter_.emplace();
        Deferred<void> waiter = *waiter_;
        co_await waiter;
    }

private:
    void wake() {
        if (!waiter_) return;
        Deferred<void> waiter = std::move(*waiter_);
        // Cleared before resolving, because the resumed reader may call change() again at once and
        // its new waiter must not be wiped.
        waiter_.reset();
        waiter.resolve();
    }

    QNetworkReply* reply_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    Subscription abort_;
    std::optional<Deferred<void>> waiter_;
    bool aborted_ = false;
};

// Deletion waits for the event loop, since the coroutine may end while running inside a signal
// from the manager's own reply.
struct ManagerDeleter {
    void operator()(QNetworkAccessManager* manager) const { manager->deleteLater(); }
};

// The checked address of `url`'s host; throws DownloadFailure when it may not be reached.
QCoro::Task<QHostAddress> checkedAddress(QUrl url, LinkPolicy policy) {
    if (url.scheme() != "https" || url.host().isEmpty())
        throw DownloadFailure("download refused: only https links can be imported");
    const QString host = url.host();
    QList<QHostAddress> addresses;
    // A literal address skips the resolver but still has to pass the policy check below.
    if (QHostAddress literal; literal.setAddress(host)) {
        addresses = {literal};
    } else {
        auto resolving = policy.resolve(host);
        addresses = co_await std::move(resolving);
    }
    if (addresses.isEmpty())
        throw DownloadFailure("download failed: " + host.toStdString() + " could not be found");
    // One disallowed address refuses the whole host, even if the others are public.
    for (const QHostAddress& address : addresses) {
        if (!policy.allowed(address))
            throw DownloadFailure("download refused: " + host.toStdString() +
                                  " is not a public internet address");
    }
    co_return addresses.front();
}

QNetworkRequest pinnedRequest(const QUrl& url, const QHostAddress& address,
                              const LinkPolicy& policy) {
    QUrl pinned = url;
    // With an address as host, Qt makes no lookup of its own. The name survives only in the Host
    // header and the certificate check.
    pinned.setHost(address.toString());
    QNetworkRequest request(pinned);
    const int port = url.port(443);
    // The port is added only when it is not the https default, so port 8443 gives "name:8443".
    request.setRawHeader("Host",
                         (port == 443 ? url.host(QUrl::FullyEncoded)
                                      : url.host(QUrl::FullyEncoded) + ":" + QString::number(port))
                             .toUtf8());
    request.setPeerVerifyName(url.host());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Uncompressed, so Content-Length states the size the spool will have.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!policy.extraRoots.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(policy.extraRoots);
        request.setSslConfiguration(ssl);
    }
    return request;
}

[[noreturn]] void failTransfer(const Transfer& transfer, const AbortSignalPtr& signal) {
    // Tested first because an aborted reply also carries a network error.
    if (transfer.aborted()) throw AbortError(signal ? signal->reason() : "aborted");
    throw DownloadFailure("download failed: " + transfer.reply()->errorString().toStdString());
}

// Reads the body into the spool; returns the byte count.
QCoro::Task<std::uint64_t> spoolBody(Transfer& transfer, ProjectStorePtr store, std::string spool,
                                     AbortSignalPtr signal, std::uint64_t maxBytes) {
    QNetworkReply* reply = transfer.reply();
    std::uint64_t count = 0;
    bool created = false;
    for (;;) {
        if (transfer.aborted()) failTransfer(transfer, signal);
        // Buffered bytes are drained before isFinished() is looked at, since a finished reply can
        // still hold the end of the body.
        if (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(CHUNK_BYTES);
            count += std::uint64_t(chunk.size());
            // Checked before the write, and needed even after the Content-Length check, as that
            // header can be absent. A body of exactly maxBytes passes.
            if (count > maxBytes)
                throw DownloadFailure(
                    "download stopped: the file is over the 5 GB limit. Download it yourself and "
                    "import the file.");
            // The empty write starts the spool afresh, so appends never land behind older content.
            // An empty body never gets here and returns 0 with no spool written.
            if (!created) {
                QByteArray nothing;
                co_await store->writeBytes(spool, std::move(nothing));
                created = true;
            }
            const bool written = co_await store->appendBytes(spool, chunk);
            if (!written) throw DownloadFailure("download failed: the project is closing");
            // Loops without waiting, because signals that fired during the write found no waiter.
            continue;
        }
        if (reply->isFinished()) {
            if (reply->error() != QNetworkReply::NoError) failTransfer(transfer, signal);
            co_return count;
        }
        co_await transfer.change();
    }
}

QCoro::Task<std::uint64_t> download(QUrl url, ProjectStorePtr store, std::string spool,
                                    AbortSignalPtr signal) {
    const LinkPolicy policy = effectivePolicy();
    std::unique_ptr<QNetworkAccessManager, ManagerDeleter> manager(new QNetworkAccessManager);
    manager->setProxy(QNetworkProxy::NoProxy);
    // Zero turns off Qt's transfer timeout, so a long download is not cut short.
    manager->setTransferTimeout(0);
    // Hops 0 to 5 make at most six requests: five redirects are followed and a sixth throws.
    for (int hop = 0;; ++hop) {
        if (signal) signal->throwIfAborted();
        auto checking = checkedAddress(url, policy);
        const QHostAddress address = co_await std::move(checking);
        // Checked again because the signal may have fired during the lookup, before any Transfer
        // listens to it.
        if (signal) signal->throwIfAborted();
        QNetworkReply* reply = manager->get(pinnedRequest(url, address, policy));
        // Qt reads the socket no further ahead than this while the spool is being written.
        reply->setReadBufferSize(CHUNK_BYTES);
        Transfer transfer(reply, signal);
        while (!transfer.aborted() && !reply->isFinished() &&
               !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            co_await transfer.change();
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (transfer.aborted() || !statusValue.isValid()) failTransfer(transfer, signal);
        const int status = statusValue.toInt();
        // A 3xx answer without a Location falls through and is reported as an HTTP error.
        if (status >= 300 && status <= 399 && reply->hasRawHeader("Location")) {
            if (hop == MAX_DOWNLOAD_REDIRECTS)
                throw DownloadFailure("download failed: too many redirects");
            // Resolved against the named URL, not the pinned one, so a relative Location keeps the
            // host name. Leaving the iteration destroys the Transfer, which drops this reply.
            url = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            continue;
        }
        if (status < 200 || status > 299)
            throw DownloadFailure("download failed: HTTP " + std::to_string(status));
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Refuses early, before anything is written.
        if (length.isValid() && length.toULongLong() > policy.maxBytes)
            throw DownloadFailure("that download is " + gigabytes(length.toULongLong()) +
                                  " GB; the limit is 5 GB. Download it yourself and import the "
                                  "file.");
        auto spooling = spoolBody(transfer, store, spool, signal, policy.maxBytes);
        co_return co_await std::move(spooling);
    }
}

}  // namespace

Seam<LinkPolicy>& linkPolicySeam() {
    static Seam<LinkPolicy> seam;
    return seam;
}

QCoro::Task<std::uint64_t> downloadLink(std::string url, ProjectStorePtr store, std::string spool,
                                        AbortSignalPtr signal) {
    std::exception_ptr failed;
    try {
        auto downloading = download(QUrl(QString::fromStdString(url)), store, spool, signal);
        const std::uint64_t count = co_await std::move(downloading);
        co_return count;
    } catch (...) {
        // co_await is not allowed inside a handler, so the exception is kept and the spool removed
        // after it.
        failed = std::current_exception();
    }
    try {
        co_await store->remove(spool);
    } catch (const std::exception&) {
        // Never created, or already gone.
    }
    std::rethrow_exception(failed);
}

}  // namespace reelmint
