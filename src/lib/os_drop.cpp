/*
 * Turns two event hub topics into typed callbacks: each wrapper checks the loosely shaped JSON
 * detail before it calls the listener, and the listener stays registered for as long as the
 * returned Subscription does.
 */
#include "lib/os_drop.h"

#include "lib/events.h"

namespace reelmint {

Subscription onOsDrop(std::string target, std::function<void(std::vector<std::string>)> fn) {
    return EventHub::instance().on(
        EVENT_OS_DROP, [target = std::move(target), fn = std::move(fn)](const Json& detail) {
            // A detail with no target compares as null, so it matches no zone.
            if (!detail.is_object() || detail.value("target", Json()) != target) return;
            std::vector<std::string> paths;
            if (const auto found = detail.find("paths"); found != detail.end() && found->is_array())
                for (const Json& path : *found)
                    if (path.is_string()) paths.push_back(path.get<std::string>());
            fn(std::move(paths));
        });
}

Subscription onOsDragOver(std::function<void(std::optional<std::string>)> fn) {
    return EventHub::instance().on(EVENT_OS_DRAG_OVER, [fn = std::move(fn)](const Json& detail) {
        const auto target = detail.is_object() ? detail.find("target") : detail.end();
        if (!detail.is_object() || target == detail.end() || !target->is_string()) {
            // A missing target still reaches the listener, as nullopt.
            fn(std::nullopt);
            return;
        }
        fn(target->get<std::string>());
    });
}

}  // namespace reelmint
