#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>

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

}  // namespace
}  // namespace reelmint
