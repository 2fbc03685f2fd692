// The host's own log lines (start-up, the data-folder move), under one Qt category so they
// can be told apart from the editor's and filtered with QT_LOGGING_RULES.
#pragma once

#include <QLoggingCategory>

namespace reelmint {

Q_DECLARE_LOGGING_CATEGORY(hostLog)

}  // namespace reelmint
