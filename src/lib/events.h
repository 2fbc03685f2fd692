// The app-wide event hub: the editor's window events ("tovel:files-changed",
// "tovel:toggle-play", ...) with an optional JSON detail. Dispatch is synchronous, on the
// main thread, in the order listeners were added.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/listeners.h"
#include "lib/subscription.h"

namespace reelmint {

inline constexpr std::string_view EVENT_FILES_CHANGED = "tovel:files-changed";
inline constexpr std::string_view EVENT_TOGGLE_PLAY = "tovel:toggle-play";
inline constexpr std::string_view EVENT_OS_DRAG_OVER = "tovel:os-drag-over";
inline constexpr std::string_view EVENT_OS_DROP = "tovel:os-drop";

class EventHub {
public:
    using Handler = std::function<void(const Json& detail)>;

    static EventHub& instance();

    // The handler runs for every event of that name until the handle ends.
    [[nodiscard]] Subscription on(std::string_view name, Handler handler);

    // Delivers to the listeners registered when the call starts. A listener that throws is
    // reported to the unhandled-error hook and does not stop the others.
    void emit(std::string_view name, const Json& detail = nullptr);

    std::size_t listenerCount(std::string_view name) const;

private:
    // Entries are never erased, so a handle's list stays where it was.
    std::map<std::string, Listeners<const Json&>, std::less<>> listeners_;
};

}  // namespace reelmint
