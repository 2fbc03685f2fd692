// The video export the user starts and watches: the export tool run through the project's
// tool host, exactly as the agent calls it, and the queued encode followed to its end in the
// visible export job. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "store/export_job.h"

namespace reelmint {

// Begins the visible job (its abort cancels the queued export, also before the tool has
// answered), runs "export" with the settings and `outputPath` (none when empty: the tool
// picks the Downloads folder), feeds the job the encode's progress and finishes it "done",
// "failed" or "cancelled" when the encode settles, or "failed" at once when the tool refuses
// or throws. Ends when the job has finished; never throws.
QCoro::Task<void> runVideoExport(std::string projectId, ExportSettings settings,
                                 std::string outputPath);

}  // namespace reelmint
