// The timeline panel over a real editor store, document, engine and undo on an in-memory
// project, driven with real pointer input on its widgets and its painted items' rectangles.
#include "ui/timeline/timeline_editor.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/confirm_destructive.h"
#include "store/editor/editor_fixture.h"
#include "support/artifacts.h"
#include "timeline/model/track_flags.h"
#include "ui/theme.h"
#include "ui/timeline/lanes_view.h"
#include "ui/timeline/vzoom.h"

namespace reelmint {
namespace {

using test::clip;
using test::spinUntil;
using test::track;

// The source range is as long as the clip: a clip from 75 to 145 gets source_out 70. Fields in
// `extra` are merged last, so they add to the defaults or replace them.
Json audio(const std::string& id, double in, double out, Json extra = Json::object()) {
    Json fields{
        {"kind", "audio"}, {"media_ref", "tone.wav"}, {"source_in", 0}, {"source_out", out - in}};
    fields.update(extra);
    return clip(id, in, out, fields);
}

Json text(const std::string& id, double in, double out, const std::string& words) {
    return clip(id, in, out, {{"kind", "text"}, {"text", words}});
}

// Takes the shared fixture's clip and merges `extra` over it, so a field given here wins over one
// of the same name.
Json video(const std::string& id, double in, double out, Json extra = Json::object()) {
    Json c = test::video(id, in, out);
    c.update(extra);
    return c;
}

// v1: three clips; a1: one; t1: empty.
TimelinePtr threeTracks() {
    // The z of 1 puts the text track above the video track, so the rows come out as t1, v1, a1
    // although t1 is last in the document.
    return test::doc(Json::array(
        {track("v1", "video",
               Json::array({video("c0", 0, 30), video("c1", 40, 70), video("c2", 80, 110)})),
         track("a1", "audio", Json::array({audio("s0", 0, 60)})),
         track("t1", "text", Json::array(), {{"z", 1}})}));
}

// Tests act on the panel with pointer events and then read the outcome from the store, the undo
// stack or the panel. Track edits run as detached tasks, so a test waits for the expected change
// and then calls settled() before it counts anything.
class TimelineEditorTest : public test::EditorStoreTest {
protected:
    // The theme is set on the application object, so once before the first test is enough for the
    // whole suite.
    static void SetUpTestSuite() { theme::applyTheme(*qApp); }

    // The destructor body runs before members and base are destroyed, so the panel is gone before
    // the editor it shows.
    ~TimelineEditorTest() override { panel.reset(); }

    // The project is active before the panel is built. A test that wants the panel to meet the
    // project later calls show() first and activates afterwards.
    void mount(const TimelinePtr& timeline) {
        open(timeline);
        editor = activate();
        show();
    }

    void show() {
        panel = std::make_unique<TimelineEditor>();
        panel->resize(1200, 420);
        panel->show();
        // Pointer input and grabs need a window that is really on screen. A failure here leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // Counts the committed edits, which is how tests tell one edit from two or from none. Without
    // an open timeline the depth is 0.
    std::size_t undoDepth() const {
        return document->timeline() ? document->timeline()->undoStack().size() : 0;
    }

    // Returns null for a missing track, and the tests use that as the sign that a deletion has
    // gone through. The editor must have a timeline.
    TrackPtr trackNamed(const std::string& id) const {
        for (const TrackPtr& t : editor->state().timeline->tracks())
            if (t->id() == id) return t;
        return nullptr;
    }

    // Only visible widgets match, so a hidden control with the same name is passed over. A miss
    // records a failure and returns null.
    template <class W = QWidget>
    W* widgetNamed(const QString& name) const {
        for (W* w : panel->findChildren<W*>())
            if (w->accessibleName() == name && w->isVisible()) return w;
        ADD_FAILURE() << "no widget " << name.toStdString();
        return nullptr;
    }

    bool hasLabel(const QString& text) const {
        for (QLabel* l : panel->findChildren<QLabel*>())
            if (l->text() == text && l->isVisible()) return true;
        return false;
    }

    // The painted item's rectangle in lanes coordinates, as a screen reader reports it.
    std::optional<QRect> item(const QString& name, int nth = 0) const {
        QAccessibleInterface* lanes = QAccessible::queryAccessibleInterface(panel->lanes());
        for (int i = 0; i < lanes->childCount(); ++i) {
            QAccessibleInterface* child = lanes->child(i);
            // The count goes down only on a name match, as the tests before it short-circuit. With
            // nth = 1 the first match sees 1 > 0 and is skipped, the second sees 0 > 0 and is
            // returned.
            if (!child || child->text(QAccessible::Name) != name || nth-- > 0) continue;
            const QRect r = child->rect();
            // Accessibility rectangles are in screen coordinates, while mouse events are sent in
            // the widget's own, so the corner is mapped back.
            return QRect(panel->lanes()->mapFromGlobal(r.topLeft()), r.size());
        }
        return std::nullopt;
    }

    // Waits until no detached edit is running and then lets the fixture settle. After this an edit
    // that should not have happened would have shown up.
    void settled() {
        EXPECT_TRUE(spinUntil([&] { return detachedTasksInFlight() == 0; }));
        settle();
    }

    EditorStorePtr editor;
    std::unique_ptr<TimelineEditor> panel;
};

TEST_F(TimelineEditorTest, StripButtonsEachCommitOneTrackEditAndShowTheFlag) {
    mount(threeTracks());
    // An absent sync_locked is locked.
    QAbstractButton* sync = widgetNamed<QAbstractButton>("sync lock v1");
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->text(), QStringLiteral("🔒"));
    EXPECT_TRUE(sync->isChecked());

