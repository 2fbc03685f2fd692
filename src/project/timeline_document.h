// What the timeline engine needs of an open project document: its lease (as the mutation
// authority), its lazily made timeline session, its autosave and the library companions of
// composite edits.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "project/autosave_controller.h"
#include "project/mutation.h"
#include "timeline/commit/timeline_session.h"
#include "timeline/model/timeline.h"

namespace reelmint {

class TimelineDocument : public MutationAuthority {
public:
    using TimelineLoad = std::function<QCoro::Task<TimelinePtr>()>;

    // The session, or null until the first gated commit made it.
    virtual const std::shared_ptr<TimelineSession>& timeline() const = 0;
    // The session, made once from load() under the caller's lease.
    virtual QCoro::Task<std::shared_ptr<TimelineSession>> timelineSession(TimelineLoad load) = 0;
    virtual const AutosaveControllerPtr& autosave() const = 0;
    // Run the library companion of `tag`; false when there is none.
    virtual QCoro::Task<bool> runCompositeUndo(std::string tag, MutationContextPtr ctx) = 0;
    virtual QCoro::Task<bool> runCompositeRedo(std::string tag, MutationContextPtr ctx) = 0;
};

using TimelineDocumentPtr = std::shared_ptr<TimelineDocument>;

// The document behind a mutation authority, or null.
inline TimelineDocumentPtr asTimelineDocument(const MutationAuthorityPtr& authority) {
    return std::dynamic_pointer_cast<TimelineDocument>(authority);
}

// The authority document of the folder, or null when none is open.
inline TimelineDocumentPtr timelineDocumentByDir(const std::string& projectDir) {
    return asTimelineDocument(findMutationAuthority(projectDir));
}

}  // namespace reelmint
