// The editor's side of updating: it only asks the host. Being out of date is never an error:
// a check that fails counts as "no update" and is logged at debug level on reelmint.update.
#pragma once

#include <qcoro/qcorotask.h>

#include <QLoggingCategory>
#include <optional>

#include "host/lib/update_info.h"

namespace reelmint {

Q_DECLARE_LOGGING_CATEGORY(updateLog)

// The newer release, or none: off the desktop, when the host answers none, and when the
// check fails. Never throws.
QCoro::Task<std::optional<UpdateInfo>> checkForUpdate();

// Has the host install the newer release. Ends once the host has it in place and has asked
// the window to close; the application then restarts into it, so the caller shows nothing
// more. Throws the host's message when the installation failed (the running build stays),
// and "updates are desktop-only" off the desktop.
QCoro::Task<void> installUpdate();

}  // namespace reelmint
