/*
 * Sends pointer input through a real window and checks how a press turns into a click or a drag. A
 * LibraryItem begins a possible drag in its press handler. Once the pointer has moved far enough,
 * the drag becomes active, shows a ghost and reports to the fixture's two subscriptions, and an
 * empty optional marks its end. A release passes the widget under the pointer and the global
 * position to the item's callback. The active drag and its ghost are read through free functions
 * rather than from the item, so each test ends its drag before it finishes.
 */
#include "ui/drag.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <vector>

#include "ui_test_env.h"

namespace reelmint {
namespace {

// A library item as the file tree will have one: the press starts a drag, a release
// over the item itself selects it.
class LibraryItem : public QWidget {
public:
    using QWidget::QWidget;
    // Read when the press happens, so a test that wants another name must set it before pressing.
    DragPayload payload{"library/clip one.mp4", "clip one.mp4"};
    bool selected = false;
    std::vector<std::pair<QWidget*, QPoint>> drops;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // The press merely prepares the drag. The callback captures the item, which therefore has
        // to live until the drag ends.
        beginDrag(this, *e, payload,
                  [this](QWidget* target, QPoint at) { drops.emplace_back(target, at); });
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Qt sends the release to the widget that took the press, wherever the pointer is by then,
        // so the position has to be checked here.
        if (rect().contains(e->position().toPoint())) selected = true;
    }
};

class DragTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window.resize(640, 400);
        item = new LibraryItem(&window);
        item->setGeometry(20, 20, 160, 40);
        lane = new QWidget(&window);
        lane->setObjectName(QStringLiteral("lane"));
        lane->setGeometry(240, 200, 380, 60);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The subscriptions are kept in members because resetting one ends its calls, as the last
        // test shows.
        changes = onDragChange(
            [this](const std::optional<DragPayload>& p) { heardChanges.push_back(p); });
        points =
            onDragPoint([this](const std::optional<DragPoint>& p) { heardPoints.push_back(p); });
    }

    // Pointer input through the window, as the platform delivers it.
    QWindow* win() { return window.windowHandle(); }
    void press(QPoint at, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(win(), b, {}, at);
    }
    void move(QPoint at) { QTest::mouseMove(win(), at); }
    void release(QPoint at, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(win(), b, {}, at);
    }
    // The item is a direct child of the window, so its geometry is already in the window
    // coordinates that the pointer helpers take.
    QPoint itemCentre() const { return item->geometry().center(); }

    QWidget window;
    LibraryItem* item = nullptr;
    QWidget* lane = nullptr;
    Subscription changes, points;
    std::vector<std::optional<DragPayload>> heardChanges;
    std::vector<std::optional<DragPoint>> heardPoints;
};

TEST_F(DragTest, ArmsOnlyOnceAMoveReachesFivePixelsOnEitherAxis) {
    struct Case {
        QPoint move;
        bool arms;
    };
    // The axes are measured separately, not as a distance: (-4, -4) is about 5.7 pixels away yet
    // doesn't arm, while (3, 6) arms on its y alone.
    const Case cases[] = {
        {{4, 0}, false}, {{0, 4}, false}, {{-4, -4}, false}, {{4, -4}, false},
        {{5, 0}, true},  {{0, -5}, true}, {{-5, 2}, true},   {{3, 6}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "move " << c.move.x() << "," << c.move.y());
        item->selected = false;
        item->drops.clear();
        heardChanges.clear();

        press(itemCentre());
        move(itemCentre() + c.move);
        EXPECT_EQ(activeDrag().has_value(), c.arms);
        EXPECT_EQ(dragGhost() != nullptr, c.arms);
        release(itemCentre() + c.move);

        // A short move is a click: the item is selected and nothing was dragged.
        EXPECT_EQ(item->selected, true);
        EXPECT_EQ(item->drops.size(), c.arms ? 1u : 0u);
        // An armed drag is announced twice, with its payload when it arms and with an empty
        // optional when it ends.
        if (c.arms)
            EXPECT_EQ(heardChanges,
                      (std::vector<std::optional<DragPayload>>{item->payload, std::nullopt}));
        else
            EXPECT_TRUE(heardChanges.empty());
        EXPECT_FALSE(activeDrag());
        EXPECT_EQ(dragGhost(), nullptr);
    }
}

