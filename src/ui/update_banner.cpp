/*
 * Runs the update offer as a small state machine around one row of widgets. The first show event
 * starts a check, a found release moves Hidden to Offered, the install button moves on to
 * Installing, and a failure leads to Failed, from which the same button tries again. Both
 * background steps are static coroutines holding a QPointer instead of this, since the widget can
 * be destroyed while the host is still answering. The step that learns a text sets it, and
 * setState then decides what is visible and enabled.
 */
#include "ui/update_banner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "lib/async.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/theme.h"
#include "update/update.h"

namespace reelmint {

UpdateBanner::UpdateBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("updateBanner"));
    setAccessibleName(QStringLiteral("update"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The banner itself stays shown (and empty) so that its first showing starts the check;
    // the row appears only with an update.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row_ = new QWidget(this);
    row_->setObjectName(QStringLiteral("updateBannerRow"));
    row_->setAttribute(Qt::WA_StyledBackground);
    // The id selector, which must match the object name above, keeps the background and border on
    // the row itself; a bare declaration would cascade to the labels and buttons inside it.
    row_->setStyleSheet(QStringLiteral("#updateBannerRow { background: %1; border-bottom: 1px "
                                       "solid %2; }")
                            .arg(theme::ACCENT.css(0.15), theme::EDGE.css()));
    column->addWidget(row_);

    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(theme::SPACE_3, 6, theme::SPACE_3, 6);
    layout->setSpacing(theme::SPACE_3);
    const QFont small = theme::uiFont(theme::TEXT_SMALL);
    // The left side is one line: the offer, then the error, cut at the buttons.
    auto* left = new QWidget(row_);
    auto* line = new QHBoxLayout(left);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(theme::SPACE_1);
    message_ = new ElidedLabel({}, left);
    message_->setObjectName(QStringLiteral("updateMessage"));
    message_->setFont(small);
    // Maximum lets the offer shrink below its natural width but not grow past it, so spare room
    // goes to the error, which has the stretch.
    message_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    line->addWidget(message_);
    // Painted as text, never markup: the host's message may quote a server.
    error_ = new ElidedLabel({}, left);
    error_->setObjectName(QStringLiteral("updateError"));
    error_->setFont(small);
    error_->setColour(theme::RED.toQColor());
    line->addWidget(error_, 1);
    line->addStretch();  // keeps the offer at the left while there is no error
    layout->addWidget(left, 1);

    install_ = new Button({}, ButtonVariant::Ghost, row_);
    install_->setObjectName(QStringLiteral("updateInstall"));
    install_->setFont(small);
    // The string overload fills %1 to %4 in one pass, and the number then takes the lowest marker
    // left, %5. The font size must therefore keep the highest marker.
    install_->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; color: %4; padding: 2px 8px; "
                       "font-size: %5px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(theme::ACCENT.css(0.6), theme::ACCENT.css(0.3), theme::INK_DIM.css(),
                 theme::INK.css())
            .arg(theme::TEXT_SMALL));
    layout->addWidget(install_);
    later_ = new Button(QStringLiteral("Later"), ButtonVariant::Ghost, row_);
    later_->setObjectName(QStringLiteral("updateLater"));
    later_->setFont(small);
    later_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; padding: 2px 8px; font-size: %2px; }")
            .arg(theme::GREY_400.css())
            .arg(theme::TEXT_SMALL));
    layout->addWidget(later_);

    connect(install_, &QPushButton::clicked, this, &UpdateBanner::startInstall);
    connect(later_, &QPushButton::clicked, this, [this] { setState(State::Dismissed); });
    // state_ already holds Hidden, but this call is still needed: it hides the row and gives the
    // install button, created without text, its first label.
    setState(State::Hidden);
}

QString UpdateBanner::message() const {
    return message_->text();
}

QString UpdateBanner::error() const {
    return error_->text();
}

// Show events come again whenever the widget is shown again, so checked_ is set before the task
// starts and keeps it to one check per banner.
void UpdateBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (checked_) return;
    checked_ = true;
    fireAndForget(check(QPointer<UpdateBanner>(this)));
}

// The QPointer is taken by value, so it lives in the coroutine frame across the await. An answer
// is used only while the state is still Hidden.
QCoro::Task<void> UpdateBanner::check(QPointer<UpdateBanner> banner) {
    QCoro::Task<std::optional<UpdateInfo>> checking = checkForUpdate();
    const std::optional<UpdateInfo> info = co_await std::move(checking);
    // A banner that went meanwhile hears nothing.
    if (banner && info && banner->state_ == State::Hidden) banner->offer(*info);
}

void UpdateBanner::offer(const UpdateInfo& info) {
    message_->setText(QStringLiteral("Version ") + QString::fromStdString(info.version) +
                      QStringLiteral(" is available"));
    setState(State::Offered);
}

// Install attempts start from Offered or Failed alone, so a click arriving in Installing cannot
// begin a second one.
void UpdateBanner::startInstall() {
    if (state_ != State::Offered && state_ != State::Failed) return;
    setState(State::Installing);
    fireAndForget(install(QPointer<UpdateBanner>(this)));
}

// The handlers only copy the failure text, as the exception is gone once its handler ends. The
// banner is touched afterwards, behind the QPointer test.
QCoro::Task<void> UpdateBanner::install(QPointer<UpdateBanner> banner) {
    std::string failure;
    try {
        QCoro::Task<void> installing = installUpdate();
        co_await std::move(installing);
        // Installed: the window is closing and the new build starts after it, so the banner
        // stays "Installing…" and nothing here waits on.
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the update could not be installed";
    }
    if (banner) banner->installFailed(QString::fromStdString(failure));
}

void UpdateBanner::installFailed(const QString& error) {
    error_->setText(QStringLiteral("— ") + error);
    setState(State::Failed);
}

// Every later change of state_ passes through here, so the widgets cannot disagree with it. Hidden
// and Dismissed look the same, but check makes an offer only from Hidden.
void UpdateBanner::setState(State state) {
    state_ = state;
    const bool offered =
        state == State::Offered || state == State::Installing || state == State::Failed;
    // A retry goes from Failed to Installing, which clears the old error here before the new
    // attempt reports.
    if (state != State::Failed) error_->setText({});
    error_->setVisible(state == State::Failed);
    const QString label = state == State::Installing ? QStringLiteral("Installing…")
                                                     : QStringLiteral("Restart & update");
    // A single "&" would mark a shortcut letter rather than show.
    install_->setText(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The accessible name takes the label before the ampersand is doubled, so a screen reader gets
    // the plain words.
    install_->setAccessibleName(label);
    install_->setEnabled(state != State::Installing);
    row_->setVisible(offered);
}

}  // namespace reelmint
