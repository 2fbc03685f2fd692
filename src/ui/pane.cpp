/*
 * Builds a pane as a fixed-height header over a scrolling body, and leaves the content to the
 * caller. The constructor makes every part once. Afterwards addHeaderAction() fills a slot in the
 * header, and addWidget() stacks content above a stretch that has to stay last in the body's
 * layout. Qt parent links own all the widgets, so nothing is deleted by hand.
 */
#include "ui/pane.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/elided_label.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

// The header strip: the title row over a one-pixel `edge` line.
class PaneHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Moving the top down by height() - 1 leaves just the last pixel row: row 31 for a height
        // of 32.
        p.fillRect(rect().adjusted(0, height() - 1, 0, 0), theme::EDGE.toQColor());
    }
};

}  // namespace

Pane::Pane(const QString& title, std::function<void()> onHide, QWidget* parent)
    : QWidget(parent), title_(title) {
    setObjectName(QStringLiteral("pane"));
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new PaneHeader(this);
    header_->setFixedHeight(theme::PANE_HEADER_PX);
    auto* row = new QHBoxLayout(header_);
    // The bottom margin of 1 keeps the row's widgets off the line painted there.
    row->setContentsMargins(theme::SPACE_3, 0, theme::SPACE_2, 1);
    row->setSpacing(theme::SPACE_1);

    auto* label = new ElidedLabel(title, header_);
    label->setObjectName(QStringLiteral("paneTitle"));
    QFont font = theme::uiFont(theme::TEXT_CAPTION, QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.05 * theme::TEXT_CAPTION);
    label->setFont(font);
    label->setColour(theme::INK_DIM.toQColor());
    row->addWidget(label, 1);

    actions_ = new QHBoxLayout();
    actions_->setSpacing(theme::SPACE_1);
    // Added before the hide button, so actions that arrive later still sit to the left of the "×".
    row->addLayout(actions_);

    // Without a handler hideButton_ stays null, and hideButton() returns that null.
    if (onHide) {
        hideButton_ = new QToolButton(header_);
        hideButton_->setText(QStringLiteral("×"));
        hideButton_->setAccessibleName(QStringLiteral("hide ") + title);
        hideButton_->setToolTip(QStringLiteral("Hide ") + title);
        hideButton_->setAutoRaise(true);
        hideButton_->setFocusPolicy(Qt::TabFocus);
        connect(hideButton_, &QToolButton::clicked, this,
                [onHide = std::move(onHide)] { onHide(); });
        row->addWidget(hideButton_);
    }
    column->addWidget(header_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    body_ = new QWidget(scroll_);
    body_->setObjectName(QStringLiteral("paneBody"));
    body_->setAutoFillBackground(false);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    bodyLayout_->addStretch(1);
    // The body already has its layout here; QScrollArea needs it in place before it takes the
    // widget.
    scroll_->setWidget(body_);
    column->addWidget(scroll_, 1);
}

void Pane::addHeaderAction(QWidget* action) {
    actions_->addWidget(action);
}

// With only the stretch present the count is 1 and the widget goes in at 0; the next goes in at 1,
// again just before the stretch. An item appended directly through bodyLayout() would end up below
// the stretch and break this.
void Pane::addWidget(QWidget* widget, int stretch) {
    // Content stacks from the top; the trailing stretch keeps it there.
    bodyLayout_->insertWidget(bodyLayout_->count() - 1, widget, stretch);
}

void Pane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::PANEL.toQColor());
}

}  // namespace reelmint
