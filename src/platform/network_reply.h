#pragma once

#include <qcoro/qcorotask.h>

#include <QNetworkReply>

namespace reelmint {

// Owns a reply: one still running is aborted, and it is deleted by the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }
};

// Resumes after the reply's next news: headers, body bytes or its end.
QCoro::Task<void> replyNews(QNetworkReply* reply);

}  // namespace reelmint
