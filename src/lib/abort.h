// Cancellation: an AbortController owns the right to abort; an AbortSignal is what work
// watches. Cancelled work ends with AbortError, an outcome distinct from a failure.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/subscription.h"

namespace reelmint {

class AbortError : public std::exception {
public:
    explicit AbortError(std::string reason = "aborted") : reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// True for AbortError, so callers can tell a cancel from a failure in an exception_ptr.
bool isAbortError(const std::exception_ptr& error);

class AbortSignal;
using AbortSignalPtr = std::shared_ptr<AbortSignal>;

class AbortSignal : public std::enable_shared_from_this<AbortSignal> {
public:
    AbortSignal() = default;
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    // Readable from any thread (pool work polls it).
    bool aborted() const { return aborted_.load(std::memory_order_acquire); }
    std::string reason() const;

    // Throws AbortError with the reason when aborted.
    void throwIfAborted() const;

    // Runs `callback` once when the signal aborts; at once if it already has. The callback
    // runs on the aborting thread. Ending the handle first means it never runs.
    [[nodiscard]] Subscription onAbort(std::function<void()> callback);

    // A signal that aborts when either input aborts (with that one's reason). Either input
    // may be null.
    static AbortSignalPtr any(const AbortSignalPtr& a, const AbortSignalPtr& b);

    // A signal that is already aborted.
    static AbortSignalPtr abortedWith(std::string reason);

private:
    friend class AbortController;
    void abort(std::string reason);

    struct Callback {
        std::uint64_t id;
        std::function<void()> fn;
    };
    mutable std::mutex mutex_;
    std::atomic<bool> aborted_{false};
    std::string reason_;
    std::vector<Callback> callbacks_;
    std::uint64_t nextId_ = 1;
    std::vector<Subscription> upstream_;  // links of any()
};

class AbortController {
public:
    AbortController() : signal_(std::make_shared<AbortSignal>()) {}
    const AbortSignalPtr& signal() const { return signal_; }
    // Aborts the signal; later calls do nothing (the first reason stays).
    void abort(std::string reason = "aborted") { signal_->abort(std::move(reason)); }

private:
    AbortSignalPtr signal_;
};

}  // namespace reelmint
