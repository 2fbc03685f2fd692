// The application menu, "Reelmint": About, the text-editing items, Hide and Quit. Linux has
// no global application menu, so it is the first menu of the main window's menu bar; the
// editor's own menus follow it on the same bar.
#pragma once

#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <memory>

namespace reelmint {

// What the editing items do to the focused text field.
enum class TextEdit { Undo, Redo, Cut, Copy, Paste, SelectAll };

// Runs `edit` through the focused text field's own slot (a line edit, a text edit, or the
// field of an editable combo box or a spin box); a read-only field only copies and selects.
// Nothing happens when no text field has focus.
void editFocusedText(TextEdit edit);

class ApplicationMenu {
public:
    // Builds the menu, before the window exists.
    ApplicationMenu();
    ~ApplicationMenu();
    ApplicationMenu(const ApplicationMenu&) = delete;
    ApplicationMenu& operator=(const ApplicationMenu&) = delete;

    // Makes the menu the first one of `window`'s menu bar, ahead of any menu already there;
    // Hide and About act on this window from then on.
    void attachTo(QMainWindow* window);

    QMenu* menu() const { return menu_.get(); }

private:
    void showAbout();

    std::unique_ptr<QMenu> menu_;
    QPointer<QMainWindow> window_;
};

}  // namespace reelmint
