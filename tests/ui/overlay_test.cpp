/*
 * Drives real overlays on a shown, active window with synthetic key and mouse presses, and counts
 * how often each overlay's close callback runs. The fixture supplies the host window and a focused
 * line edit that lies underneath the overlays, so a key test can start from a widget outside them.
 * The callbacks do not hide anything themselves: an overlay stays open after asking to close until
 * the test hides it or its scheduled deletion runs. Presses on the scrim are sent to the window's
 * native handle, so Qt's own hit test picks the widget that receives them.
 */
#include "ui/overlay.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include "ui_test_env.h"

namespace reelmint {
namespace {

class OverlayTest : public test::UiTest {
protected:
    // Exposure and activation are asynchronous, so both are waited for before the field takes
    // focus. Without an active window the focus and the window shortcut would not work reliably.
    void SetUp() override {
        UiTest::SetUp();
        window.resize(1000, 700);
        field = new QLineEdit(&window);
        field->setGeometry(10, 10, 200, 28);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
    }

    QWidget window;
    QLineEdit* field = nullptr;
};

TEST_F(OverlayTest, EscapeReachesEveryOpenOverlayExceptOnesThatRefuseIt) {
    int escapes = 0;
    // Counts the Escape presses that get past the overlays to the window itself.
    QShortcut windowEscape(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(&windowEscape, &QShortcut::activated, [&] { ++escapes; });

    int closedA = 0, closedB = 0, closedModal = 0;
    // The callbacks only count, so both overlays are still open for the second Escape below.
    Overlay a(&window, QStringLiteral("Rename project"), [&] { ++closedA; });
    Overlay b(&window, QStringLiteral("Export"), [&] { ++closedB; });
    Overlay modal(&window, QStringLiteral("Saving"), [&] { ++closedModal; });
    modal.setClosesOnEscape(false);

    QTest::keyClick(field, Qt::Key_Escape);  // focus is on a widget under the scrims
    EXPECT_EQ(closedA, 1);
    EXPECT_EQ(closedB, 1);
    EXPECT_EQ(closedModal, 0);
    EXPECT_EQ(escapes, 0);  // the overlays took the key before the window's shortcut

    auto* inside = new QLineEdit(&a);
    a.addWidget(inside);
    inside->setFocus();
    QTest::keyClick(inside, Qt::Key_Escape);  // from inside a box too
    // Focus is inside the first box alone, yet one press raises both counters from 1 to 2.
    EXPECT_EQ(closedA, 2);
    EXPECT_EQ(closedB, 2);

    // Once no overlay takes Escape, the key goes on to the window as before.
    a.hide();
    b.hide();
    // The modal is still shown, but refusing Escape also means not holding it back: escapes goes
    // from 0 to 1.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(closedA, 2);
    EXPECT_EQ(closedModal, 0);
    EXPECT_EQ(escapes, 1);
}

TEST_F(OverlayTest, EscapeInAnotherWindowOrAfterCloseCallsNothing) {
    int closed = 0;
    // The callback captures the pointer by reference and reads it when the key arrives, after the
    // assignment is complete. It uses deleteLater() because the overlay is still running its own
    // callback, and the QPointer turns null once the object is gone.
    QPointer<Overlay> overlay = new Overlay(&window, QStringLiteral("Delete project"), [&] {
        ++closed;
        overlay->deleteLater();
    });

    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::keyClick(otherField, Qt::Key_Escape);
    EXPECT_EQ(closed, 0);

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    // An ordinary processEvents() may leave deferred deletions pending, so they are delivered by
    // type here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlay.isNull());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
}

TEST_F(OverlayTest, APressOnTheScrimClosesAndPressesInTheBoxDoNot) {
    int underneathClicks = 0;
    auto* underneath = new QPushButton(QStringLiteral("Under"), &window);
    // The centre, about (69, 614), is far left of a 380 pixel box centred in a 1000 pixel window,
    // which starts at x 310. A press there can therefore meet the scrim but not the box.
    underneath->setGeometry(10, 600, 120, 30);
    underneath->show();
    QObject::connect(underneath, &QPushButton::clicked, [&] { ++underneathClicks; });

    int closed = 0;
    Overlay overlay(&window, QStringLiteral("New project"), [&] { ++closed; });
    auto* body = new QLabel(QStringLiteral("Name your project"));
    overlay.addWidget(body);
    // Lets the layout place the box and label before the clicks are aimed at them.
    QCoreApplication::processEvents();

    QTest::mouseClick(body, Qt::LeftButton);
    QTest::mouseClick(overlay.box(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(closed, 0);

    // The press lands on the scrim, which covers the button below it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, underneath->geometry().center());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(underneathClicks, 0);

    // A scrim told to hold still takes the press and calls nothing; Escape still closes.
    overlay.hide();
    int held = 0;
    Overlay holding(
        &window, QStringLiteral("Report"), [&] { ++held; }, OverlayOptions{.scrimCloses = false});
    QCoreApplication::processEvents();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, underneath->geometry().center());
    EXPECT_EQ(held, 0);
    EXPECT_EQ(underneathClicks, 0);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(held, 1);
}

TEST_F(OverlayTest, TheBoxIsCentredAtItsWidthOrAtMost92PercentOfTheHost) {
    Overlay overlay(&window, QStringLiteral("Rename"), [] {});
    auto* title = overlay.findChild<QLabel*>(QStringLiteral("overlayTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Rename"));
    EXPECT_EQ(title->font().pixelSize(), 14);
    EXPECT_TRUE(overlay.isVisible());

    struct Case {
        QSize host;
        int boxWidth;
    };
    // 92 percent of 1000 is 920, so the box keeps its own 380; 92 percent of 300 is 276, which is
    // less than 380 and wins.
    for (const Case& c : {Case{{1000, 700}, 380}, Case{{300, 500}, 276}}) {
        window.setMinimumSize(0, 0);
        window.resize(c.host);
        QCoreApplication::processEvents();
        EXPECT_EQ(overlay.geometry(), window.rect());
        const QRect box = overlay.box()->geometry();
        EXPECT_EQ(box.width(), c.boxWidth);
        // One pixel of slack covers the integer rounding in QRect::center() and in placing the
        // box.
        EXPECT_LE(std::abs(box.center().x() - window.rect().center().x()), 1);
        EXPECT_LE(std::abs(box.center().y() - window.rect().center().y()), 1);
    }
}

}  // namespace
}  // namespace reelmint
