/*
 * Holds the shortcut table and the two ways of reading it: matching a key press and printing a
 * label. A Qt event goes through keyInputOf to become a key name plus modifier flags, and hit then
 * tries that against each combo of one row. The label functions look up the same row and turn its
 * combos into text. Nothing here runs a command or checks rows against each other, so a caller
 * asks about one id at a time and rows must be kept from overlapping in the table itself.
 */
#include "ui/shortcuts.h"

#include <QKeyEvent>
#include <cctype>

namespace reelmint {

namespace {

constexpr Held ANY = Held::Any;
constexpr Held YES = Held::Yes;
using S = ShortcutSection;

// Modifiers left out of a combo default to "not held", and that is what keeps neighbouring rows
// apart: Ctrl+Shift+Z hits redo but not undo, and Alt+ArrowLeft hits nudge but not step. Check a
// new row against the others with the same key. Rows that take Shift as Any match with or without
// it, so hit does not tell the caller which it was.
std::vector<Shortcut> buildShortcuts() {
    return {
        {"selectAll", "Select All", S::Edit, {{"a", true}}, ""},
        {"undo", "Undo", S::Edit, {{"z", true}}, ""},
        {"redo", "Redo", S::Edit, {{"z", true, YES}, {"y", true}}, ""},
        {"cut", "Cut", S::Edit, {{"x", true}}, ""},
        {"copy", "Copy", S::Edit, {{"c", true}}, ""},
        {"paste", "Paste", S::Edit, {{"v", true}}, ""},
        {"duplicate", "Duplicate", S::Edit, {{"d", true}}, ""},
        {"delete",
         "Delete",
         S::Edit,
         {{"Delete", false, ANY}, {"Backspace", false, ANY}},
         "Hold Shift to close the gap behind it (ripple delete)."},
        {"split", "Split at Playhead", S::Edit, {{"k", true}}, ""},
        {"toolPointer", "Selection tool", S::Tools, {{"v"}}, ""},
        {"toolRazor",
         "Razor tool",
         S::Tools,
         {{"c"}},
         "Cuts where you click — Ctrl+K cuts at the playhead."},
        {"toolSlip", "Slip tool", S::Tools, {{"y"}}, ""},
        {"toolSlide", "Slide tool", S::Tools, {{"u"}}, ""},
        {"toolRoll", "Rolling Edit tool", S::Tools, {{"n"}}, ""},
        {"snapping",
         "Toggle snapping",
         S::Timeline,
         {{"s"}},
         "Hold Shift while dragging to bypass it for one gesture."},
        {"selectForwardTrack", "Select clips forward (this track)", S::Timeline, {{"a"}}, ""},
        {"selectForwardAll",
         "Select clips forward (all tracks)",
         S::Timeline,
         {{"a", false, YES}},
         ""},
        {"toggleEnabled", "Enable / disable clip", S::Timeline, {{"e", false, YES}}, ""},
        {"trimHead", "Trim start to playhead", S::Timeline, {{"q"}}, ""},
        {"trimTail", "Trim end to playhead", S::Timeline, {{"w"}}, ""},
        {"nudge",
         "Nudge clip",
         S::Timeline,
         {{"ArrowLeft", false, ANY, YES}, {"ArrowRight", false, ANY, YES}},
         "Shift nudges 5 frames at a time."},
        {"deselect", "Deselect / back to Selection tool", S::Timeline, {{"Escape"}}, ""},
        {"play", "Play / pause", S::Playback, {{" "}}, ""},
        {"goStart", "Go to start", S::Playback, {{"Home"}}, ""},
        {"goEnd", "Go to end", S::Playback, {{"End"}}, ""},
        {"step",
         "Step one frame",
         S::Playback,
         {{"ArrowLeft", false, ANY}, {"ArrowRight", false, ANY}},
         "Shift steps 5 frames at a time."},
        {"zoomIn", "Zoom in", S::View, {{"+"}, {"="}}, ""},
        {"zoomOut", "Zoom out", S::View, {{"-"}, {"_"}}, ""},
        {"paneLibrary", "Show / hide Library", S::View, {{"0", true}}, ""},
        {"paneInspector", "Show / hide Inspector", S::View, {{"0", true, Held::No, YES}}, ""},
        {"paneAssistant", "Show / hide Assistant", S::View, {{"a", true, Held::No, YES}}, ""},
    };
}

bool matches(Held want, bool held) {
    return want == Held::Any || (want == Held::Yes) == held;
}

// Needs the key and all modifiers to agree. Single characters are lowercased first, because Shift
// turns "a" into "A" while the table holds "a"; Shift itself is still tested on its own, so
// Shift+A matches selectForwardAll and not selectForwardTrack.
bool matchesCombo(const KeyInput& in, const Combo& c) {
    if (in.key == "Control" || in.key == "Meta" || in.key == "Shift" || in.key == "Alt")
        return false;
    std::string key = in.key;
    if (c.key.size() == 1 && key.size() == 1)
        key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    if (key != c.key) return false;
    // An exact comparison, not just a check that Ctrl is there when wanted: without it Ctrl+V
    // would also pick the selection tool, whose combo is a bare "v".
    if ((in.ctrl || in.meta) != c.cmd) return false;
    return matches(c.shift, in.shift) && matches(c.alt, in.alt);
}

// Prints only the modifiers a combo requires; one marked Any is left out, so Delete reads "Del"
// although Shift is allowed. The order is fixed as command, Alt, Shift, key: redo's first combo
// gives "Ctrl+Shift+Z" and paneInspector gives "Ctrl+Alt+0".
std::string comboLabel(const Combo& c, bool mac) {
    std::vector<std::string> parts;
    if (c.cmd) parts.emplace_back(mac ? "⌘" : "Ctrl");
    if (c.alt == Held::Yes) parts.emplace_back(mac ? "⌥" : "Alt");
    if (c.shift == Held::Yes) parts.emplace_back("Shift");
    std::string key(c.key);
    if (key == " ")
        key = "Space";
    else if (key == "ArrowLeft")
        key = "←";
    else if (key == "ArrowRight")
        key = "→";
    else if (key == "Delete")
        key = "Del";
    else if (key == "Escape")
        key = "Esc";
    else if (key.size() == 1)
        key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    parts.push_back(key);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "+" : "") + parts[i];
    return out;
}

}  // namespace

