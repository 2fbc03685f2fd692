// The one table of keyboard shortcuts: the matcher, the menu bar's printed labels and the
// reference sheet all read it, so a printed hint never disagrees with the key that acts.
// Keys are browser key values ("a", "Delete", "ArrowLeft", " ", "+"); `keyInputOf` is the one
// place a Qt key event becomes one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QKeyEvent;

namespace reelmint {

// A modifier a combo needs held, needs not held, or ignores.
enum class Held { No, Yes, Any };

struct Combo {
    std::string_view key;
    bool cmd = false;  // Ctrl or Meta
    Held shift = Held::No;
    Held alt = Held::No;
};

enum class ShortcutSection { Edit, Tools, Timeline, Playback, View };

struct Shortcut {
    std::string_view id;
    std::string_view label;
    ShortcutSection section;
    std::vector<Combo> combos;
    std::string_view note;
};

inline constexpr std::array<ShortcutSection, 5> SECTIONS{
    ShortcutSection::Edit, ShortcutSection::Tools, ShortcutSection::Timeline,
    ShortcutSection::Playback, ShortcutSection::View};
// "Edit", "Tools", ...
std::string_view sectionName(ShortcutSection section);

// Every row, by section in display order.
extern const std::vector<Shortcut> SHORTCUTS;

// One key press as the matcher reads it.
struct KeyInput {
    std::string key;
    bool ctrl = false;
    bool meta = false;
    bool shift = false;
    bool alt = false;
};

// The browser key value and modifiers of a Qt key event.
KeyInput keyInputOf(const QKeyEvent& event);

// The row, or null.
const Shortcut* shortcut(std::string_view id);
// Whether any combo of shortcut `id` matches; modifier-only presses never do.
bool hit(const KeyInput& input, std::string_view id);
// Never true here: the desktop build runs on Linux.
bool isMac();
// The first combo's label ("Ctrl+Shift+Z"); a row of two combos differing only by an arrow
// reads "←/→". "" for an unknown id.
std::string shortcutLabel(std::string_view id, bool mac = isMac());
// Every combo's label.
std::vector<std::string> shortcutLabels(std::string_view id, bool mac = isMac());

}  // namespace reelmint
