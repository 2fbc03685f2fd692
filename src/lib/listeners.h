// A list of callbacks with the delivery rules every registry here shares (the event hub, the
// in-app drag): listeners hear a notification in the order they were added; the ones present
// when it starts hear it, except those removed meanwhile; one that throws is reported to the
// unhandled-exception hook and does not stop the others. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "lib/async.h"
#include "lib/subscription.h"

namespace reelmint {

template <class... Args>
class Listeners {
public:
    using Fn = std::function<void(Args...)>;

    Listeners() = default;
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // The listener hears every notification until the handle ends; the list must outlive
    // the handle.
    [[nodiscard]] Subscription add(Fn fn) {
        const std::uint64_t id = nextId_++;
        entries_.push_back({id, std::make_shared<Slot>(Slot{std::move(fn), false})});
        return Subscription([this, id] {
            std::erase_if(entries_, [id](const Entry& e) {
                // Marked too, so a delivery already under way skips it. The callback itself
                // stays alive: it may be the one ending its own handle.
                if (e.id == id) e.slot->removed = true;
                return e.id == id;
            });
        });
    }

    void notify(Args... args) const {
        // A copy, so listeners may add or remove listeners while the notification is delivered.
        const std::vector<Entry> snapshot = entries_;
        for (const Entry& e : snapshot) {
            if (e.slot->removed) continue;
            try {
                e.slot->fn(args...);
            } catch (...) {
                reportUnhandledException(std::current_exception());
            }
        }
    }

    std::size_t size() const { return entries_.size(); }

private:
    struct Slot {
        Fn fn;
        bool removed;
    };
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Slot> slot;
    };
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
};

}  // namespace reelmint
