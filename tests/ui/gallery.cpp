/*
 * Builds one window that shows the UI primitives side by side in fixed sample states, and can put
 * it into the middle of a drag. The Gallery constructor lays out three panes and keeps pointers to
 * one Tile and the Lane. showDragGhost() later uses those two as the start and end of a simulated
 * mouse drag, so it depends on the constructor's layout and on the window having been created.
 */
#include "gallery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/button.h"
#include "ui/drag.h"
#include "ui/empty.h"
#include "ui/halo.h"
#include "ui/overlay.h"
#include "ui/pane.h"
#include "ui/pane_section.h"
#include "ui/pulse.h"
#include "ui/shimmer_label.h"
#include "ui/spinner.h"
#include "ui/theme.h"

namespace reelmint::test {
namespace {

class Tile : public QWidget {
public:
    explicit Tile(const QString& name) : name_(name) {
        setMinimumHeight(28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::RAISED.toQColor());
        p.drawRoundedRect(rect(), theme::RADIUS_SMALL, theme::RADIUS_SMALL);
        p.setPen(theme::INK.toQColor());
        p.setFont(theme::uiFont(theme::TEXT_SMALL));
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter, name_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // The drag starts from the press event itself, carrying a path and a label made from the
        // same name, for example "library/logo.png" and "logo.png". The last argument is a
        // callable with an empty body, so it changes nothing in the gallery.
        beginDrag(this, *e, {"library/" + name_.toStdString(), name_.toStdString()},
                  [](QWidget*, QPoint) {});
    }

private:
    QString name_;
};

// A painted timeline strip with two fixed blocks and no child widgets. It holds no clip data: the
// blocks keep their x positions and widths whatever the lane's width, and only their height
// follows it, leaving 8 px above and below.
class Lane : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme::GREY_950.toQColor());
        p.setPen(theme::EDGE.toQColor());
        // A one pixel outline from drawRect lands one pixel beyond the rectangle's right and
        // bottom, so without the -1 those two edges would be cut off.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.fillRect(QRect(12, 8, 140, height() - 16), theme::SKY.toQColor(0.35));
        // Covers x 160 to 249; showDragGhost() ends its drag at x 220, over this block.
        p.fillRect(QRect(160, 8, 90, height() - 16), theme::ACCENT.toQColor(0.35));
    }
};

// Returns a label without a parent; the layout it is added to gives it one, and with that an
// owner.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(theme::uiFont(theme::TEXT_SMALL));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, theme::INK_DIM.toQColor());
    label->setPalette(p);
    return label;
}

}  // namespace

