/*
 * Turns the colour and size tokens into the forms Qt takes: a style sheet filled in from a
 * template, a palette for what the sheet leaves alone, and a Fusion-based style that paints check
 * marks and arrows by hand. applyTheme installs the three together with the UI font. Colour's two
 * converters sit under all of it: css feeds the sheet, and toQColor feeds the palette and the
 * painters. Nothing is cached, so the sheet and palette are built afresh on each call, from
 * constants alone.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace reelmint::theme {
namespace {

// Stock widgets. Names between @ are replaced by tokens, so the sheet holds no literal
// colour or size of its own.
constexpr const char* STYLE_SHEET_TEMPLATE = R"(
QMainWindow, QDialog { background: @BG@; }
QToolTip {
    background: @PANEL@; color: @INK@; border: 1px solid @EDGE@;
    border-radius: @RADIUS_SMALL@px; padding: 4px 6px; font-size: @TEXT_SMALL@px;
}
QLabel { background: transparent; }

QPushButton {
    padding: 6px 12px; border: none; border-radius: @RADIUS_MEDIUM@px;
    font-size: @TEXT_BODY@px; font-weight: 500;
    background: @GREY_800@; color: @GREY_100@;
}
QPushButton:hover { background: @GREY_700@; }
QPushButton[variant="primary"] { background: @ACCENT@; color: @WHITE@; }
QPushButton[variant="primary"]:hover { background: @PRIMARY_HOVER@; }
QPushButton[variant="ghost"] { background: transparent; color: @GREY_300@; }
QPushButton[variant="ghost"]:hover { background: @GREY_800@; }
QPushButton[variant="danger"] { background: @RED_80@; color: @WHITE@; }
QPushButton[variant="danger"]:hover { background: @RED@; }
QPushButton:disabled { background: @GREY_800_40@; color: @GREY_100_40@; }
QPushButton[variant="primary"]:disabled { background: @ACCENT_40@; color: @WHITE_40@; }
QPushButton[variant="ghost"]:disabled { background: transparent; color: @GREY_300_40@; }
QPushButton[variant="danger"]:disabled { background: @RED_32@; color: @WHITE_40@; }

QToolButton {
    background: transparent; border: none; border-radius: @RADIUS_SMALL@px;
    color: @GREY_400@; padding: 2px 4px;
}
QToolButton:hover { background: @GREY_800@; color: @GREY_100@; }
QToolButton:checked { background: @ACCENT_20@; color: @ACCENT@; }
QToolButton:disabled { color: @GREY_600@; }

QAbstractScrollArea { background: transparent; border: none; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
    background: @GREY_950@; color: @INK@; border: 1px solid @EDGE@;
    border-radius: @RADIUS_MEDIUM@px; padding: 4px 8px; font-size: @TEXT_SMALL@px;
    selection-background-color: @ACCENT_80@; selection-color: @WHITE@;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus,
QDoubleSpinBox:focus, QComboBox:focus, QComboBox:on { border-color: @ACCENT@; }
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled,
QDoubleSpinBox:disabled, QComboBox:disabled { color: @GREY_600@; }
QComboBox QAbstractItemView {
    background: @GREY_900@; color: @INK@; border: 1px solid @EDGE@; outline: none;
    selection-background-color: @ACCENT_80@; selection-color: @WHITE@;
}
/* Without an image the arrow is a border triangle; its sides take the field's own fill
   because Qt only mitres a corner between two opaque borders. */
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 16px;
    border: none; background: transparent;
}
QComboBox::down-arrow {
    width: 0; height: 0; border-top: 5px solid @GREY_400@;
    border-left: 4px solid @GREY_950@; border-right: 4px solid @GREY_950@;
}
QComboBox::down-arrow:disabled { border-top-color: @GREY_600@; }
QSpinBox::up-button, QSpinBox::down-button,
QDoubleSpinBox::up-button, QDoubleSpinBox::down-button {
    subcontrol-origin: padding; border: none; background: transparent; width: 14px;
}
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow {
    width: 0; height: 0; border-bottom: 4px solid @GREY_400@;
    border-left: 3px solid @GREY_950@; border-right: 3px solid @GREY_950@;
}
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {
    width: 0; height: 0; border-top: 4px solid @GREY_400@;
    border-left: 3px solid @GREY_950@; border-right: 3px solid @GREY_950@;
}

QCheckBox, QRadioButton { color: @INK@; font-size: @TEXT_SMALL@px; spacing: 6px; }
QCheckBox:disabled, QRadioButton:disabled { color: @GREY_600@; }

