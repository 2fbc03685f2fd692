/*
 * Serves one process-wide hub that keeps a listener list per event name. on() creates the list
 * when a name is new; emit() and listenerCount() merely look it up, so an unknown name adds
 * nothing.
 */
#include "lib/events.h"

namespace reelmint {

EventHub& EventHub::instance() {
    static EventHub hub;
    return hub;
}

Subscription EventHub::on(std::string_view name, Handler handler) {
    return listeners_[std::string(name)].add(std::move(handler));
}

void EventHub::emit(std::string_view name, const Json& detail) {
    auto it = listeners_.find(name);
    if (it != listeners_.end()) it->second.notify(detail);
}

std::size_t EventHub::listenerCount(std::string_view name) const {
    auto it = listeners_.find(name);
    return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace reelmint
