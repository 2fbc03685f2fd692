// The yes/no question asked before a destructive action. The logic asks through here; the
// window layer installs the dialog that really asks, so nothing below it needs widgets.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "lib/seam.h"

namespace reelmint {

// Shows the question (warning icon, the given title) and gives the answer; may throw.
using DestructiveAsker = std::function<QCoro::Task<bool>(std::string message, std::string title)>;

// Where the window layer installs its asker.
Seam<DestructiveAsker>& destructiveAskerSeam();

// The asker's answer. An empty title means BRAND.displayName. Never proceeds when it
// cannot ask: without an asker, or when the asker fails, the answer is no.
QCoro::Task<bool> confirmDestructive(std::string message, std::string title = {});

}  // namespace reelmint
