/*
 * Finds the speech model file under the data root, or downloads it once on behalf of all callers
 * that ask meanwhile. ensureWhisperModel looks for the file, then joins or starts the entry for
 * its path in downloads(), and waits on a result of its own that an abort can end. runDownload
 * drives that entry: downloadModel fetches into a temporary file through fetchModel and renames it
 * into place, and the entry is removed before the shared result settles. warmWhisperModel takes
 * the same path in the background and drops its failures.
 */
#include "tools/transcribe/whisper_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "lib/async.h"
#include "lib/local_storage.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "platform/data_root.h"
#include "platform/network_reply.h"
#include "tools/import/link_download.h"
#include "tools/transcribe/transcribe.h"

namespace reelmint {
namespace {

// Bounds both the reply's read buffer and one read from it, so the model is streamed to disk in
// pieces of at most 1 MiB instead of being held in memory.
constexpr qint64 CHUNK_BYTES = qint64(1) << 20;

std::string modelHost() {
    const std::optional<std::string> stored =
        LocalStorage::shared().getItem(WHISPER_MODEL_HOST_KEY);
    std::string host =
        stored && !stored->empty() ? *stored : std::string(DEFAULT_WHISPER_MODEL_HOST);
    // The file name is appended directly to this value, so a setting that ends in "/main" must
    // gain its slash or the name would run into the last path segment.
    if (!host.ends_with('/')) host += '/';
    return host;
}

struct ManagerDeleter {
    void operator()(QNetworkAccessManager* manager) const { manager->deleteLater(); }
};

// The model host is our own setting, not model text, so it is fetched as configured; a
// test-only link policy may still name where a host resolves and which roots it trusts.
QCoro::Task<QNetworkRequest> modelRequest(QUrl url) {
    const LinkPolicy policy = linkPolicySeam().get();
    QNetworkRequest request(url);
    if (policy.resolve) {
        auto resolving = policy.resolve(url.host());
        const QList<QHostAddress> addresses = co_await std::move(resolving);
        // An empty resolution leaves the request on the original host name. Otherwise the URL
        // carries the address, while the Host header and the certificate check below still use the
        // name; without them the server would see, and TLS would verify, a bare address.
        if (!addresses.isEmpty()) {
            QUrl pinned = url;
            pinned.setHost(addresses.front().toString());
            request.setUrl(pinned);
            request.setRawHeader("Host",
                                 (url.host() + ":" + QString::number(url.port(443))).toUtf8());
            request.setPeerVerifyName(url.host());
        }
    }
    if (!policy.extraRoots.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(policy.extraRoots);
        request.setSslConfiguration(ssl);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Asks for the body uncompressed, so that Content-Length counts the same bytes fetchModel
    // writes and compares at the end.
    request.setRawHeader("Accept-Encoding", "identity");
    co_return request;
}

// GETs the model into `temp`; throws the download's failure.
QCoro::Task<void> fetchModel(QUrl url, QString temp) {
    // Declared before the reply, so the reply is released first when the coroutine ends or throws.
    std::unique_ptr<QNetworkAccessManager, ManagerDeleter> manager(new QNetworkAccessManager);
    manager->setProxy(QNetworkProxy::NoProxy);
    auto requesting = modelRequest(url);
    const QNetworkRequest request = co_await std::move(requesting);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(manager->get(request));
    reply->setReadBufferSize(CHUNK_BYTES);
    // Waits for the status line before the file is opened, so an HTTP error page is not written as
    // a model. A reply that finishes without a status never got an HTTP answer and is reported by
    // its network error.
    while (!reply->isFinished() &&
           !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await replyNews(reply.get());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw std::runtime_error("whisper model download failed: " +
                                 reply->errorString().toStdString());
    if (status.toInt() < 200 || status.toInt() > 299)
        throw std::runtime_error("whisper model download failed: HTTP " +
                                 std::to_string(status.toInt()));
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("whisper model download failed: cannot write " +
                                 temp.toStdString());
    qint64 count = 0;
    for (;;) {
        // Buffered bytes are drained before isFinished is looked at, because a finished reply can
        // still hold the tail of the body.
        if (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(CHUNK_BYTES);
            if (file.write(chunk) != chunk.size())
                throw std::runtime_error("whisper model download failed: " +
                                         file.errorString().toStdString());
            count += chunk.size();
            continue;
        }
        if (reply->isFinished()) break;
        co_await replyNews(reply.get());
    }
    // A write that was only buffered can still fail here, for instance on a full disk, so the
    // flush is checked before the file counts as written.
    if (!file.flush())
        throw std::runtime_error("whisper model download failed: " +
                                 file.errorString().toStdString());
    file.close();
    // A connection lost midway also finishes the reply, so leaving the loop does not yet mean
    // success.
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("whisper model download failed: " +
                                 reply->errorString().toStdString());
    if (count == 0) throw std::runtime_error("whisper model download was empty");
    // Without a Content-Length the checks above have to suffice. With one, 900 bytes received of
    // 1000 announced is a failure.
    if (length.isValid() && length.toLongLong() != count)
        throw std::runtime_error("whisper model download failed: received " +
                                 std::to_string(count) + " of " +
                                 std::to_string(length.toLongLong()) + " bytes");
}

QCoro::Task<WhisperModel> downloadModel(std::string size, std::string path) {
    const QString target = QString::fromStdString(path);
    if (QFileInfo(target).isFile()) co_return WhisperModel{path, false};
    const std::string folder = parentOf(path);
    if (!QDir().mkpath(QString::fromStdString(folder)))
        throw std::runtime_error("cannot create " + folder);
    // Placed in the model's own folder so the rename stays within one directory, with a random
    // part so that separate attempts do not write to the same file.
    const QString temp =
        QString::fromStdString(joinPath(folder, ".ggml-" + size + ".part-" + randomHex(12)));
    const QUrl url(QString::fromStdString(modelHost() + "ggml-" + size + ".bin"));
    try {
        auto fetching = fetchModel(url, temp);
        co_await std::move(fetching);
        if (std::rename(temp.toLocal8Bit().constData(), target.toLocal8Bit().constData()) != 0)
            throw std::runtime_error("whisper model download failed: cannot move it into place");
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    co_return WhisperModel{path, true};
}

// Running downloads by model path. An entry exists from just before runDownload starts until just
// before its result settles. The map has no lock, so its users must share one thread.
std::map<std::string, Deferred<WhisperModel>>& downloads() {
    static std::map<std::string, Deferred<WhisperModel>> running;
    return running;
}

QCoro::Task<void> runDownload(std::string size, std::string path, Deferred<WhisperModel> done) {
    try {
        auto downloading = downloadModel(size, path);
        WhisperModel model = co_await std::move(downloading);
        // Removed before settling here and in the failure branch: a waiter that resumes and asks
        // again must not join a finished download, and after a failure it has to be able to start
        // a new one.
        downloads().erase(path);
        done.resolve(std::move(model));
    } catch (...) {
        downloads().erase(path);
        done.reject(std::current_exception());
    }
}

QCoro::Task<void> warm(ClientToolContextPtr ctx) {
    try {
        // The speech program is probed first, so a machine that cannot run it does not fetch the
        // model at project open.
        auto probing = whisperCliAvailable(ctx->baseRunner ? ctx->baseRunner : ctx->runner);
        const bool available = co_await std::move(probing);
        if (!available) co_return;
        auto ensuring = ensureWhisperModel(ctx);
        co_await std::move(ensuring);
    } catch (...) {
        // The next transcription tries again.
    }
}

}  // namespace

QCoro::Task<WhisperModel> ensureWhisperModel(ClientToolContextPtr ctx, std::string size) {
    const std::string path = joinPath(dataRoot(), "models", "ggml-" + size + ".bin");
    if (QFileInfo(QString::fromStdString(path)).isFile()) co_return WhisperModel{path, false};
    auto& running = downloads();
    Deferred<WhisperModel> shared;
    if (const auto it = running.find(path); it != running.end()) {
        shared = it->second;
    } else {
        // Registered before the download starts, because the task may run to its end at once, for
        // example when the folder cannot be created. Its erase would then come before the insert
        // and leave a dead entry behind.
        running.emplace(path, shared);
        fireAndForget(runDownload(size, path, shared));
    }
    // The download serves every caller, so one caller's Stop ends only its own wait.
    Deferred<WhisperModel> mine;
    const AbortSignalPtr signal = ctx ? ctx->signal : nullptr;
    // Held in this scope so that the abort subscription lasts as long as the wait.
    Subscription stop;
    if (signal) stop = rejectOnAbort(mine, signal);
    fireAndForget(settleFrom(shared, mine));
    WhisperModel model = co_await mine;
    co_return model;
}

void warmWhisperModel(const ClientToolContextPtr& ctx) {
    // A context built without a host has no runner to find the speech program with.
    if (!ctx || !(ctx->baseRunner || ctx->runner)) return;
    if (!ctx->store || !ctx->store->canWriteBytes()) return;
    fireAndForget(warm(ctx));
}

}  // namespace reelmint
