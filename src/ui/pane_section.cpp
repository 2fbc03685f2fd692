/*
 * Draws a section whose body folds away under a clickable header, and keeps the open state in
 * local storage when the section has an id. The constructor settles the state first, from the
 * stored value or the default, and then builds the widgets to match. Later changes go through
 * setOpen(), which updates the header, the body and the storage before it tells listeners. All
 * sections with an id share one stored object, so each write reads it again and replaces a single
 * entry.
 */
#include "ui/pane_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "lib/json.h"
#include "lib/local_storage.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

// The stored id-to-open map; anything unreadable counts as empty.
Json readSections(LocalStorage& storage) {
    const auto text = storage.getItem(SECTIONS_STORAGE_KEY);
    if (!text) return Json::object();
    auto parsed = parseJson(*text);
    // Valid JSON of another kind, such as an array or a number, is dropped as well, so callers can
    // index the result by id.
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

// The header: a "▶" that turns a quarter right while open, then the title.
class SectionHeaderButton : public QAbstractButton {
public:
    explicit SectionHeaderButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        QFont f = theme::uiFont(theme::TEXT_MICRO, QFont::DemiBold);
        f.setCapitalization(QFont::AllUppercase);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.05 * theme::TEXT_MICRO);
        setFont(f);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        return {ARROW_BOX + fontMetrics().horizontalAdvance(text()), 28};
    }
    // The layout may squeeze the header down to the arrow; paintEvent() then elides the title to
    // the width that is left.
    QSize minimumSizeHint() const override { return {ARROW_BOX, 28}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = (underMouse() ? theme::GREY_300 : theme::GREY_400).toQColor();

        // The arrow, drawn rather than typeset so it turns about its own centre.
        p.save();
        // The origin moves to the arrow's centre, 16 / 2 - 2 = 6 px from the left, so the rotation
        // below turns it in place.
        p.translate(ARROW_BOX / 2.0 - 2, height() / 2.0);
        // Positive angles turn clockwise on screen: the tip at (3.5, 0) moves to (0, 3.5) and
        // points down.
        if (isChecked()) p.rotate(90);
        QPolygonF arrow({QPointF(-2.5, -3.5), QPointF(3.5, 0), QPointF(-2.5, 3.5)});
        p.setPen(Qt::NoPen);
        p.setBrush(theme::GREY_500.toQColor());
        p.drawPolygon(arrow);
        p.restore();

        p.setPen(colour);
        const QRect textRect = rect().adjusted(ARROW_BOX, 0, 0, 0);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }
    void enterEvent(QEnterEvent* event) override {
        // The title's colour depends on underMouse(), so entering and leaving both need a repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    static constexpr int ARROW_BOX = 16;
};

}  // namespace

PaneSection::PaneSection(const QString& title, std::optional<std::string> id, bool defaultOpen,
                         QWidget* parent, LocalStorage* storage)
    : QWidget(parent),
      title_(title),
      id_(std::move(id)),
      storage_(storage ? storage : &LocalStorage::shared()),
      open_(defaultOpen) {
    setAccessibleName(title);
    if (id_) {
        const Json sections = readSections(*storage_);
        const auto it = sections.find(*id_);
        // A missing or non-boolean entry leaves defaultOpen in force. The restored value goes
        // straight into open_, so nothing is written back and openChanged is not emitted.
        if (it != sections.end() && it->is_boolean()) open_ = it->get<bool>();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 1);  // room for the bottom line
    column->setSpacing(0);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(theme::SPACE_2, 0, theme::SPACE_2, 0);
    row->setSpacing(theme::SPACE_1);
    headerButton_ = new SectionHeaderButton(title, this);
    headerButton_->setChecked(open_);
    // A checkable button has already flipped its own check mark when clicked arrives. toggle()
    // flips open_ to the same value, so the setChecked() in setOpen() changes nothing then; it
    // matters when the code calls setOpen() itself. setChecked() does not emit clicked, so there
    // is no loop.
    connect(headerButton_, &QAbstractButton::clicked, this, [this] { toggle(); });
    row->addWidget(headerButton_, 1);
    actions_ = new QHBoxLayout();
    actions_->setSpacing(theme::SPACE_1);
    row->addLayout(actions_);
    column->addLayout(row);

    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(theme::SPACE_3, 0, theme::SPACE_3, theme::SPACE_2);
    bodyLayout_->setSpacing(theme::SPACE_2);
    body_->setVisible(open_);
    column->addWidget(body_);
}

// Setting the current state again neither writes to storage nor signals. On a real change
// openChanged comes last, so its listeners see the header, the body and the storage handled.
void PaneSection::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    headerButton_->setChecked(open);
    body_->setVisible(open);
    remember(open);
    Q_EMIT openChanged(open);
}

void PaneSection::remember(bool open) {
    if (!id_) return;
    // Re-read first: other sections write to the same object.
    Json sections = readSections(*storage_);
    // Entries of other sections are carried over. If the stored text was unreadable, the new
    // object holds this section alone.
    sections[*id_] = open;
    storage_->setItem(SECTIONS_STORAGE_KEY, toJsonText(sections, 0));  // failures are ignored
}

void PaneSection::addHeaderAction(QWidget* action) {
    actions_->addWidget(action);
}

void PaneSection::addWidget(QWidget* widget) {
    bodyLayout_->addWidget(widget);
}

void PaneSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect().adjusted(0, height() - 1, 0, 0), theme::EDGE.toQColor());
}

}  // namespace reelmint
