/*
 * Drives the vertical zoom slider with simulated mouse input and checks its value, its signals,
 * its accessible text and its drawing. The fixture shows one slider inside a larger host window
 * and records each emitted value in order. The mouse tests turn a fraction of the bar's height
 * into a window point, send the event there and compare both the value and the record, which
 * separates user changes from setValue calls. The drawing test builds its own column with two
 * sliders and reads pixels from a grab.
 */
#include "ui/timeline/vzoom.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <vector>

#include "support/source_tree.h"
#include "ui/theme.h"

namespace reelmint::test {
namespace {

class VZoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { theme::applyTheme(*qApp); }

    void SetUp() override {
        // Room around the slider, so the pointer can leave it and stay in the window.
        host.resize(200, 300);
        slider = new VZoom(QStringLiteral("🎬"), QStringLiteral("video"), &host);
        slider->setGeometry(90, 40, 18, 194);  // a bar 160 px high
        QObject::connect(slider, &VZoom::valueChanged,
                         [this](double value) { emitted.push_back(value); });
        // The host must be shown before window() is used, as windowHandle() is null until a native
        // window exists.
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        ASSERT_EQ(slider->barRect().height(), 160) << "the cases assume whole-pixel fractions";
    }

    // The window point at fraction `down` of the bar's height, `dx` from its centre line.
    QPoint atBar(double down, int dx = 0) const {
        const QRect bar = slider->barRect();
        // A fraction of 1 gives top + 160, one pixel below the bar's last row, and still has to
        // read as the minimum.
        const QPoint local(bar.center().x() + dx, bar.top() + int(down * bar.height()));
        return slider->mapTo(&host, local);
    }
    // Events go to the window and not to the slider, so Qt's own mouse grab decides who receives a
    // move outside the slider.
    QWindow* window() { return host.windowHandle(); }

    QWidget host;
    VZoom* slider = nullptr;
    std::vector<double> emitted;
};

TEST_F(VZoomTest, APressAppliesThePointersHeightAtOnce) {
    struct Case {
        double down;
        double value;
    };
    // Bottom 0.5, top 3, and linear between.
    const Case cases[] = {{1, 0.5}, {0, 3}, {0.5, 1.75}, {0.2, 2.5}, {0.9, 0.75}};
    // The value is 3 less 2.5 times the fraction: 0.2 gives 2.5 and 0.9 gives 0.75.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.down);
        QTest::mousePress(window(), Qt::LeftButton, {}, atBar(c.down));
        EXPECT_DOUBLE_EQ(slider->value(), c.value);
        QTest::mouseRelease(window(), Qt::LeftButton, {}, atBar(c.down));
        EXPECT_DOUBLE_EQ(slider->value(), c.value) << "the release moved it";
        ASSERT_FALSE(emitted.empty());
        EXPECT_DOUBLE_EQ(emitted.back(), c.value);
    }
    // One emission per press; the releases, at an unchanged height, add none.
    EXPECT_EQ(emitted.size(), std::size(cases));
}

