// Panel groups over plain widgets: the stored sizes they read, their ranges under real drags
// on the handles, what survives a new group, and the layout reset.
#include "ui/shell/panel_group.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "../ui_test_env.h"
#include "lib/local_storage.h"

namespace reelmint {
namespace {

const std::vector<PanelSpec> LAYOUT = {
    {"library", 20, 12, 42}, {"centre", 60, 30, 100}, {"assistant", 20, 14, 100}};
const std::vector<PanelSpec> TOP = {{"stage", 72, 40, 100}, {"inspector", 28, 16, 46}};

class PanelGroupTest : public test::UiTest {
protected:
    // A shown group of every panel of `specs`, each a plain widget.
    std::unique_ptr<PanelGroup> makeGroup(const std::string& id, std::vector<PanelSpec> specs,
                                          QSize size = {1000, 400}) {
        auto group = std::make_unique<PanelGroup>(id, Qt::Horizontal, specs);
        for (const PanelSpec& item : specs) group->setPanel(item.id, new QWidget);
        group->resize(size);
        group->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(group.get()));
        return group;
    }

    static int widthOf(const PanelGroup& group, const std::string& id) {
        // The panel's place: a widget insisting on more is clipped, not given more.
        return group.panel(id)->parentWidget()->width();
    }

    // Presses on the handle before `id`, moves `dx` pixels in steps and lets go.
    static void drag(PanelGroup& group, const std::string& id, int dx) {
        PanelHandle* handle = group.handleBefore(id);
        ASSERT_NE(handle, nullptr);
        // The handle moves under the pointer: every step is placed from where the press was.
        const QPoint start = handle->mapToGlobal(handle->rect().center());
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start));
        const int steps = 4;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(handle, handle->mapFromGlobal(start + QPoint(dx * i / steps, 0)));
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {},
                            handle->mapFromGlobal(start + QPoint(dx, 0)));
    }

    static std::vector<double> percents(const PanelGroup& group) {
        std::vector<double> out;
        for (const auto& [id, size] : group.shownSizes()) out.push_back(size);
        return out;
    }
};

TEST_F(PanelGroupTest, AFreshGroupLaysOutItsDefaultsInPixelsAndKeepsThemOnResize) {
    auto group = makeGroup("tovel-layout-v3", LAYOUT, {1280, 400});
    // 1280 less two 4 px handles.
    const double room = 1280 - 2 * PANEL_HANDLE_PX;
    EXPECT_NEAR(widthOf(*group, "library"), room * 0.2, 1);
    EXPECT_NEAR(widthOf(*group, "centre"), room * 0.6, 1);
    EXPECT_NEAR(widthOf(*group, "assistant"), room * 0.2, 1);
    group->resize(700, 400);
    QCoreApplication::processEvents();
    EXPECT_NEAR(widthOf(*group, "library"), (700 - 8) * 0.2, 1);
    EXPECT_NEAR(widthOf(*group, "assistant"), (700 - 8) * 0.2, 1);
    // The panel's own wishes do not override the group's share.
    group->panel("library")->setMinimumWidth(400);
    group->resize(701, 400);
    QCoreApplication::processEvents();
    EXPECT_NEAR(widthOf(*group, "library"), (701 - 8) * 0.2, 1);
}

