// GoogleTest main with the Qt application object the test program needs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    // Listing tests (CTest's discovery) needs no application, and gl programs would find no
    // display outside the virtual one.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }

    ::testing::InitGoogleTest(&argc, argv);
#if defined(REELMINT_TEST_APP_CORE)
    QCoreApplication app(argc, argv);
#else
#if defined(REELMINT_TEST_APP_GUI)
    // Widgets tests never need a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
#endif
    QCoreApplication::setApplicationName(QStringLiteral("reelmint-tests"));
    QCoreApplication::setOrganizationName(QStringLiteral("reelmint-tests"));
    return RUN_ALL_TESTS();
}
