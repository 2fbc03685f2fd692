// The destructive-action question as a warning box over the main window. The box opens
// window-modal and the awaiting coroutine gets the answer when it closes; no nested event
// loop runs meanwhile.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <string>

#include "platform/confirm_destructive.h"

namespace reelmint {

// Yes when the user picks Yes; no for No, Escape, a closed box, a window that is gone or
// goes away while asking.
QCoro::Task<bool> askDestructiveQuestion(QPointer<QWidget> window, std::string message,
                                         std::string title);

// The asker that confirmDestructive uses, bound to `window`.
DestructiveAsker destructiveAskerFor(QWidget* window);

}  // namespace reelmint