TEST_F(VZoomTest, ADragKeepsTrackingOutsideTheBarUntilRelease) {
    const QRect bar = slider->barRect();
    QTest::mousePress(window(), Qt::LeftButton, {}, atBar(0.5));
    struct Step {
        const char* name;
        QPoint at;
        double value;
    };
    // Past either end the value stays at the limit, and the sideways distance is ignored: 80 px
    // off the centre line at half height still gives 1.75.
    const Step steps[] = {
        {"up the bar", atBar(0.2), 2.5},
        {"above the slider", slider->mapTo(&host, QPoint(bar.center().x(), -30)), 3},
        {"far to the side, mid-height", atBar(0.5, 80), 1.75},
        {"below the slider", slider->mapTo(&host, QPoint(bar.center().x(), 240)), 0.5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A point outside the host would test something else, so the step list is checked against
        // its size first.
        ASSERT_TRUE(QRect(QPoint(), host.size()).contains(s.at));
        QTest::mouseMove(window(), s.at);
        EXPECT_DOUBLE_EQ(slider->value(), s.value);
    }
    QTest::mouseRelease(window(), Qt::LeftButton, {}, steps[3].at);
    QTest::mouseMove(window(), atBar(0));
    EXPECT_DOUBLE_EQ(slider->value(), 0.5) << "a move after the release still applied";
    EXPECT_EQ(emitted, (std::vector<double>{1.75, 2.5, 3, 1.75, 0.5}));
}

TEST_F(VZoomTest, ADoubleClickResetsToOne) {
    slider->setValue(2.6);
    EXPECT_TRUE(emitted.empty()) << "a value from outside is not the user's choice";
    // A double click also delivers an ordinary press, which at 0.1 stands for 2.75, so the last
    // emission is the one compared.
    QTest::mouseDClick(window(), Qt::LeftButton, {}, atBar(0.1));
    EXPECT_DOUBLE_EQ(slider->value(), 1);
    ASSERT_FALSE(emitted.empty());
    EXPECT_DOUBLE_EQ(emitted.back(), 1);
}

TEST_F(VZoomTest, NamesItselfAndSpeaksItsValueInPercent) {
    EXPECT_EQ(slider->accessibleName(), QStringLiteral("video track height"));
    EXPECT_EQ(slider->toolTip(), QStringLiteral("video track height (double-click to reset)"));
    // Qt keeps and frees this interface, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("video track height"));
    ASSERT_NE(accessible->valueInterface(), nullptr);
    struct Case {
        double value;
        int percent;
    };
    // Percentages are rounded to whole numbers, not cut off: 1.2345 gives 123 and 2.875, at 287.5,
    // gives 288.
    for (const Case& c : {Case{2.2, 220}, Case{0.5, 50}, Case{1.2345, 123}, Case{2.875, 288}}) {
        SCOPED_TRACE(c.value);
        slider->setValue(c.value);
        EXPECT_EQ(accessible->valueInterface()->currentValue().toDouble(), c.percent);
        EXPECT_EQ(accessible->text(QAccessible::Value), QString::number(c.percent));
    }
    EXPECT_EQ(accessible->valueInterface()->minimumValue().toDouble(), 50);
    EXPECT_EQ(accessible->valueInterface()->maximumValue().toDouble(), 300);
}

// The timeline's height column as it will sit beside the lanes: the video and the audio
// factor, each thumb where its value puts it.
TEST_F(VZoomTest, TwoSlidersDrawTheirValuesInTheHeightColumn) {
    QWidget column;
    column.setAutoFillBackground(true);
    column.setFixedSize(36, 180);
    auto* row = new QHBoxLayout(&column);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);
    auto* video = new VZoom(QStringLiteral("🎬"), QStringLiteral("video"));
    auto* audio = new VZoom(QStringLiteral("🎵"), QStringLiteral("audio"));
    video->setValue(2.2);
    audio->setValue(0.8);
    // Adding a slider to the layout makes the column its parent, which then deletes it.
    row->addWidget(video);
    row->addWidget(audio);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));

    const QImage shot = column.grab().toImage();
    // Each thumb's light cap sits where its value says: the video's high, the audio's low.
    const auto capRow = [&](VZoom* s) {
        const QRect bar = s->barRect();
        // 2.5 is the span from 0.5 to 3. A value of 2.2 gives 0.68, so the thumb's centre is 32%
        // down the bar; 0.8 gives 0.12 and 88%. The sample is taken 7 px above that centre, on the
        // cap.
        const double fraction = (s->value() - VZoom::MIN_VALUE) / 2.5;
        const int centre = bar.top() + int((1 - fraction) * bar.height());
        return s->mapTo(&column, QPoint(bar.center().x(), centre - 7));
    };
    const QColor light = theme::GREY_200.toQColor();
    EXPECT_EQ(shot.pixelColor(capRow(video)).rgb(), light.rgb());
    EXPECT_EQ(shot.pixelColor(capRow(audio)).rgb(), light.rgb());
    EXPECT_LT(capRow(video).y(), capRow(audio).y());

    const QString dir = binaryDir() + QStringLiteral("/artifacts");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/vzoom.png")));
}

}  // namespace
}  // namespace reelmint::test
