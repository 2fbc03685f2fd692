// The pane visibility store over local storage, and the pane keys on a window.
#include "ui/panes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "lib/local_storage.h"
#include "ui_test_env.h"

namespace reelmint::test {
namespace {

class PanesTest : public UiTest {};

TEST_F(PanesTest, StoredVisibilityTakesOnlyKnownBooleans) {
    // Well-formed JSON, but 1,000 arrays deep: reading it has to end in the defaults and not in an
    // exhausted stack.
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "[";
    for (int i = 0; i < 1000; ++i) deep += "]";
    struct Case {
        const char* what;
        // nullopt removes the key, so each case starts from its own state and not from the
        // previous one's.
        std::optional<std::string> stored;
        // The values go library, inspector, chat, and each defaults to true. With library "no" and
        // chat false the string is ignored while its valid neighbour is taken, which gives {true,
        // true, false}.
        PaneVisibility expected;
    };
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, {}},
        {"a string where a boolean goes",
         R"({"library": "no", "chat": false})",
         {true, true, false}},
        {"unknown ids", R"({"stage": false, "inspector": false})", {true, false, true}},
        {"garbage", "{not json", {}},
        {"1,000-deep nesting", deep, {}},
        {"not an object", "[false, false]", {}},
    };
    for (const Case& c : cases) {
        if (c.stored)
            storage->setItem(PANES_STORAGE_KEY, *c.stored);
        else
            storage->removeItem(PANES_STORAGE_KEY);
        EXPECT_EQ(readPanes(*storage), c.expected) << c.what;
    }
}

TEST_F(PanesTest, ChangesAreSavedAndAFailedSaveIsIgnored) {
    Panes panes(storage.get());
    int changes = 0;
    QObject::connect(&panes, &Panes::changed, [&] { ++changes; });
    panes.toggle("inspector");
    EXPECT_FALSE(panes.visible().inspector);
    // A second store opened on the same path shows that the change reached the file and not just
    // the memory of the first store.
    EXPECT_FALSE(readPanes(LocalStorage(storagePath())).inspector);
    panes.showAll();
    EXPECT_EQ(readPanes(LocalStorage(storagePath())), PaneVisibility{});
    // One signal for the toggle and one for showAll().
    EXPECT_EQ(changes, 2);

    // An unwritable settings file: the change holds for this run.
    QFile(storagePath()).setPermissions(QFileDevice::ReadOwner);
    panes.setVisible("chat", false);
    EXPECT_FALSE(panes.visible().chat);
    // Restored so the file is not left read-only after the test.
    QFile(storagePath()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(PanesTest, PaneKeysFindThePhysicalKey) {
    Panes panes(storage.get());
    QWidget window;
    auto* field = new QLineEdit(&window);
    installPaneKeys(&window, panes);
    window.show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Builds the event by hand because QTest::keyClick() cannot carry a native scan code. It goes
    // to the focused field and not to the window, as real typing would.
    const auto press = [&](int key, Qt::KeyboardModifiers mods, quint32 scanCode = 0,
                           const QString& text = {}) {
        QKeyEvent e(QEvent::KeyPress, key, mods, scanCode, 0, 0, text);
        QApplication::sendEvent(field, &e);
        return e.isAccepted();
    };
    // With scan code 0 there is no physical key to go by, so the Qt key decides.
    press(Qt::Key_0, Qt::ControlModifier);
    EXPECT_FALSE(panes.visible().library);
    press(Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(panes.visible().inspector);
    // The keypad modifier is ignored: the same pane toggles back from false to true.
    press(Qt::Key_0, Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier);
    EXPECT_TRUE(panes.visible().inspector);
    press(Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(panes.visible().chat);
    // A layout where Alt turns A into å: the physical key still decides.
    press(Qt::Key_Aring, Qt::ControlModifier | Qt::AltModifier, 38, QStringLiteral("å"));
    // The Qt key here is not A, so it is the scan code that toggles chat back from false to true.
    EXPECT_TRUE(panes.visible().chat);
    // Without Ctrl the keys are text.
    press(Qt::Key_0, Qt::NoModifier, 0, QStringLiteral("0"));
    // Library keeps the false it got from the first press, and the character arrives in the field.
    EXPECT_FALSE(panes.visible().library);
    EXPECT_EQ(field->text(), QStringLiteral("0"));
}

}  // namespace
}  // namespace reelmint::test
