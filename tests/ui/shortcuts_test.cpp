// The shortcut table's matcher, labels and the key values a Qt key event becomes.
#include "ui/shortcuts.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <map>
#include <string>
#include <vector>

namespace reelmint {
namespace {

// Takes the modifiers as ctrl, shift, alt, meta, while KeyInput is filled as ctrl, meta, shift,
// alt, so the return line reorders them. key("c", false, false, false, true) becomes {"c", ctrl
// false, meta true, shift false, alt false}.
KeyInput key(std::string k, bool ctrl = false, bool shift = false, bool alt = false,
             bool meta = false) {
    return KeyInput{std::move(k), ctrl, meta, shift, alt};
}

// The ids among every row that a press fires.
std::vector<std::string> firing(const KeyInput& in) {
    std::vector<std::string> ids;
    // The loop runs through the whole table and does not stop at a first match, so two rows that
    // claim the same press show up as two ids and fail the comparison. The ids come out in table
    // order.
    for (const Shortcut& s : SHORTCUTS)
        if (hit(in, s.id)) ids.emplace_back(s.id);
    return ids;
}

TEST(Shortcuts, EachPressFiresTheRowItsModifiersSay) {
    struct Case {
        const char* what;
        KeyInput in;
        std::vector<std::string> ids;
    };
    // An empty id list expects that nothing fires. The rows mostly come in pairs that share a key
    // and differ in a modifier: Ctrl+Alt+0 must give paneInspector alone and Ctrl+0 paneLibrary
    // alone, so an extra Alt has to rule a row out. With Shift held, letters are passed in upper
    // case, as in "A" or "Z".
    const std::vector<Case> cases{
        {"Ctrl+C", key("c", true), {"copy"}},
        {"C", key("c"), {"toolRazor"}},
        {"Meta+C counts as Cmd", key("c", false, false, false, true), {"copy"}},
        {"Ctrl+Y", key("y", true), {"redo"}},
        {"Y", key("y"), {"toolSlip"}},
        {"Ctrl+A", key("a", true), {"selectAll"}},
        {"A", key("a"), {"selectForwardTrack"}},
        {"Shift+A (key A)", key("A", false, true), {"selectForwardAll"}},
        {"Ctrl+Shift+Z", key("Z", true, true), {"redo"}},
        {"Ctrl+Z", key("z", true), {"undo"}},
        {"Shift+Delete", key("Delete", false, true), {"delete"}},
        {"Backspace", key("Backspace"), {"delete"}},
        {"Alt+Shift+Right", key("ArrowRight", false, true, true), {"nudge"}},
        {"Right", key("ArrowRight"), {"step"}},
        {"Shift+Left", key("ArrowLeft", false, true), {"step"}},
        {"Ctrl+Right", key("ArrowRight", true), {}},
        {"Shift+E", key("E", false, true), {"toggleEnabled"}},
        {"E", key("e"), {}},
        {"Ctrl+Alt+0", key("0", true, false, true), {"paneInspector"}},
        {"Ctrl+0", key("0", true), {"paneLibrary"}},
        {"Ctrl+Alt+A", key("a", true, false, true), {"paneAssistant"}},
        {"Space", key(" "), {"play"}},
        {"=", key("="), {"zoomIn"}},
        {"Ctrl alone", key("Control", true), {}},
        {"Shift alone", key("Shift", false, true), {}},
        {"Alt alone", key("Alt", false, false, true), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(firing(c.in), c.ids) << c.what;
}

// The second argument picks the symbols: redo reads "⌘+Shift+Z" with true and "Ctrl+Shift+Z" with
// false.
TEST(Shortcuts, LabelsAndTheTable) {
    EXPECT_EQ(shortcutLabel("nudge", true), "⌥+←/→");
    EXPECT_EQ(shortcutLabel("step", false), "←/→");
    EXPECT_EQ(shortcutLabel("redo", false), "Ctrl+Shift+Z");
    EXPECT_EQ(shortcutLabel("redo", true), "⌘+Shift+Z");
    EXPECT_EQ(shortcutLabel("paneInspector", false), "Ctrl+Alt+0");
    EXPECT_EQ(shortcutLabel("delete", false), "Del");
    EXPECT_EQ(shortcutLabel("play", false), "Space");
    EXPECT_EQ(shortcutLabel("deselect", false), "Esc");
    // An unknown id gives an empty label instead of a failure.
    EXPECT_EQ(shortcutLabel("nope", false), "");
    // A command with several key combinations lists them in order, and shortcutLabel gives the
    // first of them: "Ctrl+Shift+Z" for redo, not "Ctrl+Y".
    EXPECT_EQ(shortcutLabels("redo", false), (std::vector<std::string>{"Ctrl+Shift+Z", "Ctrl+Y"}));
    EXPECT_EQ(shortcutLabel("undo"), "Ctrl+Z") << "labels print Ctrl here";

    std::map<std::string_view, int> perSection;
    // operator[] starts a missing section at 0, so each row adds one to its section's count.
    for (const Shortcut& s : SHORTCUTS) ++perSection[sectionName(s.section)];
    // The total and the counts per section have to change together when a row is added or removed:
    // 9 + 5 + 8 + 4 + 5 = 31.
    EXPECT_EQ(SHORTCUTS.size(), 31U);
    EXPECT_EQ(perSection,
              (std::map<std::string_view, int>{
                  {"Edit", 9}, {"Tools", 5}, {"Timeline", 8}, {"Playback", 4}, {"View", 5}}));
}

TEST(Shortcuts, QtKeyEventsBecomeBrowserKeyValues) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        std::string value;
    };
    // The event's text alone is not enough to find the value. Ctrl+D carries character 4 and must
    // still give "d", Ctrl+Alt+0 carries no text and must give "0", and Backspace and Escape carry
    // control characters but must give their names. Shift shows in the letter's case: "a" against
    // "A".
    const std::vector<Case> cases{
        {Qt::Key_A, Qt::NoModifier, "a", "a"},
        {Qt::Key_A, Qt::ShiftModifier, "A", "A"},
        // Ctrl turns the text into a control character.
        {Qt::Key_D, Qt::ControlModifier, QString(QChar(4)), "d"},
        {Qt::Key_Space, Qt::NoModifier, " ", " "},
        {Qt::Key_Left, Qt::AltModifier, "", "ArrowLeft"},
        {Qt::Key_Delete, Qt::ShiftModifier, "", "Delete"},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", "Backspace"},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", "Escape"},
        {Qt::Key_Home, Qt::NoModifier, "", "Home"},
        {Qt::Key_Plus, Qt::ShiftModifier, "+", "+"},
        {Qt::Key_Underscore, Qt::ShiftModifier, "_", "_"},
        {Qt::Key_0, Qt::ControlModifier | Qt::AltModifier, "", "0"},
    };
    for (const Case& c : cases) {
        // The event is built directly and handed to the conversion, so no widget, focus or event
        // loop takes part.
        const QKeyEvent e(QEvent::KeyPress, c.key, c.mods, c.text);
        const KeyInput in = keyInputOf(e);
        EXPECT_EQ(in.key, c.value) << c.value;
        EXPECT_EQ(in.ctrl, bool(c.mods & Qt::ControlModifier)) << c.value;
        EXPECT_EQ(in.shift, bool(c.mods & Qt::ShiftModifier)) << c.value;
        EXPECT_EQ(in.alt, bool(c.mods & Qt::AltModifier)) << c.value;
    }
}

}  // namespace
}  // namespace reelmint
