/*
 * Puts two notices into the store behind a bar on a shown window: the later one must appear with
 * its tags as literal text, keep its place when the window shrinks, and leave the store empty once
 * dismissed.
 */
#include "ui/project_notice_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "store/project_notice.h"
#include "ui/button.h"
#include "ui_test_env.h"

namespace reelmint::test {
namespace {

class ProjectNoticeBarTest : public UiTest {};

TEST_F(ProjectNoticeBarTest, ShowsTheLatestNoticeNearTheBottomUntilDismissed) {
    QWidget window;
    window.resize(1000, 700);
    ProjectNoticeStore notice;
    auto* bar = new ProjectNoticeBar(&window, notice);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(bar->isVisible());

    notice.notify("Couldn't import a.mp4: gone");
    notice.notify("Couldn't import <b>b.mp4</b>: gone");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text().toStdString(), "Couldn't import <b>b.mp4</b>: gone");
    EXPECT_EQ(bar->findChild<QLabel*>()->textFormat(), Qt::PlainText);

    window.resize(900, 600);
    QCoreApplication::processEvents();
    // QRect::bottom() is top + height - 1, so adding 1 gives the real lower edge to compare with
    // the new height of 600.
    EXPECT_EQ(bar->geometry().bottom() + 1, 600 - PROJECT_NOTICE_BOTTOM_GAP);
    EXPECT_LE(std::abs(bar->geometry().center().x() - window.rect().center().x()), 1);

    QTest::mouseClick(bar->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(notice.message(), std::nullopt);
}

}  // namespace
}  // namespace reelmint::test
