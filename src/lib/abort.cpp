/*
 * Carries one cancellation from the thread that aborts to everything watching the signal. onAbort
 * stores callbacks under the mutex, and abort records the reason, sets the flag and then runs them
 * with the mutex released. any() builds on the same two calls to chain signals together.
 */
#include "lib/abort.h"

namespace reelmint {

bool isAbortError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const AbortError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string AbortSignal::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

void AbortSignal::throwIfAborted() const {
    if (aborted()) throw AbortError(reason());
}

Subscription AbortSignal::onAbort(std::function<void()> callback) {
    {
        std::unique_lock lock(mutex_);
        // Checked under the mutex that abort holds while it sets the flag and takes the list, so a
        // callback is either in that list or run below, never lost between the two.
        if (!aborted_.load(std::memory_order_acquire)) {
            const std::uint64_t id = nextId_++;
            callbacks_.push_back({id, std::move(callback)});
            std::weak_ptr<AbortSignal> weak = weak_from_this();
            return Subscription([weak, id] {
                if (auto self = weak.lock()) {
                    std::lock_guard l(self->mutex_);
                    std::erase_if(self->callbacks_, [id](const Callback& c) { return c.id == id; });
                }
            });
        }
    }
    // Runs after the lock is released, since a callback that calls reason() would otherwise
    // deadlock on the mutex.
    callback();
    return {};
}

void AbortSignal::abort(std::string reason) {
    std::vector<Callback> callbacks;
    {
        std::lock_guard lock(mutex_);
        // A second abort leaves here, so the first reason stays.
        if (aborted_.load(std::memory_order_acquire)) return;
        reason_ = std::move(reason);
        aborted_.store(true, std::memory_order_release);
        callbacks.swap(callbacks_);
    }
    for (auto& c : callbacks) c.fn();
}

AbortSignalPtr AbortSignal::any(const AbortSignalPtr& a, const AbortSignalPtr& b) {
    auto combined = std::make_shared<AbortSignal>();
    std::weak_ptr<AbortSignal> weak = combined;
    for (const auto& input : {a, b}) {
        if (!input) continue;
        // Held weakly because the input stores this callback: a strong pointer would make the
        // input own itself.
        std::weak_ptr<AbortSignal> source = input;
        auto link = input->onAbort([weak, source] {
            auto target = weak.lock();
            auto from = source.lock();
            if (target && from) target->abort(from->reason());
        });
        // Locked only after onAbort returns: an input that has already aborted calls abort on
        // `combined` at once, which takes this same mutex.
        std::lock_guard lock(combined->mutex_);
        combined->upstream_.push_back(std::move(link));
    }
    return combined;
}

AbortSignalPtr AbortSignal::abortedWith(std::string reason) {
    auto signal = std::make_shared<AbortSignal>();
    signal->abort(std::move(reason));
    return signal;
}

}  // namespace reelmint
