// Posts finished report events to the reporting address from the main thread: one POST per
// event, no retry, no redirects, a transfer timeout, and a cap on posts in flight beyond
// which new events are dropped.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <functional>

class QNetworkReply;

namespace reelmint {

class ReportSender : public QObject {
public:
    // `settled` runs once for every event handed to send(), posted or dropped, when it is done.
    ReportSender(QUrl address, std::chrono::milliseconds timeout, std::size_t maxInFlight,
                 std::function<void()> settled, QObject* parent);
    // Abandons the posts in flight (each still counts as settled).
    ~ReportSender() override;

    void send(const QByteArray& body);

private:
    void finish(QNetworkReply* reply);

    QUrl address_;
    std::chrono::milliseconds timeout_;
    std::size_t maxInFlight_;
    std::function<void()> settled_;
    QNetworkAccessManager network_;
    QList<QNetworkReply*> inFlight_;
};

}  // namespace reelmint
