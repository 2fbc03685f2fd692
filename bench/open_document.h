// An open project document for benchmarks of code that commits through one: its children own
// nothing, and its timeline session starts from the given snapshot.
#pragma once

#include <memory>

#include "project/project_document.h"
#include "run_to_end.h"

namespace reelmint::bench {

class NoChildren : public ProjectChildren {
public:
    QCoro::Task<ChildrenOpenOutcome> open(ProjectChildArgs) override {
        co_return ChildrenOpenOutcome::Loaded;
    }
    QCoro::Task<void> dispose(ProjectChildArgs) override { co_return; }
};

inline ProjectDocumentPtr documentOver(TimelinePtr timeline) {
    auto doc = ProjectDocument::create(asProjectId("bench"), std::make_shared<NoChildren>());
    runToEnd(doc->open());
    ProjectDocument::TimelineLoad load = [timeline]() -> QCoro::Task<TimelinePtr> {
        co_return timeline;
    };
    runToEnd(doc->timelineSession(std::move(load)));
    return doc;
}

}  // namespace reelmint::bench