TEST_F(PanelGroupTest, StoredSizesAreReadOnlyWhenUsableAndClampedIntoRange) {
    struct Case {
        const char* stored;
        std::vector<double> expected;  // library, centre, assistant
    };
    const std::vector<Case> cases = {
        {"abc", {20, 60, 20}},
        {"[NaN]", {20, 60, 20}},
        {"[30, 50, 20]", {20, 60, 20}},
        {R"({"library": -5})", {20, 60, 20}},
        {R"({"library": "30"})", {20, 60, 20}},
        {R"({"library": {"deep": 30}})", {20, 60, 20}},
        {R"({"library": 30, "centre": 50, "assistant": 20})", {30, 50, 20}},
        // Missing panels take their defaults; the whole is scaled to 100.
        {R"({"library": 40})", {40 / 1.2, 60 / 1.2, 20 / 1.2}},
        // Past the library's maximum: pinned at 42, the rest share what is left.
        {R"({"library": 80, "centre": 60, "assistant": 20})", {42, 58 * 0.75, 58 * 0.25}},
        // Below the assistant's minimum: raised to 14.
        {R"({"library": 20, "centre": 78, "assistant": 2})", {20 * 86 / 98.0, 78 * 86 / 98.0, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        storage->setItem("tovel-panels:tovel-layout-v3", c.stored);
        PanelGroup group("tovel-layout-v3", Qt::Horizontal, LAYOUT);
        for (const PanelSpec& item : LAYOUT) group.setPanel(item.id, new QWidget);
        const std::vector<double> got = percents(group);
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9);
    }
}

TEST_F(PanelGroupTest, ADraggedHandleStopsAtTheRangesAndPersistsIntoANewGroup) {
    const double room = 1000 - 2 * PANEL_HANDLE_PX;
    {
        auto group = makeGroup("tovel-layout-v3", LAYOUT);
        drag(*group, "centre", 100);
        EXPECT_NEAR(widthOf(*group, "library"), room * 0.2 + 100, 1);
        // Far to the right: the library stops at 42 %.
        drag(*group, "centre", 600);
        EXPECT_NEAR(widthOf(*group, "library"), room * 0.42, 1);
        // The assistant's handle far to the right: the assistant stops at 14 %.
        drag(*group, "assistant", 400);
        EXPECT_NEAR(widthOf(*group, "assistant"), room * 0.14, 1);
        // Far to the left: the centre stops at its 30 % minimum.
        drag(*group, "assistant", -800);
        EXPECT_NEAR(widthOf(*group, "centre"), room * 0.30, 1);
    }
    const auto stored = readPanelSizes(*storage->getItem("tovel-panels:tovel-layout-v3"));
    ASSERT_TRUE(stored);
    EXPECT_NEAR(stored->at("library"), 42, 0.2);
    EXPECT_NEAR(stored->at("centre"), 30, 0.2);
    EXPECT_NEAR(stored->at("assistant"), 28, 0.2);

    restartStorage();
    auto again = makeGroup("tovel-layout-v3", LAYOUT);
    EXPECT_NEAR(widthOf(*again, "library"), room * 0.42, 1);
    EXPECT_NEAR(widthOf(*again, "centre"), room * 0.30, 1);
}

TEST_F(PanelGroupTest, APanelTakenOutLeavesNoHandleAndComesBackAtItsStoredSize) {
    auto group = makeGroup("tovel-stage-top", TOP);
    const double room = 1000 - PANEL_HANDLE_PX;
    drag(*group, "inspector", -70);
    const int inspectorWidth = widthOf(*group, "inspector");
    EXPECT_NEAR(inspectorWidth, room * 0.28 + 70, 1);

    QPointer<QWidget> inspector = group->panel("inspector");
    group->setPanel("inspector", nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(inspector.isNull());
    EXPECT_EQ(group->count(), 1);
    EXPECT_EQ(widthOf(*group, "stage"), 1000);
    // The inspector's size stays stored while it is out.
    EXPECT_NEAR(readPanelSizes(*storage->getItem("tovel-panels:tovel-stage-top"))->at("inspector"),
                (room * 0.28 + 70) * 100 / room, 0.2);

    group->setPanel("inspector", new QWidget);
    QCoreApplication::processEvents();
    EXPECT_EQ(group->count(), 2);
    EXPECT_NEAR(widthOf(*group, "inspector"), inspectorWidth, 1);
    EXPECT_TRUE(group->handleBefore("inspector")->isVisible());
}

TEST_F(PanelGroupTest, ResetRemovesExactlyTheStoredSizesAndLiveGroupsReturnToTheDefaults) {
    auto layout = makeGroup("tovel-layout-v3", LAYOUT);
    auto top = makeGroup("tovel-stage-top", TOP);
    drag(*layout, "centre", 150);
    drag(*top, "inspector", -100);
    storage->setItem("tovel-sections-v1", "[]");
    storage->setItem("tovel.mcp.enabled", "false");
    storage->setItem("tovel-panelsX", "kept");
    ASSERT_TRUE(storage->getItem("tovel-panels:tovel-layout-v3"));
    ASSERT_TRUE(storage->getItem("tovel-panels:tovel-stage-top"));

    resetPanelLayout();

    std::vector<std::string> keys = restartStorage()->keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"tovel-panelsX", "tovel-sections-v1",
                                              "tovel.mcp.enabled"}));
    EXPECT_NEAR(widthOf(*layout, "library"), (1000 - 8) * 0.2, 1);
    EXPECT_NEAR(widthOf(*top, "inspector"), (1000 - 4) * 0.28, 1);
    // Still a live group afterwards: a new drag is stored again.
    drag(*layout, "centre", 50);
    EXPECT_TRUE(storage->getItem("tovel-panels:tovel-layout-v3"));
}

TEST_F(PanelGroupTest, HandlesAreFourPixelsWithSplitCursorsAndNames) {
    auto group = makeGroup("tovel-layout-v3", LAYOUT);
    PanelGroup rows("tovel-stage-v2", Qt::Vertical,
                    {{"top", 58, 22, 100}, {"timeline", 42, 14, 100}});
    rows.setPanel("top", new QWidget);
    rows.setPanel("timeline", new QWidget);
    PanelHandle* column = group->handleBefore("centre");
    PanelHandle* row = rows.handleBefore("timeline");
    ASSERT_TRUE(column && row);
    EXPECT_EQ(column->width(), PANEL_HANDLE_PX);
    EXPECT_EQ(column->cursor().shape(), Qt::SplitHCursor);
    EXPECT_EQ(row->cursor().shape(), Qt::SplitVCursor);
    EXPECT_FALSE(column->accessibleName().isEmpty());
    EXPECT_EQ(group->handleBefore("library"), nullptr);
}

}  // namespace
}  // namespace reelmint
