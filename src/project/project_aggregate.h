// A point-in-time read of a project: the timeline as the editor holds it (which may be ahead
// of the file while autosave catches up), with the catalogue and the settings as stored.
// The bundle reads through it, so it carries unsaved edits.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

#include "lib/json.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint {

enum class TimelineSource {
    Memory,  // the project's open document holds a timeline session
    Disk,
};

// "memory" or "disk".
std::string_view timelineSourceName(TimelineSource source);

struct ProjectAggregate {
    std::string projectDir;
    TimelinePtr timeline;
    TimelineSource timelineSource = TimelineSource::Disk;
    // {version, clips, folders} as stored; an empty catalogue when missing or corrupt.
    Json library;
    // The settings object, or null when absent or unreadable.
    Json project = nullptr;
};

// Never throws: a timeline that cannot be read is the empty one at the default canvas, so
// consumers see a valid timeline that references nothing. Writes nothing, apart from the
// recovery read moving a corrupt catalogue aside.
QCoro::Task<ProjectAggregate> projectAggregate(ProjectStorePtr store);

}  // namespace reelmint
