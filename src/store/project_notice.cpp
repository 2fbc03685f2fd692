/*
 * Holds at most one message: notify signals even when the text is the same, while clear signals
 * only if there was something to remove.
 */
#include "store/project_notice.h"

namespace reelmint {

ProjectNoticeStore::ProjectNoticeStore(QObject* parent) : QObject(parent) {}

void ProjectNoticeStore::notify(std::string message) {
    message_ = std::move(message);
    Q_EMIT changed();
}

void ProjectNoticeStore::clear() {
    if (!message_) return;
    message_.reset();
    Q_EMIT changed();
}

ProjectNoticeStore& useProjectNotice() {
    static ProjectNoticeStore* store = new ProjectNoticeStore();
    return *store;
}

}  // namespace reelmint
