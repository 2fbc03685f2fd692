/*
 * Checks what a main window shows from the start, namely title, size, minimum size and central
 * shell, and that it closes when asked, then the application-wide identity with the window's icon
 * and drop setting.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

#include "host/manifest/manifest.h"

namespace reelmint {
namespace {

TEST(MainWindow, OpensWithItsTitleSizeAndShell) {
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Reelmint"));
    EXPECT_EQ(window.size(), QSize(1280, 820));
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    // Asserted first, because a null shell would also equal a missing central widget.
    ASSERT_NE(window.shell(), nullptr);
    EXPECT_EQ(window.centralWidget(), window.shell());

    window.resize(400, 300);  // cannot go below the minimum
    EXPECT_EQ(window.size(), QSize(900, 600));
    EXPECT_TRUE(window.close());
}

TEST(MainWindow, CarriesTheApplicationIdentity) {
    // Sets values shared by the whole application, so it must run before they are read.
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

}  // namespace
}  // namespace reelmint
