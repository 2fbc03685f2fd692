#include "host/lib/application_menu.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "brand/brand.h"
#include "host/lib/qt_text.h"
#include "host/manifest/app_icon.h"
#include "host/manifest/manifest.h"
#include "platform/exit_request.h"

namespace reelmint {

using detail::qtText;

namespace {

// QLineEdit, QTextEdit and QPlainTextEdit share these slot names but no base class.
template <class Field>
void editField(Field* field, TextEdit edit) {
    const bool writable = !field->isReadOnly();
    switch (edit) {
        case TextEdit::Undo:
            if (writable) field->undo();
            break;
        case TextEdit::Redo:
            if (writable) field->redo();
            break;
        case TextEdit::Cut:
            if (writable) field->cut();
            break;
        case TextEdit::Copy:
            field->copy();
            break;
        case TextEdit::Paste:
            if (writable) field->paste();
            break;
        case TextEdit::SelectAll:
            field->selectAll();
            break;
    }
}

struct EditItem {
    const char* label;
    QKeySequence::StandardKey keys;
    TextEdit edit;
};

constexpr EditItem EDIT_ITEMS[] = {
    {"Undo", QKeySequence::Undo, TextEdit::Undo},
    {"Redo", QKeySequence::Redo, TextEdit::Redo},
    {"Cut", QKeySequence::Cut, TextEdit::Cut},
    {"Copy", QKeySequence::Copy, TextEdit::Copy},
    {"Paste", QKeySequence::Paste, TextEdit::Paste},
    {"Select All", QKeySequence::SelectAll, TextEdit::SelectAll},
};

// The platform's quit key; Ctrl+Q, the desktop's usual one, where the platform theme names
// none (the offscreen and minimal platforms).
QKeySequence quitKeys() {
    const QKeySequence keys(QKeySequence::Quit);
    return keys.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : keys;
}

}  // namespace

void editFocusedText(TextEdit edit) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        focus = combo->lineEdit();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus))
        focus = spin->findChild<QLineEdit*>();

    if (auto* line = qobject_cast<QLineEdit*>(focus))
        editField(line, edit);
    else if (auto* text = qobject_cast<QTextEdit*>(focus))
        editField(text, edit);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        editField(plain, edit);
}

ApplicationMenu::ApplicationMenu() : menu_(std::make_unique<QMenu>(qtText(BRAND.displayName))) {
    QMenu* menu = menu_.get();
    QAction* about = menu->addAction(QStringLiteral("About ") + qtText(BRAND.displayName));
    QObject::connect(about, &QAction::triggered, menu, [this] { showAbout(); });
    menu->addSeparator();

    for (const EditItem& item : EDIT_ITEMS) {
        QAction* action = menu->addAction(QString::fromLatin1(item.label));
        // The keys are shown but never taken from the window: a widget shortcut of the menu
        // is live only while the menu bar has focus, so Ctrl+Z and the rest still reach the
        // focused field and the editor's own key handling.
        action->setShortcut(QKeySequence(item.keys));
        action->setShortcutContext(Qt::WidgetShortcut);
        QObject::connect(action, &QAction::triggered, menu,
                         [edit = item.edit] { editFocusedText(edit); });
    }
    menu->addSeparator();

    QAction* hide = menu->addAction(QStringLiteral("Hide"));
    QObject::connect(hide, &QAction::triggered, menu, [this] {
        if (window_) window_->showMinimized();
    });
    // Quitting closes the window, so its close handling can save or ask first.
    QAction* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setShortcut(quitKeys());
    QObject::connect(quit, &QAction::triggered, menu, [] { requestExit(); });
}

ApplicationMenu::~ApplicationMenu() = default;

void ApplicationMenu::attachTo(QMainWindow* window) {
    window_ = window;
    QMenuBar* bar = window->menuBar();
    const QList<QAction*> present = bar->actions();
    bar->insertMenu(present.isEmpty() ? nullptr : present.front(), menu_.get());
}

void ApplicationMenu::showAbout() {
    // Never exec(): a nested event loop would run the editor's work inside this call.
    auto* box = new QMessageBox(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About ") + qtText(BRAND.displayName));
    box->setTextFormat(Qt::PlainText);
    box->setText(qtText(BRAND.displayName));
    box->setInformativeText(QStringLiteral("Version ") + qtText(appIdentity().version));
    box->setIconPixmap(appIcon().pixmap(64, 64));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

}  // namespace reelmint
