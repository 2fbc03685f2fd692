// The meter widget: what a state paints and tells assistive technology, the lamp, and that
// animating meters never repaint their neighbours.
#include "ui/audio_meter.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QSlider>
#include <QTest>
#include <cmath>
#include <memory>

#include "preview/meter/meter_pump.h"

namespace reelmint {
namespace {

// Checks AudioMeter from both ends. The first test pushes hand-made states straight in through
// apply and reads back fills, peak ticks, the lamp and the accessibility values; the other two let
// levels travel from a source callback through MeterPump to meters in a shown window. Each pump is
// declared before the meters that take its address, so it is destroyed after them. An event filter
// counts paint events on single widgets for the last test.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the watched widget, so counting does not stop it from
        // painting.
        return false;
    }
};

MeterState at(double db, double peakDb, bool clipped = false) {
    return {db, peakDb, 0, clipped};
}

TEST(AudioMeterWidget, PaintsAndTellsTheLastState) {
    MeterPump pump([](AudioLevels& into) { into = {}; });
    AudioMeter meter(std::string(MASTER), "master level", Qt::Horizontal, nullptr, &pump);
    EXPECT_EQ(meter.leftBar()->accessibleName(), "master level left");
    EXPECT_EQ(meter.rightBar()->accessibleName(), "master level right");
    EXPECT_EQ(meter.lamp()->accessibleName(), "master level clip indicator");
    EXPECT_EQ(meter.lamp()->toolTip(), QString::fromUtf8("Clipping over 0.999 — click to reset"));
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(meter.leftBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);

    struct Case {
        const char* name;
        StereoMeter state;
        double leftFill, rightFill;
        bool leftTick, rightTick;
        const char* clipped;
        double opacity;
    };
    // The fill maps -60..0 dB onto 0..100 and keeps one decimal: -20.02 gives 39.98 / 60 = 66.63
    // %, so 66.6, and -0.5 gives 99.17, so 99.2. The tick follows the peak, not the level: a side
    // at -60 with its peak at -12 has no fill yet shows its tick.
    const std::vector<Case> cases = {
        {"silence", {SILENT, SILENT}, 0, 0, false, false, "false", 0.25},
        {"-30 dB is half way", {at(-30, -30), at(-60, -12)}, 50, 0, true, true, "false", 0.25},
        {"one decimal", {at(-20.02, -3), at(-0.5, -0.5, true)}, 66.6, 99.2, true, true, "true", 1},
        {"clipped on one side lights the lamp",
         {at(-6, 0, true), SILENT},
         90,
         0,
         true,
         false,
         "true",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter.apply(c.state);
        EXPECT_DOUBLE_EQ(meter.leftBar()->fillPercent(), c.leftFill);
        EXPECT_DOUBLE_EQ(meter.rightBar()->fillPercent(), c.rightFill);
        EXPECT_EQ(meter.leftBar()->tickVisible(), c.leftTick);
        EXPECT_EQ(meter.rightBar()->tickVisible(), c.rightTick);
        EXPECT_EQ(meter.lamp()->property("clipped").toString(), c.clipped);
        EXPECT_DOUBLE_EQ(meter.lamp()->opacity(), c.opacity);
        EXPECT_EQ(bar->valueInterface()->currentValue().toDouble(), c.leftFill);
        EXPECT_EQ(bar->text(QAccessible::Value), QString::number(c.leftFill, 'f', 1) + "%");
    }
}

TEST(AudioMeterWidget, TheLampClearsEveryLatch) {
    MeterPump pump([](AudioLevels& into) {
        into.master = {1, 1};
        into.tracks = {{"t1", {1, 0}}};
    });
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* master =
        new AudioMeter(std::string(MASTER), "master level", Qt::Vertical, &window, &pump);
    auto* track = new AudioMeter("t1", "Music level", Qt::Horizontal, &window, &pump);
    layout->addWidget(master);
    layout->addWidget(track);
    window.show();
    // One full-scale frame latches master on both sides and t1 on the left, so the click on
    // master's lamp has another channel's latch to clear as well.
    pump.frame(0);
    EXPECT_EQ(track->lamp()->property("clipped"), "true");
    EXPECT_EQ(pump.channelCount(), 2u);
    QTest::mouseClick(master->lamp(), Qt::LeftButton);
    EXPECT_FALSE(pump.stateOf("t1")->left.clipped);
    EXPECT_FALSE(pump.stateOf(MASTER)->right.clipped);
    // Hiding is enough to end both subscriptions: the meters still exist, yet the pump has no
    // channel left and stops.
    window.hide();
    EXPECT_EQ(pump.channelCount(), 0u);
    EXPECT_FALSE(pump.running());
}

TEST(AudioMeterWidget, AnimatingMetersLeaveTheirNeighboursAlone) {
    QElapsedTimer time;
    time.start();
    MeterPump pump([&](AudioLevels& into) {
        const double t = static_cast<double>(time.elapsed()) / 1000;
        // Swings between 0.05 and 0.95 about three times a second, so the bars keep having
        // something new to draw.
        const auto level = static_cast<float>(0.5 + 0.45 * std::sin(t * 20));
        into.master = {level, level * 0.5f};
        into.tracks = {{"t1", {level, level}}};
    });
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* slider = new QSlider(Qt::Horizontal, &window);
    auto* a = new AudioMeter(std::string(MASTER), "master level", Qt::Vertical, &window, &pump);
    auto* b = new AudioMeter("t1", "Music level", Qt::Horizontal, &window, &pump);
    layout->addWidget(slider);
    layout->addWidget(a);
    layout->addWidget(b);
    window.resize(300, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Lets the paints caused by showing and laying out the window pass before the counters are
    // attached; they would count against the slider.
    QTest::qWait(100);

    PaintCounter sliderPaints;
    PaintCounter barPaints;
    slider->installEventFilter(&sliderPaints);
    a->leftBar()->installEventFilter(&barPaints);
    QTest::qWait(1000);
    EXPECT_EQ(sliderPaints.paints, 0);
    // Proves that the meters really moved; with a stopped pump the slider's zero would mean
    // nothing.
    EXPECT_GT(barPaints.paints, 10);
}

}  // namespace
}  // namespace reelmint
