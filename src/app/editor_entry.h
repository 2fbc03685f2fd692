// The editor as the host's start-up runs it: its application object, then everything it
// installs before its window (termination signals, error reporting, crash watch, global
// handlers, the backend address, the theme) and the window itself.
#pragma once

#include "host/lib/start_up.h"

namespace reelmint {

EditorEntry editorEntry();

}  // namespace reelmint
