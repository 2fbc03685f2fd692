/*
 * Posts a body at once or drops it at the cap, and runs the settled callback once either way. The
 * list of replies in flight supplies the cap's count and also guards against settling a reply
 * twice.
 */
#include "observability/report_sender.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace reelmint {

ReportSender::ReportSender(QUrl address, std::chrono::milliseconds timeout, std::size_t maxInFlight,
                           std::function<void()> settled, QObject* parent)
    : QObject(parent),
      address_(std::move(address)),
      timeout_(timeout),
      maxInFlight_(maxInFlight),
      settled_(std::move(settled)) {}

ReportSender::~ReportSender() {
    // The list is emptied first and each reply disconnected before abort(), which emits finished
    // at once and would otherwise lead back into finish().
    for (QNetworkReply* reply : std::exchange(inFlight_, {})) {
        reply->disconnect(this);
        reply->abort();
        delete reply;
        settled_();
    }
}

void ReportSender::send(const QByteArray& body) {
    if (static_cast<std::size_t>(inFlight_.size()) >= maxInFlight_) {
        settled_();
        return;
    }
    QNetworkRequest request(address_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(static_cast<int>(timeout_.count()));
    // A report goes to the configured address or nowhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_.post(request, body);
    inFlight_.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void ReportSender::finish(QNetworkReply* reply) {
    // Whatever the answer, the report is done: a failed post is not worth another request.
    if (!inFlight_.removeOne(reply)) return;
    // Deletion is deferred because this runs inside the reply's own finished signal.
    reply->deleteLater();
    settled_();
}

}  // namespace reelmint