QMenu {
    background: @GREY_900@; color: @INK@; border: 1px solid @EDGE@;
    border-radius: @RADIUS_MEDIUM@px; padding: 4px; font-size: @TEXT_SMALL@px;
}
QMenu::item { padding: 5px 12px; border-radius: @RADIUS_SMALL@px; }
QMenu::item:selected { background: @ACCENT_80@; color: @WHITE@; }
QMenu::item:disabled { color: @GREY_600@; background: transparent; }
QMenu::separator { height: 1px; background: @EDGE@; margin: 4px 0; }

QAbstractItemView {
    background: transparent; color: @INK@; border: none; outline: none;
    font-size: @TEXT_SMALL@px;
    selection-background-color: @ACCENT_20@; selection-color: @INK@;
}
QAbstractItemView::item { padding: 3px 8px; border-radius: @RADIUS_SMALL@px; }
QAbstractItemView::item:hover { background: @RAISED@; }
QAbstractItemView::item:selected { background: @ACCENT_20@; color: @INK@; }
QHeaderView::section {
    background: @PANEL@; color: @INK_DIM@; border: none; border-bottom: 1px solid @EDGE@;
    padding: 4px 8px; font-size: @TEXT_CAPTION@px;
}

QScrollBar:vertical { background: transparent; width: @SCROLLBAR_PX@px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: @SCROLLBAR_PX@px; margin: 0; }
QScrollBar::handle { background: @EDGE@; border-radius: @RADIUS_SMALL@px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QSplitter::handle { background: @EDGE_40@; }
QProgressBar {
    background: @GREY_800@; border: none; border-radius: 3px; max-height: 6px;
    color: transparent;
}
QProgressBar::chunk { background: @ACCENT@; border-radius: 3px; }
QSlider::groove:horizontal { background: @GREY_800@; height: 4px; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @ACCENT@; border-radius: 2px; }
QSlider::handle:horizontal {
    background: @GREY_100@; width: 12px; margin: -4px 0; border-radius: 6px;
}
)";

// Gives the bare number, because the template writes the unit itself: "@RADIUS_SMALL@px" becomes
// "4px". A unit added here would come out doubled.
QString px(int value) {
    return QString::number(value);
}

// Pairs each placeholder name, without its @ signs, with the text that replaces it. A name used in
// the template needs a row here, or the placeholder stays in the sheet as text Qt cannot read as a
// colour or a size. A trailing number on a colour is mostly its opacity in percent: ACCENT_20 is
// css(0.2), which gives "rgba(201, 138, 62, 51)".
std::vector<std::pair<QString, QString>> tokenTable() {
    return {
        {"BG", BG.css()},
        {"PANEL", PANEL.css()},
        {"RAISED", RAISED.css()},
        {"EDGE", EDGE.css()},
        {"EDGE_40", EDGE.css(0.4)},
        {"INK", INK.css()},
        {"INK_DIM", INK_DIM.css()},
        {"ACCENT", ACCENT.css()},
        {"ACCENT_80", ACCENT.css(0.8)},
        {"ACCENT_40", ACCENT.css(0.4)},
        {"ACCENT_20", ACCENT.css(0.2)},
        {"GREY_950", GREY_950.css()},
        {"GREY_900", GREY_900.css()},
        {"GREY_800", GREY_800.css()},
        {"GREY_800_40", GREY_800.css(0.4)},
        {"GREY_700", GREY_700.css()},
        {"GREY_600", GREY_600.css()},
        {"GREY_400", GREY_400.css()},
        {"GREY_300", GREY_300.css()},
        {"GREY_300_40", GREY_300.css(0.4)},
        {"GREY_100", GREY_100.css()},
        {"GREY_100_40", GREY_100.css(0.4)},
        {"WHITE", WHITE.css()},
        {"WHITE_40", WHITE.css(0.4)},
        {"RED", RED.css()},
        {"RED_80", RED.css(0.8)},
        {"RED_32", RED.css(0.32)},  // the 80 % fill at 40 % opacity
        {"PRIMARY_HOVER", PRIMARY_HOVER.css()},
        {"RADIUS_SMALL", px(RADIUS_SMALL)},
        {"RADIUS_MEDIUM", px(RADIUS_MEDIUM)},
        {"SCROLLBAR_PX", px(SCROLLBAR_PX)},
        {"TEXT_CAPTION", px(TEXT_CAPTION)},
        {"TEXT_SMALL", px(TEXT_SMALL)},
        {"TEXT_BODY", px(TEXT_BODY)},
    };
}

