// The timeline panel's keys with real key clicks on the window holding the panel, over a
// real editor store, document, engine and undo on an in-memory project.
#include "ui/timeline/timeline_keys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "lib/events.h"
#include "store/editor/editor_fixture.h"
#include "timeline/model/clip_fields.h"
#include "ui/overlay.h"
#include "ui/theme.h"
#include "ui/timeline/lanes_view.h"
#include "ui/timeline/timeline_editor.h"

namespace reelmint {
namespace {

using test::clip;
using test::spinUntil;
using test::track;

Json footage(const std::string& id, double in, double out) {
    // The media name follows from the id, so mount() has to add a file of the same name for each
    // clip.
    Json c = test::video(id, in, out);
    c["media_ref"] = id + ".mp4";
    return c;
}

// v1: a [0, 60), b [90, 150), c [150, 210); v2: d [0, 30).
TimelinePtr three() {
    // The gap [60, 90) serves the gap and ripple tests, and b and c touch at 150. A clip on v2
    // shows whether a key acts on one track or on all.
    return test::doc(Json::array(
        {track("v1", "video",
               Json::array({footage("a", 0, 60), footage("b", 90, 150), footage("c", 150, 210)})),
         track("v2", "video", Json::array({footage("d", 0, 30)}), {{"z", 1}})}));
}

// The panel sits in a window beside a text field and a slider, so keys can be sent to widgets
// outside the panel. Each key goes to whichever widget has the focus.
class TimelineKeysTest : public test::EditorStoreTest {
protected:
    static void SetUpTestSuite() { theme::applyTheme(*qApp); }
    // Deleting the window deletes the panel and the other children with it, while the editor store
    // and the base fixture still exist.
    ~TimelineKeysTest() override { window.reset(); }

