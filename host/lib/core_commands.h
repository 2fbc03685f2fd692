// The host's own commands: trash_path, commit_file, remove_file, kill_process_tree,
// get_env and probe_media_file.
#pragma once

#include <QThreadPool>

#include "host/lib/file_commands.h"

namespace reelmint {

class HostCommands;

// File commands run on the global pool, the probe on `probePool`; the process and
// environment commands answer at once.
void addCoreCommands(HostCommands& commands, FileCommandOps fileOps, QThreadPool* probePool);

}  // namespace reelmint