// Creates every widget once and leaves ownership to Qt parents and layouts. The side panes have
// fixed widths of 280 and 300, and the middle one has the only stretch factor. At the initial 1180
// px, after 16 px of margins and 16 px of spacing, that leaves 568 px for the middle.
Gallery::Gallery() {
    setObjectName(QStringLiteral("gallery"));
    setWindowTitle(QStringLiteral("Reelmint"));
    resize(1180, 760);
    setAutoFillBackground(true);
    QPalette bg = palette();
    bg.setColor(QPalette::Window, theme::BG.toQColor());
    setPalette(bg);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    // Left: a library pane with sections, tiles and an empty state.
    auto* library = new Pane(QStringLiteral("Library"), [] {});
    auto* add = new QToolButton();
    add->setText(QStringLiteral("+"));
    add->setToolTip(QStringLiteral("Import media"));
    library->addHeaderAction(add);
    auto* media = new PaneSection(QStringLiteral("Media"), std::string("gallery.media"));
    auto* search = new QLineEdit();
    search->setPlaceholderText(QStringLiteral("Search media"));
    media->addWidget(search);
    auto* first = new Tile(QStringLiteral("interview_take2.mp4"));
    // Kept for showDragGhost(), which presses the centre of this tile, so it has to stay in a
    // place where it can be seen.
    libraryItem = first;
    media->addWidget(first);
    media->addWidget(new Tile(QStringLiteral("b-roll city night.mov")));
    media->addWidget(new Tile(QStringLiteral("theme_music.wav")));
    library->addWidget(media);
    // The three sections cover different constructor calls: a title with a string, the same with
    // false added, and further down a title alone.
    auto* stills = new PaneSection(QStringLiteral("Stills"), std::string("gallery.stills"), false);
    stills->addWidget(new Tile(QStringLiteral("logo.png")));
    library->addWidget(stills);
    auto* subtitles = new PaneSection(QStringLiteral("Subtitles"));
    subtitles->addWidget(new Empty(QStringLiteral("No subtitle files yet")));
    library->addWidget(subtitles);
    library->setFixedWidth(280);
    row->addWidget(library);

    // Middle: buttons, inputs, effects and a timeline lane.
    auto* middle = new Pane(QStringLiteral("Primitives"));
    auto* body = new QWidget();
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    // Running grid row. The last cell of a row uses r++ to move on, so a widget inserted after
    // that cell lands one row lower.
    int r = 0;
    grid->addWidget(caption(QStringLiteral("Buttons")), r++, 0, 1, 4);
    grid->addWidget(new Button(QStringLiteral("Default")), r, 0);
    grid->addWidget(new Button(QStringLiteral("Export"), ButtonVariant::Primary), r, 1);
    grid->addWidget(new Button(QStringLiteral("Cancel"), ButtonVariant::Ghost), r, 2);
    grid->addWidget(new Button(QStringLiteral("Delete"), ButtonVariant::Danger), r++, 3);
    for (int c = 0; c < 4; ++c) {
        // Casts 0 to 3 straight to ButtonVariant, so this row depends on the enum's numeric
        // values, and the column equals the value. r stays put during the loop and is advanced
        // after it.
        auto* off = new Button(QStringLiteral("Disabled"), static_cast<ButtonVariant>(c));
        off->setEnabled(false);
        grid->addWidget(off, r, c);
    }
    ++r;
    grid->addWidget(caption(QStringLiteral("Fields")), r++, 0, 1, 4);
    auto* name = new QLineEdit(QStringLiteral("Summer trip cut"));
    grid->addWidget(name, r, 0, 1, 2);
    auto* format = new QComboBox();
    format->addItems({QStringLiteral("1080p · 30 fps"), QStringLiteral("720p · 30 fps")});
    grid->addWidget(format, r, 2);
    auto* fps = new QSpinBox();
    fps->setRange(1, 120);
    fps->setValue(30);
    fps->setSuffix(QStringLiteral(" fps"));
    grid->addWidget(fps, r, 3);
    ++r;
    auto* burn = new QCheckBox(QStringLiteral("Burn in captions"));
    burn->setChecked(true);
    grid->addWidget(burn, r, 0, 1, 2);
    grid->addWidget(new QCheckBox(QStringLiteral("Add watermark")), r++, 2, 1, 2);
    auto* progress = new QProgressBar();
    // The default range of 0 to 100 is kept, so 62 means 62 percent, the same figure as in the
    // exporting label below.
    progress->setValue(62);
    grid->addWidget(progress, r++, 0, 1, 4);

    grid->addWidget(caption(QStringLiteral("Busy and effects")), r++, 0, 1, 4);
    auto* busy = new QWidget();
    auto* busyRow = new QHBoxLayout(busy);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->addWidget(new Spinner());
    busyRow->addWidget(new ShimmerLabel(QStringLiteral("working…")));
    auto* dot = new QLabel(QStringLiteral("●  Exporting 62 %"));
    QPalette dotPalette = dot->palette();
    dotPalette.setColor(QPalette::WindowText, theme::BRAND.toQColor());
    dot->setPalette(dotPalette);
    new PulseEffect(dot);
    busyRow->addSpacing(24);
    busyRow->addWidget(dot);
    busyRow->addStretch(1);
    grid->addWidget(busy, r++, 0, 1, 4);

    auto* composerHost = new QWidget();
    composerHost->setMinimumHeight(110);
    auto* composer = new QPlainTextEdit(composerHost);
    composer->setPlaceholderText(QStringLiteral("Message the editor…"));
    // Placed by hand because composerHost has no layout. Within the 110 px minimum height this
    // leaves 24 px above the field and 30 below, and the field does not grow with its host.
    composer->setGeometry(32, 24, 480, 56);
    auto* halo = new Halo(composer, theme::RADIUS_MEDIUM);
    halo->setOn(true);
    grid->addWidget(composerHost, r++, 0, 1, 4);

    grid->addWidget(caption(QStringLiteral("List")), r++, 0, 1, 4);
    auto* list = new QListWidget();
    // Twelve rows in a list 84 px high would leave 7 px each, so the list has to scroll. Rows
    // count from zero, which makes the current one "Take 2.mp4".
    for (int i = 1; i <= 12; ++i) list->addItem(QStringLiteral("Take %1.mp4").arg(i));
    list->setCurrentRow(1);
    list->setFixedHeight(84);
    grid->addWidget(list, r++, 0, 1, 4);

    grid->addWidget(caption(QStringLiteral("Timeline lane (drop zone)")), r++, 0, 1, 4);
    lane = new Lane();
    lane->setMinimumHeight(56);
    grid->addWidget(lane, r++, 0, 1, 4);
    // r now points past the last used row. Giving that empty row the stretch lets it absorb spare
    // height and keeps the content packed at the top.
    grid->setRowStretch(r, 1);
    middle->addWidget(body);
    row->addWidget(middle, 1);

    // Right: an inspector pane with a dialog open over it.
    auto* inspector = new Pane(QStringLiteral("Inspector"), [] {});
    auto* transform =
        new PaneSection(QStringLiteral("Transform"), std::string("inspector.Transform"));
    transform->addWidget(new QLineEdit(QStringLiteral("Scale 1.00")));
    transform->addWidget(new QLineEdit(QStringLiteral("Rotation 0°")));
    inspector->addWidget(transform);
    auto* colour =
        new PaneSection(QStringLiteral("Colour"), std::string("inspector.Colour"), false);
    inspector->addWidget(colour);
    inspector->setFixedWidth(300);
    row->addWidget(inspector);

    // Given the inspector as its host and not added to any layout here, so it takes no space from
    // the three columns.
    auto* dialog = new Overlay(inspector, QStringLiteral("Rename project"), [] {});
    auto* field = new QLineEdit(QStringLiteral("Summer trip cut"));
    dialog->addWidget(field);
    auto* hint = new QLabel(QStringLiteral("Names show in the project picker."));
    hint->setWordWrap(true);
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, theme::INK_DIM.toQColor());
    hint->setPalette(hintPalette);
    hint->setFont(theme::uiFont(theme::TEXT_SMALL));
    dialog->addWidget(hint);
    // The leading stretch pushes both buttons to the right. A nested layout is not a widget, so it
    // goes in through contentLayout() instead of addWidget().
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(new Button(QStringLiteral("Cancel"), ButtonVariant::Ghost));
    buttons->addWidget(new Button(QStringLiteral("Rename"), ButtonVariant::Primary));
    dialog->contentLayout()->addLayout(buttons);
}

// Leaves the window with a drag in progress: it presses on the tile, moves a short step, then
// jumps to the lane, and sends no release, so the left button stays down afterwards. Call it after
// the window is shown, since windowHandle() is null until the native window exists. The points are
// mapped to Gallery coordinates, which match the window's only while Gallery is the top-level
// widget.
void Gallery::showDragGhost() {
    QWindow* w = windowHandle();
    const QPoint from = libraryItem->mapTo(this, libraryItem->rect().center());
    const QPoint to = lane->mapTo(this, QPoint(220, lane->height() / 2));
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QTest::mouseMove(w, from + QPoint(10, 10));
    QTest::mouseMove(w, to);
}

}  // namespace reelmint::test
