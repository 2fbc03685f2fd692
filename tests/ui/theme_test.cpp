/*
 * Checks the look of the application theme by its results: painted pixels, the finished style
 * sheet text and the reduced motion switch. The first test builds stock Qt controls one after
 * another in a dark window, grabs each as an image and measures how much of it is pale grey. The
 * other two call the theme's functions directly and compare the strings and flags they return. The
 * reduced motion test changes the process environment and removes its variable at the end.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "ui_test_env.h"

namespace reelmint {
namespace {

class ThemeTest : public test::UiTest {};

TEST_F(ThemeTest, StockControlsAreDarkNotDefaultGrey) {
    struct Case {
        // Holds a factory and not a widget, so a control exists only during its own turn in the
        // loop, which owns and deletes it.
        const char* name;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"QPushButton", [] { return new QPushButton(QStringLiteral("Open")); }},
        {"QToolButton", [] { return new QToolButton(); }},
        {"QLineEdit", [] { return new QLineEdit(QStringLiteral("Project name")); }},
        {"QPlainTextEdit", [] { return new QPlainTextEdit(QStringLiteral("Message")); }},
        {"QComboBox",
         [] {
             auto* box = new QComboBox();
             box->addItems({QStringLiteral("1080p"), QStringLiteral("720p")});
             return box;
         }},
        {"QSpinBox", [] { return new QSpinBox(); }},
        {"QCheckBox", [] { return new QCheckBox(QStringLiteral("Burn captions")); }},
        {"QLabel", [] { return new QLabel(QStringLiteral("Duration")); }},
        {"QProgressBar",
         [] {
             auto* bar = new QProgressBar();
             bar->setValue(40);
             return bar;
         }},
        {"QScrollBar",
         [] {
             auto* bar = new QScrollBar(Qt::Vertical);
             bar->setRange(0, 100);
             return bar;
         }},
        {"QListWidget",
         [] {
             auto* list = new QListWidget();
             list->addItems({QStringLiteral("clip.mp4"), QStringLiteral("music.wav")});
             list->setCurrentRow(0);
             return list;
         }},
        {"QMenu",
         [] {
             auto* menu = new QMenu();
             menu->addAction(QStringLiteral("New project"));
             menu->addSeparator();
             menu->addAction(QStringLiteral("Quit"))->setEnabled(false);
             return menu;
         }},
    };
    QWidget window;
    window.resize(400, 300);
    window.setAutoFillBackground(true);  // the window's own fill comes from the palette
    window.show();
    // The background token is #0f0f11, with channels of 15 to 17 out of 255, so a limit of 30
    // leaves some room but rejects a light window.
    EXPECT_LT(test::meanLuma(window.grab().toImage()), 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = c.make();
        // A menu is a popup window of its own; setParent() would drop its window flags and turn it
        // into a plain child.
        if (!qobject_cast<QMenu*>(widget)) widget->setParent(&window);
        // Some controls are tiny when empty. The minimum of 120 by 24 gives the share enough
        // pixels to mean something.
        widget->resize(std::max(widget->sizeHint().width(), 120),
                       std::max(widget->sizeHint().height(), 24));
        widget->show();
        QCoreApplication::processEvents();
        // Qt's light default fills most of a control with pale grey; the theme's fills are
        // near black or accent, and only text may be pale.
        EXPECT_LT(test::paleGreyShare(widget->grab().toImage()), 0.2);
        // Deleting the control also takes it out of the window, so it cannot cover or outlive the
        // next case.
        delete widget;
    }
}

TEST_F(ThemeTest, TheStyleSheetIsBuiltFromTokensOnly) {
    const QString sheet = theme::styleSheet();
    EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << "a token was left unreplaced";
    EXPECT_TRUE(sheet.contains(theme::ACCENT.css()));
    // The opacity becomes an alpha of 0 to 255: 0.4 × 255 = 102. Without an opacity the short hex
    // form is used, as the next line shows.
    EXPECT_EQ(theme::EDGE.css(0.4), QStringLiteral("rgba(42, 42, 49, 102)"));
    EXPECT_EQ(theme::BG.css(), QStringLiteral("#0f0f11"));
}

TEST_F(ThemeTest, ReducedMotionFollowsItsSwitch) {
    const struct {
        const char* value;
        bool reduced;
    } cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        // The variable changes between calls in one process, so the function has to read it each
        // time and not keep its first answer.
        qputenv("TOVEL_REDUCED_MOTION", c.value);
        EXPECT_EQ(theme::reducedMotion(), c.reduced) << c.value;
    }
    qunsetenv("TOVEL_REDUCED_MOTION");
    EXPECT_FALSE(theme::reducedMotion());
}

}  // namespace
}  // namespace reelmint
