/*
 * Passes notices to the hook held in one process-wide seam; each call works on its own copy of the
 * hook and does nothing when the wanted function is empty.
 */
#include "project/project_notice_hook.h"

namespace reelmint {

Seam<ProjectNoticeHook>& projectNoticeSeam() {
    static Seam<ProjectNoticeHook> seam;
    return seam;
}

void notifyProjectNotice(std::string message) {
    const ProjectNoticeHook hook = projectNoticeSeam().get();
    if (hook.notify) hook.notify(std::move(message));
}

void withdrawProjectNotice(const std::string& message) {
    const ProjectNoticeHook hook = projectNoticeSeam().get();
    if (hook.withdraw) hook.withdraw(message);
}

}  // namespace reelmint
