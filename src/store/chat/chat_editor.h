// The editor store as the chat sees it: which project it holds, its store and live
// timeline, and the few things the chat asks of it after a turn. The editor store installs
// it; until then the chat owns no project (it saves nothing and takes no checkpoints).
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "lib/json.h"
#include "lib/seam.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint {

struct ChatEditorHooks {
    // The project the editor holds; empty when none.
    std::function<std::string()> projectId;
    // The editor's store of that project.
    std::function<ProjectStorePtr()> store;
    // The live timeline; null when the editor holds none.
    std::function<TimelinePtr()> timeline;
    // Reads the timeline again, so the agent's edits show.
    std::function<void()> reloadTimeline;
    // Reads the media list again (a generation landed or failed).
    std::function<void()> refreshMedia;
    // The project's configuration sent with every round ({settings}), or null.
    std::function<QCoro::Task<Json>()> projectRules;
};

Seam<ChatEditorHooks>& chatEditorSeam();

}  // namespace reelmint