// Sets each role twice, for normal and for disabled widgets. Roles that only fill or shade, such
// as Window and Base, mostly keep the same colour in both, while text roles drop to a grey so that
// a disabled label reads as such.
QPalette darkPalette() {
    QPalette p;
    // Takes the role, its usual colour and its disabled colour.
    const auto set = [&](QPalette::ColorRole role, const Colour& c, const Colour& disabled) {
        // All covers the active, inactive and disabled groups, so it has to come first: in the
        // other order it would overwrite the disabled colour. Active and inactive end up equal, so
        // a selection looks the same when its window loses focus.
        p.setColor(QPalette::All, role, c.toQColor());
        p.setColor(QPalette::Disabled, role, disabled.toQColor());
    };
    set(QPalette::Window, BG, BG);
    set(QPalette::WindowText, INK, GREY_600);
    set(QPalette::Base, GREY_950, GREY_950);
    set(QPalette::AlternateBase, GREY_900, GREY_900);
    set(QPalette::Text, INK, GREY_600);
    set(QPalette::PlaceholderText, GREY_500, GREY_600);
    set(QPalette::Button, GREY_800, GREY_900);
    set(QPalette::ButtonText, GREY_100, GREY_600);
    set(QPalette::BrightText, WHITE, GREY_600);
    set(QPalette::Highlight, ACCENT, GREY_700);
    set(QPalette::HighlightedText, WHITE, GREY_500);
    set(QPalette::ToolTipBase, PANEL, PANEL);
    set(QPalette::ToolTipText, INK, INK);
    set(QPalette::Link, ACCENT, GREY_600);
    set(QPalette::LinkVisited, ACCENT, GREY_600);
    set(QPalette::Light, GREY_700, GREY_700);
    set(QPalette::Midlight, GREY_800, GREY_800);
    set(QPalette::Mid, EDGE, EDGE);
    set(QPalette::Dark, GREY_950, GREY_950);
    set(QPalette::Shadow, BLACK, BLACK);
    return p;
}

// Fusion with the few pieces a style sheet cannot draw on its own (check marks, arrows)
// painted from the tokens.
class ThemeStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion instance and forwards to it whatever is not
    // overridden here.
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Takes over five primitives and passes the rest to Fusion. The handled cases dereference the
    // option, so it must not be null for them.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
            case PE_IndicatorCheckBox:
                drawCheckBox(*option, *painter);
                return;
            case PE_IndicatorArrowDown:
            case PE_IndicatorArrowUp:
            // The four directions share one painter, which picks the shape from the element.
            case PE_IndicatorArrowLeft:
            case PE_IndicatorArrowRight:
                drawArrow(element, *option, *painter);
                return;
            default:
                QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

