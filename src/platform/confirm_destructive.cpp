#include "platform/confirm_destructive.h"

#include <utility>

#include "brand/brand.h"

namespace reelmint {

Seam<DestructiveAsker>& destructiveAskerSeam() {
    static Seam<DestructiveAsker> seam;
    return seam;
}

QCoro::Task<bool> confirmDestructive(std::string message, std::string title) {
    // A copy: the asker may be replaced while its dialog is open.
    const DestructiveAsker asker = destructiveAskerSeam().get();
    if (!asker) co_return false;
    if (title.empty()) title = std::string(BRAND.displayName);
    try {
        auto question = asker(std::move(message), std::move(title));
        const bool yes = co_await std::move(question);
        co_return yes;
    } catch (...) {
        co_return false;
    }
}

}  // namespace reelmint
