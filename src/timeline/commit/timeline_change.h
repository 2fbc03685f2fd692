// The synchronous change bus: the editor store, the preview and the unsaved indicator hear
// of every change to any open project's timeline, inside the commit that made it.
// Listeners filter by project folder themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/subscription.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// The timeline content changed: an edit, undo, redo, restore, seed or rollback.
inline constexpr const char* TIMELINE_CHANGE_ENGINE = "engine";
// Persistence only; the content is unchanged.
inline constexpr const char* TIMELINE_CHANGE_SAVED = "saved";
inline constexpr const char* TIMELINE_CHANGE_SAVE_FAILED = "save-failed";

struct TimelineChange {
    std::string source = TIMELINE_CHANGE_ENGINE;
    // The absolute project folder.
    std::optional<std::string> projectDir;
    // The timeline has unsaved edits after this change; absent from emitters that do not
    // track persistence.
    std::optional<bool> dirty;
};

// Listeners get the snapshot itself: immutable, so they may keep it.
using TimelineChangeListener = std::function<void(const TimelinePtr&, const TimelineChange&)>;

// The listener hears every change until the handle ends.
[[nodiscard]] Subscription onTimelineChange(TimelineChangeListener listener);

// On the main thread: calls the listeners registered when the call starts, in registration
// order; one unregistered meanwhile is skipped. One that throws is reported and passed
// over: the others and the emitting commit go on.
void emitTimelineChange(const TimelinePtr& timeline,
                        const std::string& source = TIMELINE_CHANGE_ENGINE,
                        const std::optional<std::string>& projectDir = std::nullopt,
                        std::optional<bool> dirty = std::nullopt);

}  // namespace reelmint