    void mount(const TimelinePtr& timeline) {
        for (const char* f : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"})
            memory->addFile(std::string(DIR) + "/" + f, "media");
        open(timeline);
        editor = activate();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        slider = new QSlider(Qt::Horizontal, window.get());
        panel = new TimelineEditor(window.get());
        column->addWidget(field);
        column->addWidget(slider);
        column->addWidget(panel, 1);
        window->resize(1000, 420);
        window->show();
        window->activateWindow();
        // Without an active window, QApplication::focusWidget() would be null and key() would have
        // no target.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // A slider takes no text, so letter keys are free to act as shortcuts.
        slider->setFocus();
    }

    std::size_t undoDepth() const {
        return document->timeline() ? document->timeline()->undoStack().size() : 0;
    }
    // The index is the document order of the tracks: 0 is v1 and 1 is v2.
    std::vector<std::string> ids(std::size_t track = 0) const {
        std::vector<std::string> out;
        for (const ClipPtr& c : editor->state().timeline->tracks()[track]->clips())
            out.push_back(c->id());
        return out;
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(QApplication::focusWidget(), k, mods);
    }
    void settled() {
        // Keys start no pointer gesture, so it is enough to wait for the running commits.
        EXPECT_TRUE(spinUntil([&] { return detachedTasksInFlight() == 0; }));
        settle();
    }

    EditorStorePtr editor;
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    QSlider* slider = nullptr;
    TimelineEditor* panel = nullptr;
};

TEST_F(TimelineKeysTest, EditingJourneyByKeys) {
    mount(three());
    // Kept to compare with the timeline after everything has been undone.
    const TimelinePtr first = editor->state().timeline;
    // Click b on the lanes.
    const auto box = panel->layout().clipGeometry("b")->box;
    QTest::mouseClick(panel->lanes(), Qt::LeftButton, {},
                      QPointF(box.center().x() - panel->scrollX(), box.center().y()).toPoint());
    settled();
    ASSERT_EQ(editor->state().selection, std::optional<std::string>("b"));

    key(Qt::Key_D, Qt::ControlModifier);
    settled();
    EXPECT_EQ(undoDepth(), 1U);
    // Counted over both tracks, so it does not matter which one receives the copy: 4 clips become
    // 5.
    EXPECT_EQ(ids().size() + ids(1).size(), 5U);

    editor->select("b");
    // The playhead is in seconds, so this is frame 100, inside b's [90, 150). Selecting b again
    // makes the split independent of what the duplicate left selected.
    editor->setPlayhead(100 / 30.0);
    key(Qt::Key_K, Qt::ControlModifier);
    settled();
    EXPECT_EQ(undoDepth(), 2U);
    // Searched for by its tail, because the index of the left half depends on where the duplicate
    // went.
    bool cutAt100 = false;
    for (const ClipPtr& c : editor->state().timeline->tracks()[0]->clips())
        cutAt100 = cutAt100 || clipEnd(*c) == 100;
    EXPECT_TRUE(cutAt100);

    editor->select("a");
    key(Qt::Key_Delete, Qt::ShiftModifier);
    settled();
    EXPECT_EQ(undoDepth(), 3U);
    // a's 60 frames closed: b moves from 90 to 30.
    EXPECT_EQ(clipStart(*editor->state().timeline->tracks()[0]->clips()[0]), 30);

    editor->select("c");
    key(Qt::Key_X, Qt::ControlModifier);
    settled();
    EXPECT_EQ(undoDepth(), 4U) << "the cut is one entry";
    ASSERT_TRUE(editor->state().clipboard);
    // Frame 400 is well past the original clips, the last of which ends at 210.
    editor->setPlayhead(400 / 30.0);
    key(Qt::Key_V, Qt::ControlModifier);
    settled();
    EXPECT_EQ(undoDepth(), 5U);

    // One undo for each entry: duplicate, split, ripple delete, cut and paste. Any key that wrote
    // two entries would leave the timeline short of the first state.
    for (int i = 0; i < 5; ++i) {
        key(Qt::Key_Z, Qt::ControlModifier);
        settled();
    }
    EXPECT_EQ(serializeTimeline(*editor->state().timeline), serializeTimeline(*first));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settled();
    key(Qt::Key_Y, Qt::ControlModifier);
    settled();
    // Both redo shortcuts took one entry each, so 3 of the 5 remain.
    EXPECT_EQ(document->timeline()->redoStack().size(), 3U);
}

TEST_F(TimelineKeysTest, SelectionStepNudgeDeleteAndEnableKeys) {
    mount(three());
    editor->select("b");
    // Selects from b onwards on its own track, so a is left out. Plain A takes in the whole of v1,
    // and Ctrl+A adds d on v2.
    key(Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(*editor->state().selectedIds, (std::vector<std::string>{"b", "c"}));
    editor->select("a");
    key(Qt::Key_A);
    EXPECT_EQ(*editor->state().selectedIds, (std::vector<std::string>{"a", "b", "c"}));
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor->state().selectedIds->size(), 4U);

    // Two selected clips nudge 5 frames; with none selected Alt+Right steps a frame.
    editor->selectMany({"b", "c"});
    key(Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier);
    settled();
    EXPECT_EQ(clipStart(*editor->state().timeline->tracks()[0]->clips()[1]), 95);
    editor->select(std::nullopt);
    editor->setPlayhead(0);
    key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(editor->state().playhead, 1 / 30.0);
    // The first press goes from frame 1 back to 0, and the second has to stay there.
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    EXPECT_EQ(editor->state().playhead, 0) << "never below 0";

    // Delete with a gap selected closes it, Shift or not.
    const std::size_t before = undoDepth();
    // After the nudge the gap is [60, 95), and frame 70 lies inside it. Closing it brings b's head
    // to 60.
    editor->selectGap("v1", 70);
    key(Qt::Key_Delete, Qt::ShiftModifier);
    settled();
    EXPECT_EQ(undoDepth(), before + 1);
    EXPECT_EQ(clipStart(*editor->state().timeline->tracks()[0]->clips()[1]), 60);

    // Shift+E on an enabled anchor disables the whole selection.
    editor->select("a");
    editor->select("b", {.additive = true});
    key(Qt::Key_E, Qt::ShiftModifier);
    settled();
    for (const ClipPtr& c : editor->state().timeline->tracks()[0]->clips())
        if (c->id() == "a" || c->id() == "b") {
            // The field may be absent, so its pointer is tested before the value is read.
            EXPECT_TRUE(c->find("disabled") && c->find("disabled")->get<bool>()) << c->id();
        }
}

TEST_F(TimelineKeysTest, TypingFocusOverlaysAndKeysThatNeedAClip) {
    mount(three());
    // "s" typed into a text field is text; with a slider focused it toggles snapping.
    field->setFocus();
    key(Qt::Key_S);
    EXPECT_TRUE(panel->snapping());
    EXPECT_EQ(field->text(), QStringLiteral("s"));
    slider->setFocus();
    key(Qt::Key_S);
    EXPECT_FALSE(panel->snapping());

    // Space raises the play toggle once.
    int toggles = 0;
    // The subscription lasts to the end of the test, because the count is checked again with the
    // overlay open.
    const Subscription play =
        EventHub::instance().on(EVENT_TOGGLE_PLAY, [&](const Json&) { ++toggles; });
    key(Qt::Key_Space);
    EXPECT_EQ(toggles, 1);

    // Ctrl+D without a clip reaches the focused widget.
    editor->select(std::nullopt);
    bool reached = false;
    struct Watch : QObject {
        bool* reached;
        explicit Watch(bool* r) : reached(r) {}
        bool eventFilter(QObject*, QEvent* e) override {
            // Counts only KeyPress, because Qt first offers a key as ShortcutOverride, which does
            // not show that the widget received it. Returning false lets the event carry on to the
            // slider.
            if (e->type() == QEvent::KeyPress) *reached = true;
            return false;
        }
    } watch(&reached);
    slider->installEventFilter(&watch);
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(reached);
    EXPECT_EQ(undoDepth(), 0U);
    slider->removeEventFilter(&watch);

    // With a modal overlay open, Space is the overlay's and Delete leaves the clips alone.
    auto* overlay =
        new Overlay(window.get(), QStringLiteral("Delete v1 and its 3 clip(s)?"), [] {});
    int pressed = 0;
    auto* yes = new QPushButton(QStringLiteral("Yes"));
    overlay->addWidget(yes);
    QObject::connect(yes, &QPushButton::clicked, [&] { ++pressed; });
    overlay->show();
    // Focus is asked for again on each round, as the button may not be able to take it until the
    // overlay is fully shown.
    ASSERT_TRUE(spinUntil([&] {
        yes->setFocus();
        return QApplication::focusWidget() == yes;
    }));
    // Gives Delete a clip to act on, so an unchanged timeline means that the overlay held the key
    // back. The next line makes sure that selecting did not move the focus.
    editor->select("a");
    ASSERT_EQ(QApplication::focusWidget(), yes);
    key(Qt::Key_Space);
    // QTest::keyClick sends press and release, which clicks a focused button once. The play count
    // staying at 1 shows that Space did not also reach the timeline.
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(toggles, 1);
    key(Qt::Key_Delete);
    settled();
    EXPECT_EQ(undoDepth(), 0U);
    EXPECT_EQ(ids().size(), 3U);
}

}  // namespace
}  // namespace reelmint