std::string_view sectionName(ShortcutSection section) {
    switch (section) {
        case S::Edit:
            return "Edit";
        case S::Tools:
            return "Tools";
        case S::Timeline:
            return "Timeline";
        case S::Playback:
            return "Playback";
        case S::View:
            return "View";
    }
    return "";
}

// Filled during static initialisation, so initialisers in other source files must not rely on it
// being ready. It is const afterwards, which keeps the pointers handed out by shortcut() valid
// while the program runs.
const std::vector<Shortcut> SHORTCUTS = buildShortcuts();

// A linear search where the first match wins, so a repeated id would hide the later row.
const Shortcut* shortcut(std::string_view id) {
    for (const Shortcut& s : SHORTCUTS)
        if (s.id == id) return &s;
    return nullptr;
}

bool hit(const KeyInput& input, std::string_view id) {
    const Shortcut* s = shortcut(id);
    if (!s) return false;
    for (const Combo& c : s->combos)
        if (matchesCombo(input, c)) return true;
    return false;
}

bool isMac() {
    return false;
}

std::vector<std::string> shortcutLabels(std::string_view id, bool mac) {
    std::vector<std::string> labels;
    if (const Shortcut* s = shortcut(id))
        for (const Combo& c : s->combos) labels.push_back(comboLabel(c, mac));
    return labels;
}

// For nudge the two labels are "Alt+←" and "Alt+→"; they share the prefix "Alt+", so the result is
// "Alt+←/→". Other pairs fall through to the first label: "Del" and "Backspace" give "Del".
std::string shortcutLabel(std::string_view id, bool mac) {
    const std::vector<std::string> labels = shortcutLabels(id, mac);
    if (labels.empty()) return "";
    if (labels.size() == 2) {
        const std::string left = "←";
        const std::string right = "→";
        const auto at = labels[0].rfind(left);
        // The arrow must end the first label, and the second must be the same prefix with the
        // right arrow. The length comes from left.size() because the arrow takes several bytes in
        // UTF-8.
        if (at != std::string::npos && at + left.size() == labels[0].size() &&
            labels[1] == labels[0].substr(0, at) + right)
            return labels[0].substr(0, at) + "←/→";
    }
    return labels.front();
}

KeyInput keyInputOf(const QKeyEvent& event) {
    KeyInput in;
    const Qt::KeyboardModifiers m = event.modifiers();
    in.ctrl = m & Qt::ControlModifier;
    in.meta = m & Qt::MetaModifier;
    in.shift = m & Qt::ShiftModifier;
    in.alt = m & Qt::AltModifier;
    const int key = event.key();
    // With Ctrl held the text is a control character: letters and digits come from the key.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Case follows Shift alone, not Caps Lock; matchesCombo folds it again.
        const char letter = static_cast<char>('a' + (key - Qt::Key_A));
        in.key = std::string(1, in.shift ? static_cast<char>(std::toupper(letter)) : letter);
        return in;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        in.key = std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
        return in;
    }
    switch (key) {
        case Qt::Key_Left:
            in.key = "ArrowLeft";
            return in;
        case Qt::Key_Right:
            in.key = "ArrowRight";
            return in;
        case Qt::Key_Up:
            in.key = "ArrowUp";
            return in;
        case Qt::Key_Down:
            in.key = "ArrowDown";
            return in;
        case Qt::Key_Delete:
            in.key = "Delete";
            return in;
        case Qt::Key_Backspace:
            in.key = "Backspace";
            return in;
        case Qt::Key_Escape:
            in.key = "Escape";
            return in;
        case Qt::Key_Home:
            in.key = "Home";
            return in;
        case Qt::Key_End:
            in.key = "End";
            return in;
        case Qt::Key_Space:
            in.key = " ";
            return in;
        case Qt::Key_Plus:
            in.key = "+";
            return in;
        case Qt::Key_Equal:
            in.key = "=";
            return in;
        case Qt::Key_Minus:
            in.key = "-";
            return in;
        case Qt::Key_Underscore:
            in.key = "_";
            return in;
        case Qt::Key_Control:
            in.key = "Control";
            return in;
        case Qt::Key_Meta:
            in.key = "Meta";
            return in;
        case Qt::Key_Shift:
            in.key = "Shift";
            return in;
        // AltGr is reported as Alt too, so pressing it alone counts as a modifier-only press and
        // matches nothing.
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            in.key = "Alt";
            return in;
        default:
            break;
    }
    // Keys not named above, such as punctuation, keep the text they typed. That may be empty, and
    // an empty key matches no row, since no combo in the table has one.
    in.key = event.text().toStdString();
    return in;
}

}  // namespace reelmint