    // One click and the flag value expected after it. The cases run in order on the same project,
    // so the last one undoes what the first one did to a1.
    struct Case {
        const char* button;
        const char* track;
        const char* key;
        bool after;
    };
    const std::vector<Case> cases{
        {"mute a1", "a1", "mute", true},
        {"hide v1", "v1", "hidden", true},
        {"sync lock v1", "v1", "sync_locked", false},
        {"lock t1", "t1", "locked", true},
        {"solo a1", "a1", "solo", true},
        {"mute a1", "a1", "mute", false},
    };
    for (const Case& c : cases) {
        const std::size_t before = undoDepth();
        QAbstractButton* button = widgetNamed<QAbstractButton>(c.button);
        ASSERT_TRUE(button) << c.button;
        QTest::mouseClick(button, Qt::LeftButton);
        // The first check waits for the edit to arrive; the same check after settled() catches a
        // click that commits a second one late.
        ASSERT_TRUE(spinUntil([&] { return undoDepth() == before + 1; })) << c.button;
        settled();
        EXPECT_EQ(undoDepth(), before + 1) << c.button;
        const TrackPtr t = trackNamed(c.track);
        // An absent sync_locked means locked, so the stored boolean is read directly to see what
        // the click wrote. The other flags go through trackFlag.
        const bool flag =
            std::string(c.key) == "sync_locked"
                ? t->find(c.key) && t->find(c.key)->is_boolean() && t->find(c.key)->get<bool>()
                : trackFlag(*t, c.key);
        EXPECT_EQ(flag, c.after) << c.button;
        // The pressed state is the store's answer.
        EXPECT_EQ(widgetNamed<QAbstractButton>(c.button)->isChecked(), c.after) << c.button;
    }
    // The icons follow the final states: the sync lock was opened, and a1 was muted and then
    // unmuted.
    EXPECT_EQ(widgetNamed<QAbstractButton>("sync lock v1")->text(), QStringLiteral("🔓"));
    EXPECT_EQ(widgetNamed<QAbstractButton>("mute a1")->text(), QStringLiteral("🔊"));
}

TEST_F(TimelineEditorTest, HeaderButtonsAddATrackOfTheirKind) {
    mount(threeTracks());
    // The clips add up over the tracks: three on v1, one on a1 and none on t1.
    EXPECT_TRUE(hasLabel(QStringLiteral("3 tracks · 4 clips")));
    struct Case {
        const char* button;
        const char* kind;
    };
    for (const Case& c : std::vector<Case>{{"Add video track", "video"},
                                           {"Add audio track", "audio"},
                                           {"Add text track", "text"}}) {
        // Counts the tracks of the kind in question, so a button that added a track of another
        // kind would leave the wait below to run out.
        const auto count = [&] {
            int n = 0;
            for (const TrackPtr& t : editor->state().timeline->tracks()) n += t->kind() == c.kind;
            return n;
        };
        const int before = count();
        QTest::mouseClick(widgetNamed<QAbstractButton>(c.button), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return count() == before + 1; })) << c.button;
    }
    settled();
    // Three clicks make three undo steps, and the row count goes from 3 to 6 while the clips stay
    // at 4.
    EXPECT_EQ(undoDepth(), 3U);
    EXPECT_TRUE(hasLabel(QStringLiteral("6 tracks · 4 clips")));
    EXPECT_EQ(panel->layout().rows().size(), 6U);
}

