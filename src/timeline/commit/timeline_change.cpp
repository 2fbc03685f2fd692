#include "timeline/commit/timeline_change.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "lib/async.h"

namespace reelmint {

namespace {

struct Listener {
    std::uint64_t id;
    std::shared_ptr<TimelineChangeListener> call;
};

struct Registry {
    std::vector<Listener> listeners;
    std::uint64_t nextId = 1;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

Subscription onTimelineChange(TimelineChangeListener listener) {
    Registry& r = registry();
    const std::uint64_t id = r.nextId++;
    r.listeners.push_back({id, std::make_shared<TimelineChangeListener>(std::move(listener))});
    return Subscription([id] {
        std::erase_if(registry().listeners, [id](const Listener& l) {
            // Emptied too, so a delivery already under way skips it.
            if (l.id == id) *l.call = nullptr;
            return l.id == id;
        });
    });
}

void emitTimelineChange(const TimelinePtr& timeline, const std::string& source,
                        const std::optional<std::string>& projectDir, std::optional<bool> dirty) {
    const TimelineChange change{source, projectDir, dirty};
    // A copy, so listeners may register or unregister while the change is delivered.
    const std::vector<Listener> listeners = registry().listeners;
    for (const Listener& listener : listeners) {
        if (!*listener.call) continue;
        try {
            (*listener.call)(timeline, change);
        } catch (...) {
            reportUnhandledException(std::current_exception());
        }
    }
}

}  // namespace reelmint
