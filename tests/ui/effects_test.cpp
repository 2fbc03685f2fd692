/*
 * Checks the window's decorative effects in two ways: grabbed images show what was painted, and
 * the effects' own animation state shows whether they run. Each test places widgets on a shared
 * host window with a known background, so an unlit pixel can be compared with a theme colour.
 * Reduced motion is switched through a scoped override that has to be in place before the effect
 * is shown. Where a moment within a loop matters, the test finds the effect's animation clock and
 * sets its time by hand instead of waiting.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QVariantAnimation>

#include "ui/halo.h"
#include "ui/pulse.h"
#include "ui/shimmer_label.h"
#include "ui/theme.h"
#include "ui_test_env.h"

namespace reelmint {
namespace {

using test::ScopedReducedMotion;

// Neutral greys fail however bright they are, since red minus blue is then 0. A colour such as
// (200, 140, 90) passes with a difference of 110.
bool warm(QColor c) {
    return c.red() > 120 && c.red() - c.blue() > 60;
}

class EffectsTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host.resize(500, 300);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, theme::BG.toQColor());
        host.setPalette(palette);
    }
    QWidget host;
};

TEST_F(EffectsTest, HaloRingsTheTargetFromBelowWithoutTakingThePointer) {
    ScopedReducedMotion still(true);  // holds the gradient at its starting angle
    auto* composer = new QPlainTextEdit(&host);
    composer->setGeometry(100, 100, 300, 60);
    Halo halo(composer);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_FALSE(halo.isVisible());

    halo.setOn(true);
    EXPECT_TRUE(halo.isVisible());
    EXPECT_FALSE(halo.isAnimating());
    // The halo reaches 32 px past every edge, so a composer at (100, 100) sized 300x60 needs a
    // halo at (68, 68) sized 364x124.
    EXPECT_EQ(halo.geometry(), composer->geometry().adjusted(-32, -32, 32, 32));
    // Qt keeps child widgets in stacking order, lowest first, so a smaller index means painted
    // earlier.
    const auto siblings = host.children();
    EXPECT_LT(siblings.indexOf(&halo), siblings.indexOf(composer));  // painted under it

    // The lit arc runs clockwise from just after 12 o'clock to past 3 o'clock: the right
    // edge glows, the left edge stays dark.
    const QImage shot = host.grab().toImage();
    // QRect::right() is left + width - 1, here 399. One more is therefore the first pixel outside
    // the composer.
    const QRect t = composer->geometry();
    EXPECT_TRUE(warm(shot.pixelColor(t.right() + 1, t.center().y())))
        << shot.pixelColor(t.right() + 1, t.center().y()).name().toStdString();
    EXPECT_TRUE(test::near(shot.pixelColor(t.left() - 1, t.center().y()), theme::BG.toQColor()))
        << shot.pixelColor(t.left() - 1, t.center().y()).name().toStdString();
    EXPECT_NE(QApplication::widgetAt(host.mapToGlobal(QPoint(t.right() + 2, t.center().y()))),
              &halo);

    // The target moves while the halo is on, and the halo has to follow without another setOn().
    composer->setGeometry(50, 150, 200, 80);
    EXPECT_EQ(halo.geometry(), composer->geometry().adjusted(-32, -32, 32, 32));
    halo.setOn(false);
    EXPECT_FALSE(halo.isVisible());
}

TEST_F(EffectsTest, HaloAndShimmerAnimateOnlyWithoutReducedMotion) {
    auto* composer = new QPlainTextEdit(&host);
    composer->setGeometry(100, 100, 300, 60);
    auto* working = new ShimmerLabel(QStringLiteral("working…"), &host);
    working->setGeometry(100, 20, 200, 20);
    // The label lives through both rounds while the halo is rebuilt, so the label has to pick up
    // the changed setting when it is shown again.
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ScopedReducedMotion motion(reduced);
        Halo halo(composer);
        halo.setOn(true);
        host.show();
        EXPECT_EQ(halo.isAnimating(), !reduced);
        EXPECT_EQ(working->isAnimating(), !reduced);
        host.hide();
        EXPECT_FALSE(halo.isAnimating());
        EXPECT_FALSE(working->isAnimating());
    }
}

TEST_F(EffectsTest, ShimmerSweepsAWarmHighlightUnlessMotionIsReduced) {
    // Full blocks leave next to no gaps, so samples along the middle row land on ink.
    auto* label = new ShimmerLabel(QStringLiteral("██████████████████████"), &host);
    label->setFont(theme::uiFont(20));
    label->setGeometry(10, 10, label->sizeHint().width(), label->sizeHint().height());
    const auto warmColumns = [&] {
        const QImage image = label->grab().toImage();
        int warmCount = 0;
        for (int x = 0; x < image.width(); ++x)
            if (warm(image.pixelColor(x, image.height() / 2))) ++warmCount;
        return warmCount;
    };
    {
        ScopedReducedMotion still(true);
        host.show();
        EXPECT_EQ(warmColumns(), 0);
        const QColor plain =
            label->grab().toImage().pixelColor(label->width() / 2, label->height() / 2);
        EXPECT_TRUE(test::near(plain, theme::INK_DIM.toQColor())) << plain.name().toStdString();
        host.hide();
    }
    ScopedReducedMotion moving(false);
    host.show();
    auto* clock = label->findChild<QVariantAnimation*>();
    ASSERT_NE(clock, nullptr);
    clock->setCurrentTime(ShimmerLabel::PERIOD_MS / 4);  // the highlight mid-way across
    EXPECT_GT(warmColumns(), 0);
}

TEST_F(EffectsTest, PulseDipsToHalfOpacityHalfwayThroughItsLoop) {
    auto* dot = new QWidget(&host);
    auto* pulse = new PulseEffect(dot);
    auto* clock = pulse->findChild<QVariantAnimation*>();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(dot->graphicsEffect(), pulse);
    clock->setCurrentTime(PulseEffect::PERIOD_MS / 2);
    EXPECT_NEAR(pulse->opacity(), 0.5, 0.01);
    clock->setCurrentTime(0);
    EXPECT_NEAR(pulse->opacity(), 1.0, 0.01);
}

}  // namespace
}  // namespace reelmint