TEST_F(TimelineEditorTest, DeletingATrackWithClipsAsksFirstAndStopsOnNo) {
    mount(threeTracks());
    std::vector<std::string> asked;
    // The asker below captures this by reference, so changing it between clicks changes the next
    // reply.
    bool answer = false;
    // The replacement lasts as long as the returned object, so it has to be kept in a named
    // variable until the test ends. It records the message and replies without opening a dialog.
    const auto asker = destructiveAskerSeam().overrideForScope(
        [&](std::string message, std::string) -> QCoro::Task<bool> {
            asked.push_back(message);
            co_return answer;
        });

    QTest::mouseClick(widgetNamed<QAbstractButton>("delete v1"), Qt::LeftButton);
    // A refusal leaves no change to wait for, so the test waits for the tasks to finish and then
    // checks that nothing was touched.
    settled();
    EXPECT_EQ(asked, std::vector<std::string>{"Delete v1 and its 3 clip(s)?"});
    EXPECT_TRUE(trackNamed("v1"));
    EXPECT_EQ(undoDepth(), 0U);

    answer = true;
    QTest::mouseClick(widgetNamed<QAbstractButton>("delete v1"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !trackNamed("v1"); }));
    settled();
    // The question came up a second time: the first reply is not remembered for the same track.
    EXPECT_EQ(asked.size(), 2U);
    EXPECT_EQ(undoDepth(), 1U);

    // An empty track goes without a question.
    QTest::mouseClick(widgetNamed<QAbstractButton>("delete t1"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !trackNamed("t1"); }));
    // Still two questions, so t1 was deleted without one. What remains is a1 with its single clip.
    EXPECT_EQ(asked.size(), 2U);
    EXPECT_TRUE(hasLabel(QStringLiteral("1 tracks · 1 clips")));
}

TEST_F(TimelineEditorTest, TheAudioHeightSliderRaisesOnlyAudioRows) {
    mount(threeTracks());
    auto* slider = widgetNamed<VZoom>("audio track height");
    ASSERT_TRUE(slider);
    // Reads the heights from the layout on each call, so the same helper gives the values before
    // and after the drag.
    const auto heights = [&] {
        std::vector<double> h;
        for (const LayoutRow& row : panel->layout().rows()) h.push_back(row.height);
        return h;
    };
    // At scale 1 a row is 14 + 38 × 1 = 52 high; only the 38 grows with the scale.
    ASSERT_EQ(heights(), (std::vector<double>{52, 52, 52}));  // t1, v1, a1
    const QRect bar = slider->barRect();
    // The drag starts near the bottom of the bar, at the low end, and is released one pixel below
    // the top, at the high end.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(bar.center().x(), bar.bottom() - 2));
    QTest::mouseMove(slider, QPoint(bar.center().x(), bar.center().y()));
    QTest::mouseMove(slider, QPoint(bar.center().x(), bar.top() + 1));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(bar.center().x(), bar.top() + 1));
    // A lower bound and not an exact value, because the release point is just short of the bar's
    // end. The video scale must not move along.
    EXPECT_GT(editor->state().trackScale.audio, 2.9);
    EXPECT_EQ(editor->state().trackScale.video, 1);
    const std::vector<double> after = heights();
    EXPECT_EQ(after[0], 52);
    EXPECT_EQ(after[1], 52);
    // With a scale above 2.9 the row has to reach at least 14 + 38 × 2.9 = 124.2.
    EXPECT_GE(after[2], 14 + 38 * 2.9);
    // The strip of the audio row follows its row.
    QAbstractButton* mute = widgetNamed<QAbstractButton>("mute a1");
    // Widget positions are whole pixels, so the fractional row top is cut off before the
    // comparison.
    EXPECT_EQ(mute->parentWidget()->y(), static_cast<int>(panel->layout().rows()[2].top));
}

