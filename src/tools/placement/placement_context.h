// What the placement probes and preflights work with: the project's store (every reference
// resolves through it), the runner that starts ffprobe, the caller's Stop signal, and the
// way to read the project's current timeline.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "lib/abort.h"
#include "platform/command_runner.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// The project's current timeline: the open session's snapshot, else the file. Throws when
// it cannot be read.
using LoadTimeline = std::function<QCoro::Task<TimelinePtr>()>;

struct PlacementContext {
    ProjectStorePtr store;
    std::shared_ptr<CommandRunner> runner;
    AbortSignalPtr signal;  // may be null
    LoadTimeline loadTimeline;
};

}  // namespace reelmint
