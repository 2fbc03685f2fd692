/*
 * Defines the category behind hostLog, filtered under the name reelmint.host.
 */
#include "host/lib/host_log.h"

namespace reelmint {

Q_LOGGING_CATEGORY(hostLog, "reelmint.host")

}  // namespace reelmint
