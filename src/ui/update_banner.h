// The quiet bar under the menu bar that offers a newer release: "Version <v> is available",
// "Restart & update" and "Later". It checks once, when first shown, and shows nothing unless
// a newer release exists; a failed installation shows the host's message after an em dash and
// can be tried again. "Later" hides it until the next start; nothing is stored.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <optional>

#include "host/lib/update_info.h"

namespace reelmint {

class Button;
class ElidedLabel;

class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    enum class State { Hidden, Offered, Installing, Failed, Dismissed };

    explicit UpdateBanner(QWidget* parent = nullptr);

    State state() const { return state_; }
    // "Version <v> is available", and the red "— <error>" after a failed installation.
    QString message() const;
    QString error() const;
    Button* installButton() const { return install_; }
    Button* laterButton() const { return later_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> check(QPointer<UpdateBanner> banner);
    static QCoro::Task<void> install(QPointer<UpdateBanner> banner);
    void offer(const UpdateInfo& info);
    void startInstall();
    void installFailed(const QString& error);
    void setState(State state);

    State state_ = State::Hidden;
    bool checked_ = false;
    QWidget* row_ = nullptr;
    ElidedLabel* message_ = nullptr;
    ElidedLabel* error_ = nullptr;
    Button* install_ = nullptr;
    Button* later_ = nullptr;
};

}  // namespace reelmint
