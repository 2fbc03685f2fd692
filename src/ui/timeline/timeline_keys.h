// The timeline panel's keys: an application event filter on key presses, active while the
// panel is visible. Each press is matched against the shortcut table once, at the widget it
// was first sent to; a matched row acts and consumes the press, except where the row needs a
// selected clip and there is none (the focused widget then gets the key). Presses while the
// user types in a text field, or while a modal overlay is open in the window, are left alone.
#pragma once

#include <QObject>

#include "ui/shortcuts.h"

class QWidget;

namespace reelmint {

class TimelineEditor;

class TimelineKeys final : public QObject {
public:
    explicit TimelineKeys(TimelineEditor* panel);

    // True when the press acted (and is consumed).
    bool handle(const KeyInput& in);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TimelineEditor* panel_;
};

// Focus in a line edit, an editable text box, a spin box or an editable combo box.
bool isTyping(const QWidget* focus);

}  // namespace reelmint
