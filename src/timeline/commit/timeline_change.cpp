/*
 * Keeps one listener list for the whole process; subscribing adds to it, and emitting bundles the
 * change details and hands them to that list.
 */
#include "timeline/commit/timeline_change.h"

#include "lib/listeners.h"

namespace reelmint {

namespace {

Listeners<const TimelinePtr&, const TimelineChange&>& listeners() {
    // Built on first use, so subscribing works even during static initialisation.
    static Listeners<const TimelinePtr&, const TimelineChange&> instance;
    return instance;
}

}  // namespace

Subscription onTimelineChange(TimelineChangeListener listener) {
    return listeners().add(std::move(listener));
}

void emitTimelineChange(const TimelinePtr& timeline, const std::string& source,
                        const std::optional<std::string>& projectDir, std::optional<bool> dirty) {
    listeners().notify(timeline, TimelineChange{source, projectDir, dirty});
}

}  // namespace reelmint
