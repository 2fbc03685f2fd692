/*
 * Shows the message held by a ProjectNoticeStore as a floating box over its host. The store is the
 * only source of state: its changed signal runs sync(), which either hides the bar or sets the
 * text, places the bar and raises it. The bar sits in no layout of the host, so an event filter on
 * the host runs place() again when the host is resized.
 */
#include "ui/project_notice_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "store/project_notice.h"
#include "ui/button.h"
#include "ui/theme.h"

namespace reelmint {

ProjectNoticeBar::ProjectNoticeBar(QWidget* host, ProjectNoticeStore& notice)
    : QFrame(host), notice_(notice) {
    Q_ASSERT(host);
    setObjectName(QStringLiteral("projectNotice"));
    setStyleSheet(
        QStringLiteral("#projectNotice { background: %1; border: 1px solid %2; border-radius: "
                       "%3px; }")
            .arg(theme::AMBER.css(0.12), theme::AMBER.css(0.5))
            .arg(theme::RADIUS_MEDIUM));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(theme::SPACE_3, theme::SPACE_2, theme::SPACE_2, theme::SPACE_2);
    row->setSpacing(theme::SPACE_3);
    text_ = new QLabel(this);
    // Notices quote file names and error messages: shown as they are, never as markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(theme::uiFont(theme::TEXT_SMALL));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::AMBER_LIGHT.css()));
    row->addWidget(text_, 1);
    dismiss_ = new Button(QStringLiteral("Dismiss"), ButtonVariant::Ghost, this);
    dismiss_->setObjectName(QStringLiteral("projectNoticeDismiss"));
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);

    // The button only clears the store; hiding the bar is left to sync().
    connect(dismiss_, &QPushButton::clicked, this, [this] { notice_.clear(); });
    connect(&notice_, &ProjectNoticeStore::changed, this, &ProjectNoticeBar::sync);
    host->installEventFilter(this);
    sync();
}

QString ProjectNoticeBar::text() const {
    return text_->text();
}

void ProjectNoticeBar::sync() {
    const std::optional<std::string>& message = notice_.message();
    if (!message) {
        hide();
        return;
    }
    // The text goes in before place(), which measures the box by its contents.
    text_->setText(QString::fromStdString(*message));
    place();
    show();
    raise();
}

void ProjectNoticeBar::place() {
    const QWidget* host = parentWidget();
    // The natural width, capped to leave SPACE_4 free on each side; the inner max keeps a very
    // narrow host from giving a negative width.
    const int width = std::min(sizeHint().width(), std::max(0, host->width() - 2 * theme::SPACE_4));
    // Wrapped text grows taller as the box narrows, so the height follows from the chosen width. A
    // result that is not positive means no such dependence, and the size hint serves instead.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // In a 1000x700 host a 400x40 box lands at x = 300 and y = 700 - 64 - 40 = 596.
    setGeometry((host->width() - width) / 2, host->height() - PROJECT_NOTICE_BOTTOM_GAP - height,
                width, height);
}

bool ProjectNoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QFrame::eventFilter(watched, event);
}

}  // namespace reelmint
