/*
 * Suspends a coroutine until a network reply signals headers, readable data or its end.
 */
#include "platform/network_reply.h"

#include <QObject>

#include "lib/async.h"

namespace reelmint {

QCoro::Task<void> replyNews(QNetworkReply* reply) {
    Deferred<void> changed;
    // Destroyed with the coroutine frame, which drops all three connections together.
    QObject context;
    const auto wake = [changed]() mutable { changed.resolve(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, wake);
    QObject::connect(reply, &QIODevice::readyRead, &context, wake);
    QObject::connect(reply, &QNetworkReply::finished, &context, wake);
    co_await changed;
}

}  // namespace reelmint
