#include "lib/events.h"

#include <algorithm>
#include <exception>

#include "lib/async.h"

namespace reelmint {

EventHub& EventHub::instance() {
    static EventHub hub;
    return hub;
}

Subscription EventHub::on(std::string_view name, Handler handler) {
    const std::uint64_t id = nextId_++;
    auto& list = listeners_[std::string(name)];
    list.push_back({id, std::make_shared<Handler>(std::move(handler))});
    return Subscription([this, key = std::string(name), id] {
        auto it = listeners_.find(key);
        if (it == listeners_.end()) return;
        std::erase_if(it->second, [id](const Listener& l) {
            // Emptied too, so an emit already under way skips it.
            if (l.id == id) *l.handler = nullptr;
            return l.id == id;
        });
        if (it->second.empty()) listeners_.erase(it);
    });
}

void EventHub::emit(std::string_view name, const Json& detail) {
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    // A copy, so listeners may add or remove listeners while the event is delivered.
    const std::vector<Listener> snapshot = it->second;
    for (const auto& listener : snapshot) {
        if (!*listener.handler) continue;
        try {
            (*listener.handler)(detail);
        } catch (...) {
            reportUnhandledException(std::current_exception());
        }
    }
}

std::size_t EventHub::listenerCount(std::string_view name) const {
    auto it = listeners_.find(name);
    return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace reelmint
