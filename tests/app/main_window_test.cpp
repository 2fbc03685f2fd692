#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

#include "host/manifest/manifest.h"
#include "store/close_coordinator.h"
#include "store/project_notice.h"
#include "ui/close_failed_dialog.h"
#include "ui/overlay.h"
#include "ui/project_notice_bar.h"

namespace reelmint {
namespace {

TEST(MainWindow, OpensWithItsTitleSizeAndShell) {
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Reelmint"));
    EXPECT_EQ(window.size(), QSize(1280, 820));
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    ASSERT_NE(window.shell(), nullptr);
    EXPECT_EQ(window.centralWidget(), window.shell());

    window.resize(400, 300);  // cannot go below the minimum
    EXPECT_EQ(window.size(), QSize(900, 600));
    EXPECT_TRUE(window.close());
}

TEST(MainWindow, CarriesTheApplicationIdentity) {
    applyApplicationIdentity();
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral("0.12.0"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("com.tovel.app"));

    MainWindow window;
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{32, 32}, {128, 128}, {256, 256}}));
    // Desktop file drops reach the window as drag-and-drop events.
    EXPECT_TRUE(window.acceptDrops());
}

TEST(MainWindow, TheFailedCloseDialogCoversEverythingWhileAClosePends) {
    CloseCoordinator& coordinator = useCloseCoordinator();
    ProjectNoticeStore& notice = useProjectNotice();
    MainWindow window;
    window.show();
    Overlay other(
        &window, QStringLiteral("Sign in"), [] {}, OverlayOptions{.layer = 1});
    auto* dialog = window.closeFailedDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());

    notice.notify("Couldn't import a.mp4: gone");
    coordinator.setPending({"A", "B"});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(window.projectNoticeBar()->isVisible());
    EXPECT_EQ(dialog->geometry(), window.rect());
    const QPoint centre = dialog->box()->geometry().center();
    QWidget* top = window.childAt(centre);
    EXPECT_TRUE(top == dialog->box() || dialog->box()->isAncestorOf(top));

    coordinator.clearPending();
    notice.clear();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(window.projectNoticeBar()->isVisible());
}

}  // namespace
}  // namespace reelmint
