/*
 * Shows a number that can be dragged sideways or typed over, and reports the result to a handler.
 * Mouse events fill the drag state (pressed_, moved_, pressX_, pressValue_, shown_), while
 * startEditing and finishEditing swap an embedded QLineEdit in and out. Both ways end in commit,
 * which calls the handler but leaves value_ alone: the new number appears once the owner passes it
 * back through setValue.
 */
#include "ui/inspector/scrub_input.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "lib/numbers.h"
#include "ui/inspector/inspector_math.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// A drag counts once the pointer left the press by more than this.
constexpr double DRAG_THRESHOLD_PX = 2;

}  // namespace

ScrubInput::ScrubInput(const QString& label, QWidget* parent) : QWidget(parent) {
    setAccessibleName(label);
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(theme::uiFont(theme::TEXT_SMALL));
    editor_ = new QLineEdit(this);
    editor_->setAccessibleName(label);
    editor_->setFont(font());
    editor_->hide();
    editor_->installEventFilter(this);
    refresh();
}

void ScrubInput::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    refresh();
}

// New bounds leave the present value and its display as they are. They take effect at the next
// scrub or commit.
void ScrubInput::setRange(std::optional<double> min, std::optional<double> max) {
    min_ = min;
    max_ = max;
}

void ScrubInput::setPrecision(int precision) {
    if (precision == precision_) return;
    precision_ = precision;
    refresh();
}

void ScrubInput::setSuffix(const QString& suffix) {
    if (suffix == suffix_) return;
    suffix_ = suffix;
    refresh();
}

QString ScrubInput::text() const {
    // Both flags are needed: a press that has not yet passed the threshold still shows value_, so
    // a value set meanwhile stays visible.
    const double v = pressed_ && moved_ ? shown_ : value_;
    return QString::fromStdString(toFixed(v, precision_)) + suffix_;
}

void ScrubInput::startEditing() {
    if (editing_) return;
    editing_ = true;
    editor_->setText(QString::fromStdString(toFixed(value_, precision_)));
    editor_->setGeometry(rect());
    editor_->show();
    editor_->selectAll();
    editor_->setFocus(Qt::OtherFocusReason);
    update();
}

QSize ScrubInput::sizeHint() const {
    return {72, 24};
}

QSize ScrubInput::minimumSizeHint() const {
    return {40, 24};
}

void ScrubInput::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(hasFocus() ? theme::ACCENT.toQColor() : theme::EDGE.toQColor());
    p.setBrush(theme::BG.toQColor());
    p.drawRoundedRect(box, theme::RADIUS_SMALL, theme::RADIUS_SMALL);
    // While typing, the child editor covers the field, so drawing the number too would put it
    // behind the editor.
    if (editing_) return;
    p.setPen(theme::INK.toQColor());
    p.drawText(rect().adjusted(theme::SPACE_2, 0, -theme::SPACE_2, 0),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

void ScrubInput::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || editing_) return QWidget::mousePressEvent(event);
    pressed_ = true;
    moved_ = false;
    pressX_ = event->position().x();
    // The drag counts from this copy, so a setValue call in mid-drag cannot shift the number under
    // the pointer.
    pressValue_ = value_;
    shown_ = value_;
    event->accept();
}

void ScrubInput::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseMoveEvent(event);
    const double dx = event->position().x() - pressX_;
    // The flag stays set for the rest of the press. With a threshold of 2, an offset of 2 is still
    // a click and 3 starts a drag; coming back to 0 afterwards remains a drag.
    if (std::abs(dx) > DRAG_THRESHOLD_PX) moved_ = true;
    if (!moved_) return;
    // dx is the whole distance from the press, not the step since the last event, so rounding in
    // one move does not add up over the drag.
    shown_ = inspector::scrubValue(pressValue_, dx, step_, min_, max_);
    refresh();
}

void ScrubInput::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Cleared before commit and refresh so that text() reads value_ again. If the handler did not
    // change the value, the field falls back to the old number.
    pressed_ = false;
    if (moved_) {
        moved_ = false;
        commit(shown_);
        refresh();
    } else {
        startEditing();
    }
}

void ScrubInput::keyPressEvent(QKeyEvent* event) {
    if (!editing_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                      event->key() == Qt::Key_Space)) {
        startEditing();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScrubInput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    editor_->setGeometry(rect());
}

bool ScrubInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && editing_) {
        // Handled here, so the key never reaches this field, which would open it again.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
                finishEditing(key != Qt::Key_Escape);
                return true;
            }
        }
        // The event is not swallowed: it goes on to the base class, so the editor still handles
        // its own loss of focus.
        if (event->type() == QEvent::FocusOut) finishEditing(true);
    }
    return QWidget::eventFilter(watched, event);
}

void ScrubInput::commit(double v) {
    if (onChange_) onChange_(inspector::committedValue(v, value_, min_, max_));
}

void ScrubInput::finishEditing(bool keep) {
    if (!editing_) return;
    // Must come before hide(), which takes the focus from the editor. The FocusOut this causes
    // comes back through eventFilter, where the cleared flag prevents a second commit.
    editing_ = false;
    const std::optional<double> typed = parseFloatPrefix(editor_->text().toStdString());
    // Read before hiding. Focus returns to this field after Enter or Escape, but is not pulled
    // back when the user has moved to another widget.
    const bool hadFocus = editor_->hasFocus();
    editor_->hide();
    if (hadFocus) setFocus(Qt::OtherFocusReason);
    update();
    // Text that yields no number goes to committedValue as NaN.
    if (keep) commit(typed.value_or(std::nan("")));
}

void ScrubInput::refresh() {
    // Screen readers read the shown value as the field's description.
    setAccessibleDescription(text());
    update();
}

}  // namespace reelmint
