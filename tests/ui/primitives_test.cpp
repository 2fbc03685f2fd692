/*
 * Builds the basic widgets, shows them and checks what a user would meet: sizes, texts, cursors
 * and the pixels they paint. Layout, styling and scroll ranges settle only once a widget is shown
 * and events have run, so the cases show first, process events or wait, and then measure. Painted
 * button colours are compared with a computed blend within a tolerance, because channels are
 * rounded to whole steps. Widgets made with new are handed to a parent on the stack, which deletes
 * them at the end of the case.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/run_until_done.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/empty.h"
#include "ui/pane.h"
#include "ui/spinner.h"
#include "ui/theme.h"
#include "ui_test_env.h"

namespace reelmint {
namespace {

using test::near;

class PrimitivesTest : public test::UiTest {};

TEST_F(PrimitivesTest, PaneHeaderCarriesTitleActionsAndAHideButtonOnlyWhenAsked) {
    int hidden = 0;
    // Passing a callback is what gives a pane its hide button; the second pane at the end of this
    // case has none and returns null. The pane only reports the click, and the counter shows it
    // does so once.
    Pane pane(QStringLiteral("Library"), [&] { ++hidden; });
    auto* action = new QToolButton();
    action->setText(QStringLiteral("+"));
    pane.addHeaderAction(action);
    pane.resize(300, 400);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));

    EXPECT_EQ(pane.accessibleName(), QStringLiteral("Library"));
    EXPECT_EQ(pane.header()->height(), 32);
    // Being inside the header also means the pane now owns the action, which was created without a
    // parent.
    EXPECT_TRUE(pane.header()->isAncestorOf(action));
    QToolButton* hide = pane.hideButton();
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(hide->text(), QStringLiteral("×"));
    // The button shows only a cross, so its accessible name and tooltip have to say what it does
    // and to which pane.
    EXPECT_EQ(hide->accessibleName(), QStringLiteral("hide Library"));
    EXPECT_EQ(hide->toolTip(), QStringLiteral("Hide Library"));
    EXPECT_GT(hide->x(), action->x());  // the hide button comes last
    QTest::mouseClick(hide, Qt::LeftButton);
    EXPECT_EQ(hidden, 1);

    // The title is cut, never wrapped, when the pane is narrow.
    auto* title = pane.findChild<ElidedLabel*>(QStringLiteral("paneTitle"));
    ASSERT_NE(title, nullptr);
    // At 110 pixels the title has to share the header with two buttons and no longer fits; 0x2026
    // is the ellipsis that marks the cut.
    pane.resize(110, 400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();

    // The body scrolls vertically only.
    EXPECT_EQ(pane.scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    auto* tall = new QWidget();
    // Far taller than the 400-pixel pane, so the body must scroll. The range is set by a later
    // layout pass, hence the wait.
    tall->setMinimumHeight(2000);
    pane.addWidget(tall);
    EXPECT_TRUE(
        test::spinUntil([&] { return pane.scrollArea()->verticalScrollBar()->maximum() > 0; }));

    Pane plain(QStringLiteral("Inspector"));
    EXPECT_EQ(plain.hideButton(), nullptr);
}

TEST_F(PrimitivesTest, ButtonVariantsPaintTheirFillAndDimWhenDisabled) {
    // The fill is sampled at the left edge, clear of the label, over a known background.
    const QColor bg = theme::PANEL.toQColor();
    // Ordinary alpha blending for each channel: the colour times its alpha plus the background
    // times the rest. A disabled Danger button has alpha 0.8 * 0.4 = 0.32, so 68% of the expected
    // colour is background.
    const auto over = [&](QColor c, double a) {
        return QColor::fromRgbF(c.redF() * a + bg.redF() * (1 - a),
                                c.greenF() * a + bg.greenF() * (1 - a),
                                c.blueF() * a + bg.blueF() * (1 - a));
    };
    struct Case {
        ButtonVariant variant;
        const char* name;
        QColor fill;
        double alpha;
    };
    // Ghost has no fill of its own, so its row names the background: blended over itself it stays
    // the same at any alpha, enabled or disabled.
    const Case cases[] = {
        {ButtonVariant::Default, "default", theme::GREY_800.toQColor(), 1.0},
        {ButtonVariant::Primary, "primary", theme::ACCENT.toQColor(), 1.0},
        {ButtonVariant::Ghost, "ghost", bg, 1.0},
        {ButtonVariant::Danger, "danger", theme::RED.toQColor(), 0.8},
    };
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, bg);
    host.setPalette(palette);
    auto* column = new QVBoxLayout(&host);
    // Grabs the host and not the button, so that a translucent fill is captured over the known
    // background. The geometry is read at each call because the column moves its buttons as more
    // are added.
    const auto fillOf = [&](QWidget* button) {
        return host.grab(button->geometry()).toImage().pixelColor(3, button->height() / 2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* button = new Button(QStringLiteral("Export"), c.variant);
        column->addWidget(button);
        host.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(button->property("variant").toString(), QString::fromLatin1(c.name));
        EXPECT_EQ(button->font().pixelSize(), 14);

        EXPECT_TRUE(near(fillOf(button), over(c.fill, c.alpha)))
            << fillOf(button).name().toStdString();
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);

        // The repaint and the new cursor are checked after events have run; each fill must drop to
        // 0.4 of its enabled alpha.
        button->setEnabled(false);
        QCoreApplication::processEvents();
        EXPECT_TRUE(near(fillOf(button), over(c.fill, c.alpha * 0.4)))
            << fillOf(button).name().toStdString();
        EXPECT_EQ(button->cursor().shape(), Qt::ForbiddenCursor);
    }
}

TEST_F(PrimitivesTest, SpinnerIsAFourteenPixelRingThatTurnsOnlyWhileShown) {
    QWidget host;
    auto* spinner = new Spinner(&host);
    EXPECT_EQ(spinner->size(), QSize(14, 14));
    // A spinner starts with its widget being shown and not with its construction, so a hidden one
    // does not keep turning.
    EXPECT_FALSE(spinner->isSpinning());
    host.show();
    EXPECT_TRUE(spinner->isSpinning());

    // The top quarter of the ring is open, the bottom drawn.
    const QImage image = spinner->grab().toImage();
    // Column 7 is the middle of the 14-pixel square: row 1 lies in the gap at the top and must be
    // nearly clear, row 12 lies on the drawn part.
    EXPECT_LT(image.pixelColor(7, 1).alpha(), 40);
    EXPECT_GT(image.pixelColor(7, 12).alpha(), 120);
    host.hide();
    EXPECT_FALSE(spinner->isSpinning());
}

TEST_F(PrimitivesTest, EmptyCentresItsPlainText) {
    // The tags must appear as typed, which is why the label's format is checked for plain text.
    Empty empty(QStringLiteral("<b>No media yet</b>"));
    empty.resize(300, 300);
    empty.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(empty.label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(empty.label()->font().pixelSize(), 14);
    const QRect text = empty.label()->geometry();
    // One pixel is allowed because the centre of a rectangle is rounded to whole pixels.
    EXPECT_LE(std::abs(text.center().y() - empty.rect().center().y()), 1);
    EXPECT_GE(text.left(), 32);
}

}  // namespace
}  // namespace reelmint