private:
    // Paints box, border and tick from the option's state flags alone, without asking the widget,
    // so it serves item views as well as check boxes.
    static void drawCheckBox(const QStyleOption& option, QPainter& p) {
        const bool on = option.state & State_On;
        const bool enabled = option.state & State_Enabled;
        const bool hover = option.state & State_MouseOver;
        // The painter belongs to the caller, so the pen, brush, opacity and render hint changed
        // below must be undone before returning.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so that fill, border and tick fade together, in line with
        // the 40 % disabled colours of the sheet.
        if (!enabled) p.setOpacity(0.4);
        // A 1 px pen is centred on its path, so the box is inset by half a pixel to put each edge
        // inside one pixel row. A 16 px rectangle becomes 0.5 to 15.5, and its strokes cover 0 to
        // 1 and 15 to 16; without the inset they would straddle two rows and blur.
        const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // Checked wins over hovered, so hovering changes the border of an unchecked box only.
        p.setPen(QPen((on ? ACCENT : hover ? GREY_500 : GREY_600).toQColor(), 1));
        p.setBrush((on ? ACCENT : GREY_950).toQColor());
        p.drawRoundedRect(box, 3, 3);
        if (on) {
            // The tick's corners are fractions of the box, so it scales with the indicator. In a
            // 15 px box they fall at (3.6, 7.8), (6.45, 10.5) and (11.4, 4.8).
            const double w = box.width(), h = box.height();
            QPen tick(WHITE.toQColor(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(tick);
            // The box's fill brush is still set at this point and is no part of the tick.
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF({box.topLeft() + QPointF(w * 0.24, h * 0.52),
                                      box.topLeft() + QPointF(w * 0.43, h * 0.70),
                                      box.topLeft() + QPointF(w * 0.76, h * 0.32)}));
        }
        p.restore();
    }

    // Builds a three-point chevron around the centre, twice as wide across its opening as it is
    // deep, then strokes it.
    static void drawArrow(PrimitiveElement element, const QStyleOption& option, QPainter& p) {
        const QRectF r = option.rect;
        // Half the chevron's width is a quarter of the shorter side, but at least 3 px so that it
        // stays legible. A 16 px square gives 4, so a down arrow is 8 wide and 4 high; an 8 px
        // square would give 2 and is raised to 3.
        const double s = std::max(3.0, std::min(r.width(), r.height()) / 4.0);
        // Taken from the QRectF, the centre is exact: 8 for a 16 px side at 0, where the integer
        // QRect would answer 7 and shift the arrow.
        const QPointF c = r.center();
        QPolygonF chevron;
        switch (element) {
            case PE_IndicatorArrowUp:
                // Painter y grows downwards, so the middle point with the negative offset is the
                // tip at the top.
                chevron << c + QPointF(-s, s / 2) << c + QPointF(0, -s / 2)
                        << c + QPointF(s, s / 2);
                break;
            case PE_IndicatorArrowLeft:
                chevron << c + QPointF(s / 2, -s) << c + QPointF(-s / 2, 0)
                        << c + QPointF(s / 2, s);
                break;
            case PE_IndicatorArrowRight:
                chevron << c + QPointF(-s / 2, -s) << c + QPointF(s / 2, 0)
                        << c + QPointF(-s / 2, s);
                break;
            // drawPrimitive sends only the four arrow elements here, so this is the down arrow.
            default:
                chevron << c + QPointF(-s, -s / 2) << c + QPointF(0, s / 2)
                        << c + QPointF(s, -s / 2);
        }
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const bool enabled = option.state & State_Enabled;
        // Disabled arrows take a darker grey instead of the opacity used for check boxes, matching
        // the arrow colours in the sheet.
        p.setPen(QPen((enabled ? GREY_400 : GREY_600).toQColor(), 1.5, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        // A polyline stays open, so the chevron has no base line and no fill.
        p.drawPolyline(chevron);
        p.restore();
    }
};

}  // namespace

// Alpha is a fraction from 0 to 1. It is not clamped here as it is in css, so the caller has to
// keep it in range.
QColor Colour::toQColor(double alpha) const {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QString Colour::css(double alpha) const {
    // An opaque colour takes the short form: ACCENT gives "#c98a3e". Below 1, alpha is clamped and
    // rounded to the nearest step, so 0.4 becomes 102 and 0.32, which is 81.6, becomes 82.
    if (alpha >= 1.0) return QColor(r, g, b).name();
    // Style sheets read alpha as 0..255; a fraction would drop the whole declaration.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(r)
        .arg(g)
        .arg(b)
        .arg(static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255.0)));
}

QFont uiFont(int pixelSize, QFont::Weight weight) {
    // The system UI font first, then the families a Linux desktop usually has.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Keeps the system family at the head of the list, since setFamilies replaces the whole list.
    // Qt falls back to the later names when a family is not installed.
    font.setFamilies({font.family(), QStringLiteral("Inter"), QStringLiteral("Cantarell"),
                      QStringLiteral("Noto Sans"), QStringLiteral("Roboto"),
                      QStringLiteral("DejaVu Sans")});
    // Steers Qt towards a sans-serif face if none of the names can be matched.
    font.setStyleHint(QFont::SansSerif);
    // Pixels rather than points, so text keeps its proportion to the pixel lengths in the sheet
    // whatever the screen's DPI. The size must be above zero, as Qt rejects others.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Fills the template by plain text replacement, one pass over the sheet per token.
QString styleSheet() {
    QString sheet = QString::fromUtf8(STYLE_SHEET_TEMPLATE);
    // The @ on both sides keeps a short name from matching inside a longer one: a bare GREY_800
    // would also hit GREY_800_40 and leave "#262626_40" behind. No value contains an @, so the
    // order of the rows does not matter.
    for (const auto& [name, value] : tokenTable())
        sheet.replace(QLatin1Char('@') + name + QLatin1Char('@'), value);
    return sheet;
}

void applyTheme(QApplication& app) {
    // Fusion draws from the palette alone, so whatever the sheet and ThemeStyle leave to it
    // is dark as well.
    app.setStyle(new ThemeStyle());
    // Comes after the style, because a change of application style can reset the palette.
    app.setPalette(darkPalette());
    // The base size for widgets whose sheet rule names no font-size, such as QLabel; where a rule
    // gives one, the sheet wins.
    app.setFont(uiFont(TEXT_BODY));
    // Qt restyles the widgets that already exist at this call, so it costs least before any window
    // is built.
    app.setStyleSheet(styleSheet());
}

// Reads the environment on each call. Spaces and case are ignored, so " TRUE " counts, while
// "yes", "on" and an unset variable all give false.
bool reducedMotion() {
    const QString value = qEnvironmentVariable("TOVEL_REDUCED_MOTION").trimmed().toLower();
    return value == QLatin1String("1") || value == QLatin1String("true");
}

}  // namespace reelmint::theme
