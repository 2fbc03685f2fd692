/*
 * Turns key presses in the timeline's window into edits, selection changes, playhead moves and
 * zoom steps. eventFilter settles whether a press belongs to the timeline; handle then runs down a
 * fixed order of shortcut rows and acts on the first that matches. Its result goes straight back
 * to Qt: true stops the press there, false lets it travel on. Work passed to fireAndForget is not
 * waited for, so handle returns without knowing its outcome.
 */
#include "ui/timeline/timeline_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>
#include <string>
#include <vector>

#include "lib/async.h"
#include "lib/events.h"
#include "lib/numbers.h"
#include "store/editor/editor_commands.h"
#include "store/editor/editor_store.h"
#include "timeline/model/time_units.h"
#include "timeline/model/track_flags.h"
#include "timeline/view/view_math.h"
#include "ui/overlay.h"
#include "ui/timeline/timeline_editor.h"

namespace reelmint {

namespace {

// Zooming in multiplies by this and zooming out divides by it, so 100 goes to 130 and back to 100.
constexpr double KEY_ZOOM = 1.3;

// findChildren searches the whole widget tree, so a nested overlay counts too; a hidden one does
// not.
bool overlayOpen(const QWidget* window) {
    for (const Overlay* o : window->findChildren<Overlay*>())
        if (o->isVisible()) return true;
    return false;
}

}  // namespace

// A read-only text box can hold focus but takes no typing, so shortcuts stay live there. A line
// edit counts as typing even when read-only.
bool isTyping(const QWidget* focus) {
    if (!focus) return false;
    if (qobject_cast<const QLineEdit*>(focus)) return true;
    if (const auto* t = qobject_cast<const QTextEdit*>(focus)) return !t->isReadOnly();
    if (const auto* t = qobject_cast<const QPlainTextEdit*>(focus)) return !t->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox*>(focus)) return true;
    if (const auto* c = qobject_cast<const QComboBox*>(focus)) return c->isEditable();
    return false;
}

TimelineKeys::TimelineKeys(TimelineEditor* panel) : QObject(panel), panel_(panel) {}

bool TimelineKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A filter on the application also sees presses for other windows and for objects that are not
    // widgets; both are passed over here.
    if (!widget || !panel_->isVisible() || widget->window() != panel_->window()) return false;
    // A press travels up the parents; it is read once, where it was first sent.
    QWidget* focus = QApplication::focusWidget();
    // With no focus widget Qt sends keys to the window itself, so the window stands in as the
    // first receiver.
    if (widget != (focus ? focus : widget->window())) return false;
    if (isTyping(focus)) return false;
    // A dialog's keys are its own: Space on its button, Delete behind its question.
    if (overlayOpen(panel_->window())) return false;
    return handle(keyInputOf(*static_cast<QKeyEvent*>(event)));
}