TEST_F(DragTest, TheGhostFollowsThePointerAndTheDropFindsTheZoneBeneathIt) {
    item->payload.name = std::string(200, 'w') + ".mp4";  // longer than the ghost may be
    const QPoint over = lane->geometry().center();
    press(itemCentre());
    // Ten pixels are enough to arm the drag, so the next move is made by a drag already under way.
    move(itemCentre() + QPoint(0, 10));
    move(over);

    QWidget* ghost = dragGhost();
    ASSERT_NE(ghost, nullptr);
    // The ghost sits 12 pixels right of and below the pointer, in window coordinates.
    EXPECT_EQ(ghost->pos(), over + QPoint(12, 12));
    EXPECT_LE(ghost->width(), DRAG_GHOST_MAX_WIDTH);
    EXPECT_TRUE(ghost->isVisible());
    // Hit-testing sees through the ghost, even inside its own box.
    const QPoint onGhost = window.mapToGlobal(ghost->geometry().center());
    EXPECT_EQ(QApplication::widgetAt(onGhost), lane);
    EXPECT_EQ(QApplication::widgetAt(window.mapToGlobal(over)), lane);

    ASSERT_FALSE(heardPoints.empty());
    ASSERT_TRUE(heardPoints.back().has_value());
    EXPECT_EQ(heardPoints.back()->globalPos, window.mapToGlobal(over));
    EXPECT_EQ(heardPoints.back()->payload, item->payload);

    release(over);
    ASSERT_EQ(item->drops.size(), 1u);
    // The target is the lane and not the ghost, because the ghost is left out of hit-testing.
    EXPECT_EQ(item->drops[0].first, lane);
    EXPECT_EQ(item->drops[0].second, window.mapToGlobal(over));
    EXPECT_FALSE(item->selected);  // released away from the item: no click
    EXPECT_EQ(dragGhost(), nullptr);
    EXPECT_FALSE(activeDrag());
    EXPECT_EQ(heardChanges.back(), std::nullopt);
    EXPECT_EQ(heardPoints.back(), std::nullopt);
    // Moves after the release are not part of any drag.
    const auto heard = heardPoints.size();
    move(over + QPoint(20, 0));
    EXPECT_EQ(heardPoints.size(), heard);
}

TEST_F(DragTest, OnlyTheLeftButtonDragsAndACancelEndsWithoutADrop) {
    press(itemCentre(), Qt::RightButton);
    move(itemCentre() + QPoint(30, 30));
    EXPECT_FALSE(activeDrag());
    release(itemCentre() + QPoint(30, 30), Qt::RightButton);

    press(itemCentre());
    move(lane->geometry().center());
    ASSERT_TRUE(activeDrag());
    // Imitates the application losing focus in the middle of a drag, which must cancel it.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(activeDrag());
    EXPECT_EQ(dragGhost(), nullptr);
    EXPECT_EQ(heardChanges.back(), std::nullopt);
    // The button still comes up after the cancel, and this late release must not count as a drop.
    release(lane->geometry().center());
    EXPECT_TRUE(item->drops.empty());
}

TEST_F(DragTest, AnEndedSubscriptionHearsNothingMore) {
    changes.reset();
    points.reset();
    press(itemCentre());
    move(lane->geometry().center());
    release(lane->geometry().center());
    EXPECT_TRUE(heardChanges.empty());
    EXPECT_TRUE(heardPoints.empty());
    // The drop goes through the callback given to beginDrag, so it arrives even with both
    // subscriptions ended.
    EXPECT_EQ(item->drops.size(), 1u);
}

}  // namespace
}  // namespace reelmint