TEST_F(TimelineEditorTest, AClickOnAKeyframeMarkMovesThePlayheadToIt) {
    // Keyframe times count from the start of the clip, not of the timeline.
    const Json keyed{{"opacity", Json::array({{{"t", 0}, {"v", 1}}, {{"t", 15}, {"v", 0}}})}};
    mount(
        test::doc(Json::array({track("v1", "video", Json::array({video("k", 60, 120, keyed)}))})));
    EXPECT_FALSE(item("keyframe at 15")) << "marks show on selected clips only";
    editor->select("k");
    const auto mark = item("keyframe at 15");
    ASSERT_TRUE(mark);
    // The mark lies inside the clip, so the click must be taken by the mark: no edit is committed
    // and the clip stays selected.
    QTest::mouseClick(panel->lanes(), Qt::LeftButton, {}, mark->center());
    // The clip starts at frame 60 and the mark is 15 frames in, so the playhead goes to 75 / 30 =
    // 2.5 s.
    EXPECT_DOUBLE_EQ(editor->state().playhead, (60 + 15) / 30.0);
    EXPECT_EQ(undoDepth(), 0U);
    EXPECT_EQ(editor->state().selection, std::optional<std::string>("k"));
}

TEST_F(TimelineEditorTest, TooltipsAndItemNamesShowProjectTextAsPlainCharacters) {
    // The transition sits on b, where it meets a at frame 60, and its 12 frames return in the
    // tooltip as "12f".
    const Json fade{{"transition_in", {{"kind", "crossfade"}, {"duration", 12}}}};
    mount(test::doc(Json::array(
        {track("t1", "text", Json::array({text("x", 0, 90, "<img src=x>")})),
         track("v1", "video", Json::array({video("a", 0, 60), video("b", 60, 150, fade)}))})));
    // The accessible name has to be the raw characters. Screen readers take it as plain text, so
    // escaping would be read out.
    const auto clipBox = item("<img src=x>");
    ASSERT_TRUE(clipBox);
    // Sends the tooltip event directly, without waiting for a hover, and then reads the tip the
    // way a rich text view shows it. Text that went in unescaped would be parsed as an image tag
    // and be missing from the plain text.
    const auto tipAt = [&](QPoint p) {
        QHelpEvent help(QEvent::ToolTip, p, panel->lanes()->mapToGlobal(p));
        QApplication::sendEvent(panel->lanes(), &help);
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        return shown.toPlainText();
    };
    EXPECT_EQ(tipAt(clipBox->center()), QStringLiteral("<img src=x>"));
    const auto edge = item("transition resize end");
    ASSERT_TRUE(edge);
    EXPECT_EQ(tipAt(edge->center()), QStringLiteral("crossfade · 12f — drag either edge"));
}

TEST_F(TimelineEditorTest, EmptyStatesAndCounts) {
    // No project yet: the standalone instance has no timeline.
    show();
    EXPECT_TRUE(hasLabel(QStringLiteral("No timeline yet — ask the agent or import media.")));
    EXPECT_FALSE(hasLabel(QStringLiteral("Timeline")));

    // The panel is already on screen here, so it has to leave its empty state when the project
    // arrives.
    open(test::doc(Json::array({track("v1", "video", Json::array())})));
    editor = activate();
    EXPECT_TRUE(hasLabel(QStringLiteral("Timeline")));
    EXPECT_TRUE(hasLabel(QStringLiteral("1 tracks · 0 clips")));
    EXPECT_FALSE(hasLabel(QStringLiteral("Empty — no tracks.")));
    // The track has no clips, so this deletion needs no answer and no asker is installed.
    QTest::mouseClick(widgetNamed<QAbstractButton>("delete v1"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return hasLabel(QStringLiteral("0 tracks · 0 clips")); }));
    EXPECT_TRUE(hasLabel(QStringLiteral("Empty — no tracks.")));
    // Without tracks the lanes still get a content width of 600, so the area does not collapse to
    // nothing.
    EXPECT_EQ(panel->layout().contentWidth(), 600);

    QTest::mouseClick(widgetNamed<QAbstractButton>("Add video track"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return hasLabel(QStringLiteral("1 tracks · 0 clips")); }));
    EXPECT_FALSE(hasLabel(QStringLiteral("Empty — no tracks.")));
    // Height 30 falls within the one row there is; height 200, asked for below, lies under it and
    // must give no track.
    const auto target = panel->trackAt(QPoint(300, 30));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, "video");
    EXPECT_FALSE(panel->trackAt(QPoint(300, 200)));
    EXPECT_EQ(panel->lanes()->property("tovelDrop").toString(), QStringLiteral("track"));
}

