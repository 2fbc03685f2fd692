// A registration that ends when its handle is reset or destroyed: listeners of the event
// hub, the timeline change bus and abort signals all hand one of these back.
#pragma once

#include <functional>
#include <utility>

namespace reelmint {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Ends the registration now; safe to call twice.
    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }
    // Keeps the registration for the life of the registry (nothing will end it).
    void release() { cancel_ = {}; }
    explicit operator bool() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

}  // namespace reelmint