bool TimelineKeys::handle(const KeyInput& in) {
    const EditorStorePtr store = activeEditorStore();
    const EditorState& s = store->state();
    // The anchor and the targets are copies, so they keep the selection as it was at the press
    // while commands change the store.
    const std::optional<std::string> anchor = s.selection;
    std::vector<std::string> targets;
    if (s.selectedIds && !s.selectedIds->empty())
        targets = *s.selectedIds;
    else if (anchor)
        targets = {*anchor};
    const double fps = s.timeline ? canvasFps(*s.timeline) : 30;
    EditorCommands& commands = store->commands();

    if (hit(in, "selectAll")) {
        store->selectAll();
        return true;
    }
    if (hit(in, "undo") || hit(in, "redo")) {
        fireAndForget(hit(in, "redo") ? store->redo() : store->undo());
        return true;
    }
    if (hit(in, "duplicate")) {
        if (!anchor) return false;
        fireAndForget(commands.duplicateClip(*anchor));
        return true;
    }
    if (hit(in, "copy")) {
        if (!anchor) return false;
        commands.copyClip(*anchor);
        return true;
    }
    if (hit(in, "paste")) {
        fireAndForget(commands.pasteClip());
        return true;
    }
    if (hit(in, "cut")) {
        if (!anchor) return false;
        commands.copyClip(*anchor);
        fireAndForget(commands.deleteClips(targets));
        return true;
    }
    if (hit(in, "delete")) {
        // A selected gap is dealt with first, so it takes the key even when clips are selected
        // too.
        if (s.selectedGap) {
            fireAndForget(commands.rippleDeleteGap());
            return true;
        }
        if (targets.empty()) return false;
        if (in.shift && anchor)
            fireAndForget(commands.rippleDeleteClip(*anchor));
        else
            fireAndForget(commands.deleteClips(targets));
        return true;
    }
    if (hit(in, "split")) {
        if (!anchor) return false;
        // The playhead is in seconds and the split takes a whole frame: 2.5 s at 30 fps is frame
        // 75.
        fireAndForget(commands.splitClip(*anchor, jsRound(s.playhead * fps)));
        return true;
    }
    if (hit(in, "snapping")) {
        panel_->setSnapping(!panel_->snapping());
        return true;
    }
    if (hit(in, "selectForwardTrack") || hit(in, "selectForwardAll")) {
        if (!anchor) return false;
        store->selectForward(hit(in, "selectForwardAll") ? ForwardScope::All : ForwardScope::Track);
        return true;
    }
    if (hit(in, "toggleEnabled")) {
        if (targets.empty()) return false;
        const std::string& lead = anchor ? *anchor : targets.front();
        // This is handed over as the new enabled value. With an enabled anchor and a disabled
        // second clip it stays false, so both end up disabled. A missing field, clip or timeline
        // also counts as enabled.
        bool disabled = false;
        if (s.timeline)
            if (const auto found = findClipWithTrack(s.timeline->tracks(), lead))
                if (const Json* d = found->clip->find("disabled")) disabled = jsonTruthy(*d);
        // The whole selection takes the opposite of the anchor's state.
        fireAndForget(commands.setClipEnabled(targets, disabled));
        return true;
    }
    if (hit(in, "trimHead") || hit(in, "trimTail")) {
        if (!anchor) return false;
        fireAndForget(commands.trimToPlayhead(
            *anchor, hit(in, "trimHead") ? ClipEdge::Head : ClipEdge::Tail));
        return true;
    }
    static constexpr std::pair<std::string_view, std::string_view> TOOL_KEYS[] = {
        {"toolRazor", "razor"},
        {"toolSlip", "slip"},
        {"toolSlide", "slide"},
        {"toolRoll", "roll"},
        {"toolPointer", "pointer"}};
    for (const auto& [id, tool] : TOOL_KEYS)
        if (hit(in, id)) {
            panel_->setTool(std::string(tool));
            return true;
        }
    if (hit(in, "deselect")) {
        store->select(std::nullopt);
        panel_->setTool("pointer");
        return false;  // Escape still reaches whatever else listens for it
    }
    if (hit(in, "play")) {
        EventHub::instance().emit(EVENT_TOGGLE_PLAY);
        return true;
    }
    if (hit(in, "goStart") || hit(in, "goEnd")) {
        // Frames become seconds here: 300 frames at 30 fps put the playhead at 10.
        store->setPlayhead(hit(in, "goStart") || !s.timeline ? 0 : totalFrames(*s.timeline) / fps);
        return true;
    }
    if (hit(in, "zoomIn") || hit(in, "zoomOut")) {
        store->setZoom(hit(in, "zoomIn") ? s.zoom * KEY_ZOOM : s.zoom / KEY_ZOOM);
        return true;
    }
    if (hit(in, "nudge") || hit(in, "step")) {
        // Any matched key other than ArrowRight counts as left. Alt moves the target clips by
        // whole frames; without Alt, or with no targets, the playhead moves and stops at 0. Shift
        // with the left arrow from 0.1 s at 30 fps gives 0.1 - 5/30, which is below zero and
        // becomes 0.
        const double direction = in.key == "ArrowRight" ? 1 : -1;
        const double frames = in.shift ? 5 : 1;
        if (in.alt && !targets.empty())
            fireAndForget(commands.nudgeClips(targets, direction * frames));
        else
            store->setPlayhead(std::max(0.0, s.playhead + direction * frames / fps));
        return true;
    }
    return false;
}

}  // namespace reelmint