// 200 clips on five tracks with fades, a volume curve, transitions, a selected clip and a
// selected gap, painted for a person to look at.
TEST_F(TimelineEditorTest, PaintsABusyTimeline) {
    Json v1 = Json::array();
    Json v2 = Json::array();
    Json a1 = Json::array();
    Json a2 = Json::array();
    Json t1 = Json::array();
    // Forty steps of 75 frames on five tracks make the 200 clips, over 3000 frames or 100 s.
    for (int i = 0; i < 40; ++i) {
        const double at = i * 75;
        Json look = Json::object();
        // Fades go to each third clip and transitions to 1, 5, 9 and so on, so clip 9 has both.
        // Clip 0 gets no transition, as no clip comes before it.
        if (i % 3 == 0) look["fade"] = {{"in", 12}, {"out", 20}};
        if (i % 4 == 1) look["transition_in"] = {{"kind", "crossfade"}, {"duration", 14}};
        v1.push_back(video("v" + std::to_string(i), at, at + 75, look));
        // Long and short clips alternate so that they touch and then leave a gap: clip 0 covers 20
        // to 80, clip 1 covers 80 to 90 and clip 2 starts at 170.
        if (i % 2 == 0)
            v2.push_back(video("w" + std::to_string(i), at + 20, at + 80));
        else
            v2.push_back(video("w" + std::to_string(i), at + 5, at + 15));
        // Three points within the clip's 70 frames, on both sides of a volume of 1. Only odd clips
        // get the curve, so plain ones stand beside them.
        Json curve{{"volume", Json::array({{{"t", 0}, {"v", 0.4}},
                                           {{"t", 30}, {"v", 1.2}},
                                           {{"t", 60}, {"v", 0.8}}})}};
        a1.push_back(audio("s" + std::to_string(i), at, at + 70, i % 2 ? curve : Json::object()));
        a2.push_back(audio("m" + std::to_string(i), at + 10, at + 60, {{"fade", {{"in", 10}}}}));
        t1.push_back(text("t" + std::to_string(i), at, at + 50, "Title " + std::to_string(i)));
    }
    mount(test::doc(Json::array({track("v1", "video", v1), track("v2", "video", v2, {{"z", 1}}),
                                 track("t1", "text", t1, {{"z", 2}}), track("a1", "audio", a1),
                                 track("a2", "audio", a2)})));
    // The message is evaluated only when the check fails, and then there is an error to read.
    ASSERT_FALSE(editor->state().error) << *editor->state().error;
    editor->setZoom(60);
    editor->setPlayhead(3.2);
    panel->resize(1400, 400);
    // The store keeps a clip selection and a gap selection apart, so the picture holds
    // one grab of each, one above the other.
    editor->select("v4");
    // Lets the zoom, the resize and the selection reach the layout and the paint before items are
    // looked up and the picture is taken.
    QApplication::processEvents();
    ASSERT_TRUE(item("fade in"));
    ASSERT_TRUE(item("volume key"));
    ASSERT_TRUE(item("transition resize start"));
    // Every visible clip is a child with its rectangle inside the lanes.
    const auto first = item("Title 0");
    ASSERT_TRUE(first);
    // Overlap is enough: a clip may run past the visible edge of the lanes.
    EXPECT_TRUE(panel->lanes()->rect().intersects(*first));
    const QImage clipSelected = panel->grab().toImage();
    // Frame 90 is where the gap on v2 begins, between the end of clip 1 and the start of clip 2 at
    // 170.
    editor->selectGap("v2", 90);
    ASSERT_TRUE(editor->state().selectedGap);
    QApplication::processEvents();
    const QImage gapSelected = panel->grab().toImage();
    // The panel is not resized between the two grabs, so one width and twice the height hold them
    // both.
    QImage both(clipSelected.width(), clipSelected.height() * 2, QImage::Format_ARGB32);
    QPainter p(&both);
    p.drawImage(0, 0, clipSelected);
    p.drawImage(0, clipSelected.height(), gapSelected);
    // Ends the painter so that the drawing is complete before the image is written.
    p.end();
    ASSERT_TRUE(both.save(test::artifactPath(QStringLiteral("timeline-layout.png"))));
}

}  // namespace
}  // namespace reelmint
