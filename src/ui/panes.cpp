/*
 * Keeps one flag per hideable pane, loads the flags from local storage and saves them after each
 * change. The key filter and other callers go through Panes, which changes a flag, saves, and then
 * emits changed(). Ids are turned into flags by slot(), so an unknown id is harmless to the public
 * calls. The filter sits on the application and picks out the key presses of its own window.
 */
#include "ui/panes.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "lib/json.h"
#include "lib/local_storage.h"

namespace reelmint {

namespace {

// xkb keycodes of the physical keys (evdev + 8).
constexpr quint32 XKB_KEY_A = 38;
constexpr quint32 XKB_DIGIT_0 = 19;
constexpr quint32 XKB_NUMPAD_0 = 90;

// The pointer leads into `v` itself, so writing through it changes the caller's struct. Callers
// that take an id from outside must check for null.
bool* slot(PaneVisibility& v, PaneId id) {
    if (id == "library") return &v.library;
    if (id == "inspector") return &v.inspector;
    if (id == "chat") return &v.chat;
    return nullptr;
}

class PaneKeys final : public QObject {
public:
    PaneKeys(QWidget* window, Panes& panes) : QObject(window), window_(window), panes_(panes) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        // Read once per press, where it was first sent, in this window only.
        auto* widget = qobject_cast<QWidget*>(watched);
        // A dialog that is a window of its own does not match, so its keys pass through untouched.
        if (!widget || widget->window() != window_) return false;
        QWidget* focus = QApplication::focusWidget();
        if (widget != (focus ? focus : window_)) return false;
        const auto* e = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers m = e->modifiers();
        if (!(m & (Qt::ControlModifier | Qt::MetaModifier))) return false;
        const bool alt = m & Qt::AltModifier;
        const quint32 code = e->nativeScanCode();
        bool keyA = false;
        bool key0 = false;
        if (code != 0) {
            keyA = code == XKB_KEY_A;
            key0 = code == XKB_DIGIT_0 || code == XKB_NUMPAD_0;
        } else {
            // No physical code (offscreen): the key itself, the keypad's 0 included.
            keyA = e->key() == Qt::Key_A;
            key0 = e->key() == Qt::Key_0;
        }
        // Ctrl+A without Alt falls through to the final return, which leaves Select All to the
        // focused widget.
        if (keyA && alt) {
            panes_.toggle("chat");
            return true;
        }
        if (key0) {
            panes_.toggle(alt ? "inspector" : "library");
            return true;
        }
        return false;
    }

private:
    QWidget* window_;
    Panes& panes_;
};

}  // namespace

bool PaneVisibility::shown(PaneId id) const {
    // slot() needs a mutable struct, hence the copy. An unknown id counts as shown, which suits
    // panes that never hide.
    PaneVisibility copy = *this;
    const bool* s = slot(copy, id);
    return s ? *s : true;
}

PaneVisibility readPanes(const LocalStorage& storage) {
    PaneVisibility v;
    const auto text = storage.getItem(PANES_STORAGE_KEY);
    if (!text) return v;
    const auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object()) return v;
    for (const PaneId id : PANE_IDS) {
        const auto it = parsed->find(std::string(id));
        // slot() is dereferenced unchecked, so every id in PANE_IDS must have a branch there;
        // save() needs the matching key too.
        if (it != parsed->end() && it->is_boolean()) *slot(v, id) = it->get<bool>();
    }
    return v;
}

Panes::Panes(LocalStorage* storage)
    : storage_(storage ? storage : &LocalStorage::shared()), visible_(readPanes(*storage_)) {}

void Panes::toggle(PaneId id) {
    if (bool* s = slot(visible_, id)) setVisible(id, !*s);
}

void Panes::setVisible(PaneId id, bool on) {
    bool* s = slot(visible_, id);
    // Unknown ids and unchanged values stop here, without a save or a signal.
    if (!s || *s == on) return;
    *s = on;
    save();
    Q_EMIT changed();
}

void Panes::showAll() {
    // Unlike setVisible(), this saves and signals even if every pane was already shown.
    visible_ = PaneVisibility{};
    save();
    Q_EMIT changed();
}

void Panes::save() {
    Json stored = Json::object();
    stored["library"] = visible_.library;
    stored["inspector"] = visible_.inspector;
    stored["chat"] = visible_.chat;
    // A failed save (read-only settings) only means the layout does not persist.
    (void)storage_->setItem(PANES_STORAGE_KEY, stored.dump());
}

Panes& usePanes() {
    // Created on the first call and never deleted, so no destructor runs while the process shuts
    // down.
    static Panes* panes = new Panes();
    return *panes;
}

void installPaneKeys(QWidget* window, Panes& panes) {
    // `window` is the filter's parent, so the filter goes away with it. `panes` is held by
    // reference and must live as long as the window.
    qApp->installEventFilter(new PaneKeys(window, panes));
}

}  // namespace reelmint
