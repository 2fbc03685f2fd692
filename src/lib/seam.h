// A seam: one process-wide hook that a lower layer calls and a higher layer fills in (the
// window installs the confirmation dialog, the document registry the mutation lookup), so
// nothing below needs to know what is above. Tests put a fake in with a scoped override,
// which puts back what was there when the scope ends, even when an assertion fails early.
#pragma once

#include <mutex>
#include <utility>

namespace reelmint {

// `Hook` is a std::function or a small struct of them; a default-constructed one means
// "nothing installed". Any thread may install or read; callers read a copy, so the hook may
// be replaced while a copy is still running.
template <class Hook>
class Seam {
public:
    Seam() = default;
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // Installs `hook` (an empty one removes it); gives the previous one.
    Hook install(Hook hook) {
        std::lock_guard lock(mutex_);
        return std::exchange(hook_, std::move(hook));
    }

    // What is installed now.
    Hook get() const {
        std::lock_guard lock(mutex_);
        return hook_;
    }

    // Holds an installed hook until it ends, then restores the one it replaced.
    class [[nodiscard]] Override {
    public:
        Override(Seam& seam, Hook hook) : seam_(&seam), previous_(seam.install(std::move(hook))) {}
        Override(Override&& other) noexcept
            : seam_(std::exchange(other.seam_, nullptr)), previous_(std::move(other.previous_)) {}
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;
        Override& operator=(Override&&) = delete;
        ~Override() {
            if (seam_ != nullptr) seam_->install(std::move(previous_));
        }

    private:
        Seam* seam_;
        Hook previous_;
    };

    // Installs `hook` for the life of the returned guard.
    Override overrideForScope(Hook hook) { return Override(*this, std::move(hook)); }

private:
    mutable std::mutex mutex_;
    Hook hook_{};
};

}  // namespace reelmint
