// The timeline panel's pointer gestures over a real editor store, document, engine and undo
// on an in-memory project, ffprobe scripted: real presses, moves and releases on the lanes at
// the painted items' accessible rectangles, then the store's timeline and the undo stack.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/timeline_engine.h"
#include "store/editor/editor_fixture.h"
#include "support/artifacts.h"
#include "support/fake_command_runner.h"
#include "timeline/model/animation.h"
#include "timeline/model/clip_fields.h"
#include "ui/theme.h"
#include "ui/timeline/lanes_view.h"
#include "ui/timeline/timeline_editor.h"

namespace reelmint {
namespace {

using test::clip;
using test::FakeCommandRunner;
using test::spinUntil;
using test::track;

// A video clip of ten-second footage, its window starting at source frame 0.
Json footage(const std::string& id, double in, double out, Json extra = Json::object()) {
    // Fields in extra merge last, so a caller can override what test::video set and the media_ref
    // derived from the id.
    Json c = test::video(id, in, out);
    c["media_ref"] = id + ".mp4";
    c.update(extra);
    return c;
}

// The source range starts at 0 and is as long as the clip: sound("far", 3000, 3030) plays source 0
// to 30. The reference is tone.wav for every id, so the tests find the painted item by that file
// name.
Json sound(const std::string& id, double in, double out, Json extra = Json::object()) {
    Json fields{
        {"kind", "audio"}, {"media_ref", "tone.wav"}, {"source_in", 0}, {"source_out", out - in}};
    fields.update(extra);
    return clip(id, in, out, fields);
}

// v2 (z 1): empty; v1: a [0, 60) and b [200, 260); a1: s [0, 120) with two volume keys.
TimelinePtr workbench() {
    // The clip s starts at 0, so key times 30 and 90 read the same whether counted from the clip
    // or from the timeline.
    const Json keys{{"volume", Json::array({{{"t", 30}, {"v", 1}}, {{"t", 90}, {"v", 0.5}}})}};
    return test::doc(Json::array(
        {track("v1", "video", Json::array({footage("a", 0, 60), footage("b", 200, 260)})),
         track("v2", "video", Json::array(), {{"z", 1}}),
         track("a1", "audio", Json::array({sound("s", 0, 120, keys)}))}));
}

// Members are public because the case tables hold lambdas that reach them through a
// TimelineGesturesTest reference. Helpers read results from the editor store's state, except
// undoDepth(), which asks the document, so a test sees both sides of a commit.
class TimelineGesturesTest : public test::EditorStoreTest {
public:
    static void SetUpTestSuite() { theme::applyTheme(*qApp); }

    // Scripts ffprobe before any project is activated. The empty answer to the audio query means
    // footage without sound, and the 10.0 second duration becomes the 300-frame trim limit at 30
    // frames a second.
    TimelineGesturesTest() {
        fake->on("ffprobe", FakeCommandRunner::argsContain({"-select_streams", "a"}),
                 FakeCommandRunner::succeed(""));
        fake->on("ffprobe", FakeCommandRunner::argsContain({"-select_streams", "V"}),
                 FakeCommandRunner::succeed("0\n"));
        fake->on("ffprobe", FakeCommandRunner::argsContain({"V:0"}),
                 FakeCommandRunner::succeed(R"({"streams": [{"width": 1920, "height": 1080}]})"));
        fake->on("ffprobe", FakeCommandRunner::argsContain({"format=duration"}),
                 FakeCommandRunner::succeed("10.0\n"));
        runner = fake;
    }
    // A destructor body runs before members and bases are destroyed, so the panel goes while the
    // editor store and the base fixture's document still exist, whatever the declaration order.
    ~TimelineGesturesTest() override { panel.reset(); }

    // Can be called again within one test: the loops over cases mount afresh each time and count
    // undo entries from 0. The files and the active editor come first, because the panel is built
    // over them. It returns void because the ASSERT macro inside needs that.
    void mount(const TimelinePtr& timeline) {
        for (const char* file : {"a.mp4", "b.mp4", "still.png", "tone.wav"})
            memory->addFile(std::string(DIR) + "/" + file, "media");
        open(timeline);
        editor = activate();
        panel = std::make_unique<TimelineEditor>();
        // Some cases press at fixed points, such as (400, 300) for the empty space below the rows,
        // so they depend on this size.
        panel->resize(1000, 360);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        lanes = panel->lanes();
    }

    // Counts entries rather than testing for change, so a gesture that commits twice is caught.
    // Without a loaded timeline the depth is 0.
    std::size_t undoDepth() const {
        return document->timeline() ? document->timeline()->undoStack().size() : 0;
    }

    // Looks the clip up in the store's current timeline on each call, so the result reflects the
    // latest edit. It is null for an unknown id, and callers dereference it at once, so they ask
    // only for clips that must exist.
    ClipPtr clipNamed(const std::string& id) const {
        const auto found = findClipWithTrack(editor->state().timeline->tracks(), id);
        return found ? found->clip : nullptr;
    }
    // An unknown clip gives an empty string, which fails a comparison with a track id instead of
    // crashing.
    std::string trackOf(const std::string& id) const {
        const auto found = findClipWithTrack(editor->state().timeline->tracks(), id);
        return found ? found->trackId : "";
    }
    // Counts over all tracks, so a copy is noticed wherever it lands.
    std::size_t clipCount() const {
        std::size_t n = 0;
        for (const TrackPtr& t : editor->state().timeline->tracks()) n += t->clips().size();
        return n;
    }

    // Hidden widgets with the same name are passed over. A miss is recorded as a failure here, so
    // the message carries the name that was looked for.
    QWidget* widgetNamed(const QString& name) const {
        for (QWidget* w : panel->findChildren<QWidget*>())
            if (w->accessibleName() == name && w->isVisible()) return w;
        ADD_FAILURE() << "no widget " << name.toStdString();
        return nullptr;
    }

    // The nth painted item of that name, in lanes coordinates.
    QRect item(const QString& name, int nth = 0) const {
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(lanes);
        for (int i = 0; i < root->childCount(); ++i) {
            QAccessibleInterface* child = root->child(i);
            // The order of the tests matters: nth drops only when the name matches. With nth 1,
            // the first match sees 1 > 0 and is skipped, leaving 0, and the second match is
            // returned.
            if (!child || child->text(QAccessible::Name) != name || nth-- > 0) continue;
            const QRect r = child->rect();
            // Accessible rectangles are in screen coordinates. Only the corner needs mapping, as
            // the size is the same in both systems.
            return QRect(lanes->mapFromGlobal(r.topLeft()), r.size());
        }
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }
    // The item of that name inside the clip's box.
    QRect itemOf(const QString& name, const QString& clipLabel, int clipNth = 0) const {
        // Handles of different clips share one name, so they are told apart by position: the first
        // one touching the clip's box wins. Overlap is enough, since a handle need not lie wholly
        // inside the box. If the names run out, item() has already recorded a failure when the
        // null rectangle ends the loop.
        const QRect box = item(clipLabel, clipNth);
        for (int n = 0; n < 200; ++n) {
            const QRect r = item(name, n);
            if (r.isNull()) break;
            if (box.intersects(r)) return r;
        }
        return {};
    }

    // Lanes x of a frame at the current zoom and scroll.
    double xOf(double frame) const { return panel->layout().frameX(frame) - panel->scrollX(); }
    double rowMid(const std::string& trackId) const {
        // The track must have a row, as the result is dereferenced unchecked. Layout positions
        // ignore scrolling, so the vertical scroll is taken off to get a point in the lanes.
        const auto row = panel->layout().rowOfTrack(trackId);
        const LayoutRow& r = panel->layout().rows()[*row];
        return r.laneTop() + r.laneHeight() / 2 - panel->lanesView()->scrollY();
    }

    // Moves in equal steps that end exactly on the target: 80 px gives 20, 40, 60 and 80.
    // QTest::mouseMove takes no modifiers, so they go on the press and the release only.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}, int steps = 4) {
        QTest::mousePress(lanes, Qt::LeftButton, mods, from);
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(lanes, from + (to - from) * i / steps);
        QTest::mouseRelease(lanes, Qt::LeftButton, mods, to);
    }

    // Lets a release's commit land and its gesture end.
    void settled() {
        // Both conditions are needed: the gesture flag covers the drag, and the task count covers
        // the commit still running after the release. A timeout is reported but does not stop the
        // test.
        EXPECT_TRUE(spinUntil(
            [&] { return !editor->state().gestureActive && detachedTasksInFlight() == 0; }));
        settle();
    }

    // Initialised before the constructor body runs, which adds the ffprobe answers to it.
    std::shared_ptr<FakeCommandRunner> fake = std::make_shared<FakeCommandRunner>();
    EditorStorePtr editor;
    std::unique_ptr<TimelineEditor> panel;
    // Belongs to the current panel, so every mount() has to fetch it again.
    QWidget* lanes = nullptr;
};

TEST_F(TimelineGesturesTest, MoveAcrossTracksTrimAndRazorEachCommitOnceAndReachTheFile) {
    mount(workbench());
    // 2 s right at 40 px/s (80 px), from the body of a.
    const QRect a = item("a.mp4");
    const QPoint grab(a.center().x(), a.center().y());
    // At 30 frames a second, 80 px is 2 s or 60 frames. The clip lands on [60, 120), still clear
    // of b at 200.
    drag(grab, grab + QPoint(80, 0));
    settled();
    EXPECT_EQ(clipStart(*clipNamed("a")), 60);
    EXPECT_EQ(undoDepth(), 1U);

    // Straight down onto v2 (above v1 in the rows: z 1).
    const QRect moved = item("a.mp4");
    const QPoint from = moved.center();
    // The rectangle was read again because the clip has moved. Keeping x unchanged makes this a
    // pure track change, and the clip stays on [60, 120).
    drag(from, QPoint(from.x(), static_cast<int>(rowMid("v2"))));
    settled();
    EXPECT_EQ(trackOf("a"), "v2");
    EXPECT_EQ(undoDepth(), 2U);

    // Its end handle 20 frames left (20 x 4/3 px), snapping off so the frame is exact.
    panel->setSnapping(false);
    const QRect end = itemOf("trim end", "a.mp4");
    ASSERT_FALSE(end.isNull());
    // The tail goes to the frame under the pointer (the handle's centre sits inside the edge).
    const QPoint release = end.center() - QPoint(27, 0);
    // A frame is 4/3 px wide, so 27 px is 20.25 frames. Counted from the tail at 120, that ends
    // just under frame 100.
    drag(end.center(), release);
    settled();
    // The exact frame depends on where the handle's centre pixel falls, so the expected value
    // comes from the layout at the release point, not from a constant.
    EXPECT_EQ(clipEnd(*clipNamed("a")), panel->layout().frameAt(release.x() + panel->scrollX()));
    EXPECT_LT(clipEnd(*clipNamed("a")), 100);
    EXPECT_EQ(undoDepth(), 3U);

    // The razor cuts b where it is clicked.
    QTest::mouseClick(widgetNamed("razor tool"), Qt::LeftButton);
    EXPECT_EQ(panel->tool(), "razor");
    // Well inside b's [200, 260), so the click is not near either boundary.
    const double cut = 230;
    QTest::mouseClick(
        lanes, Qt::LeftButton, {},
        QPoint(static_cast<int>(std::lround(xOf(cut))), static_cast<int>(rowMid("v1"))));
    settled();
    EXPECT_EQ(undoDepth(), 4U);
    std::vector<std::pair<double, double>> v1;
    // Tracks keep document order here, so index 0 is v1 even though v2 is painted above it. With a
    // moved away, v1 holds only the two halves of b.
    for (const ClipPtr& c : editor->state().timeline->tracks()[0]->clips())
        v1.push_back({clipStart(*c), clipEnd(*c)});
    ASSERT_EQ(v1.size(), 2U);
    // The halves must meet without gap or overlap. The cut itself may be a frame off 230, because
    // one pixel covers 0.75 frame and the click is rounded to a pixel.
    EXPECT_EQ(v1[0].second, v1[1].first);
    EXPECT_NEAR(v1[0].second, cut, 1);

    // The autosave writes the last state.
    ASSERT_TRUE(spinUntil(
        [&] { return !fileText().empty() && onDisk()->tracks()[0]->clips().size() == 2; }));
    // Comparing the serialized text covers every field, not just the clip spans.
    EXPECT_EQ(serializeTimeline(*onDisk()), serializeTimeline(*editor->state().timeline));
}

TEST_F(TimelineGesturesTest, EdgeCasesOfPressesDragsAndClicks) {
    // Each case performs its gesture in act and verifies it in check; the loop below mounts a
    // fresh workbench for each, so cases cannot affect one another.
    struct Case {
        const char* what;
        std::function<void(TimelineGesturesTest&)> act;
        std::function<void(TimelineGesturesTest&)> check;
    };
    const std::vector<Case> cases{
        {"a trim press and release without motion writes nothing, snapping on or off",
         [](TimelineGesturesTest& t) {
             // The two modes place a tail differently, at a snap target or at the frame under the
             // pointer, which is not quite the edge because the handle's centre sits inside it.
             // Neither may move a clip that was only pressed.
             for (bool snap : {true, false}) {
                 t.panel->setSnapping(snap);
                 const QRect end = t.itemOf("trim end", "b.mp4");
                 QTest::mousePress(t.lanes, Qt::LeftButton, {}, end.center());
                 // Straight down, so a move event arrives while x, and with it the frame, stays
                 // the same.
                 QTest::mouseMove(t.lanes, end.center() + QPoint(0, 3));
                 QTest::mouseRelease(t.lanes, Qt::LeftButton, {}, end.center() + QPoint(0, 3));
                 t.settled();
             }
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.undoDepth(), 0U);
             EXPECT_EQ(clipEnd(*t.clipNamed("b")), 260);
         }},
        {"a clip dragged straight down over a track of another kind stays on its own",
         [](TimelineGesturesTest& t) {
             const QPoint from = t.item("b.mp4").center();
             // Since b is video and a1 is an audio track, the vertical part of the drag must be
             // ignored. With no horizontal motion, the start has to stay at 200.
             t.drag(from, QPoint(from.x(), static_cast<int>(t.rowMid("a1"))));
             t.settled();
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.trackOf("b"), "v1");
             EXPECT_EQ(clipStart(*t.clipNamed("b")), 200);
         }},
        {"a volume key dragged straight up commits its level",
         [](TimelineGesturesTest& t) {
             const QPoint key = t.item("volume key").center();
             // Up means a smaller y and a louder level. This is the first key, at frame 30 with
             // level 1, so the check looks for a value above 1.2.
             t.drag(key, key - QPoint(0, 8));
             t.settled();
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.undoDepth(), 1U);
             const Curve curve = Curve::read(readAnim(t.clipNamed("s")->json(), "volume"), 1);
             ASSERT_EQ(curve.keys().size(), 2U);
             // The key goes to the frame under the pointer: the handle's pixel, give or take one.
             EXPECT_NEAR(curve.keys()[0].t, 30, 1);
             EXPECT_GT(curve.keys()[0].v, 1.2);
         }},
        {"a Ctrl-click on the band adds one key and leaves the selection alone",
         [](TimelineGesturesTest& t) {
             // Selecting b first makes a change visible: an ordinary click on the sound clip would
             // be expected to select s.
             t.editor->select("b");
             const QRect band = t.item("tone.wav");
             // Frame 60 lies midway between the keys at 30 and 90, so the click hits neither and
             // the count goes from 2 to 3.
             QTest::mouseClick(t.lanes, Qt::LeftButton, Qt::ControlModifier,
                               QPoint(static_cast<int>(t.xOf(60)), band.center().y()));
             t.settled();
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.undoDepth(), 1U);
             EXPECT_EQ(Curve::read(readAnim(t.clipNamed("s")->json(), "volume"), 1).keys().size(),
                       3U);
             EXPECT_EQ(t.editor->state().selection, std::optional<std::string>("b"));
         }},
        {"an Alt-drag leaves the clip and places one copy",
         [](TimelineGesturesTest& t) {
             const QPoint from = t.item("b.mp4").center();
             // 160 px is 120 frames, which puts the copy near 320, past b's tail at 260, so the
             // original has no reason to move.
             t.drag(from, from + QPoint(160, 0), Qt::AltModifier);
             t.settled();
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.undoDepth(), 1U);
             EXPECT_EQ(t.clipCount(), 4U);
             EXPECT_EQ(clipStart(*t.clipNamed("b")), 200);
         }},
        {"a razor click on a boundary does nothing",
         [](TimelineGesturesTest& t) {
             t.panel->setTool("razor");
             // Frame 200 is b's first frame, and a cut there would leave an empty piece on one
             // side.
             QTest::mouseClick(t.lanes, Qt::LeftButton, {},
                               QPoint(static_cast<int>(std::lround(t.xOf(200))),
                                      static_cast<int>(t.rowMid("v1"))));
             t.settled();
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.undoDepth(), 0U);
             EXPECT_EQ(t.clipCount(), 3U);
         }},
        {"a 3 px marquee on a gap selects the gap",
         [](TimelineGesturesTest& t) {
             t.editor->select("a");
             // Frame 120 lies in the space between a's tail at 60 and b's head at 200. A drag this
             // short has to count as a click on that gap.
             const QPoint at(static_cast<int>(t.xOf(120)), static_cast<int>(t.rowMid("v1")));
             // Selection changes make no commit, so the result is read right after the release
             // without settled().
             t.drag(at, at + QPoint(3, 3));
         },
         [](TimelineGesturesTest& t) {
             ASSERT_TRUE(t.editor->state().selectedGap);
             EXPECT_EQ(t.editor->state().selectedGap->trackId, "v1");
             EXPECT_TRUE(t.editor->state().selectedIds->empty());
         }},
        {"a 3 px marquee below the rows clears the selection",
         [](TimelineGesturesTest& t) {
             // Something must be selected beforehand, or an empty selection afterwards would prove
             // nothing.
             t.editor->select("a");
             const QPoint at(400, 300);
             t.drag(at, at + QPoint(3, 3));
         },
         [](TimelineGesturesTest& t) {
             EXPECT_FALSE(t.editor->state().selectedGap);
             EXPECT_TRUE(t.editor->state().selectedIds->empty());
             EXPECT_FALSE(t.editor->state().selection);
         }},
        {"a marquee over two rows selects the clips it touches",
         [](TimelineGesturesTest& t) {
             // Frames 100 to 210 on rows v1 and a1: a ends at 60 and is missed, b starts at 200
             // and is caught, and s runs to 120 and is caught. Row v2 lies above the rectangle.
             t.drag(QPoint(static_cast<int>(t.xOf(100)), static_cast<int>(t.rowMid("v1"))),
                    QPoint(static_cast<int>(t.xOf(210)), static_cast<int>(t.rowMid("a1"))));
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(*t.editor->state().selectedIds, (std::vector<std::string>{"b", "s"}));
         }},
        {"a restack onto the track's own slot writes nothing",
         [](TimelineGesturesTest& t) {
             const auto row = t.panel->layout().rowOfTrack("v1");
             const int y = static_cast<int>(t.panel->layout().rows()[*row].top + 5);
             // Pressing at x 60, just under the row's top edge, picks up the track itself rather
             // than a clip. Moving 20 px down does not bring it to another slot.
             t.drag(QPoint(60, y), QPoint(60, y + 20));
             t.settled();
         },
         [](TimelineGesturesTest& t) { EXPECT_EQ(t.undoDepth(), 0U); }},
        {"a restack onto the other video row swaps their z in one entry",
         [](TimelineGesturesTest& t) {
             const auto row = t.panel->layout().rowOfTrack("v1");
             const int y = static_cast<int>(t.panel->layout().rows()[*row].top + 5);
             t.drag(QPoint(60, y), QPoint(60, static_cast<int>(t.rowMid("v2"))));
             // Waits for the undo entry itself before settled(), so the check cannot run ahead of
             // the commit.
             ASSERT_TRUE(spinUntil([&] { return t.undoDepth() == 1; }));
             t.settled();
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.undoDepth(), 1U);
             // Rows are ordered by z with the highest on top, so v1 in the first row shows that
             // the swap reached the layout.
             EXPECT_EQ(t.panel->layout().rows()[0].id, "v1");
         }},
        {"a fade dragged past the clip stops at its length",
         [](TimelineGesturesTest& t) {
             t.editor->select("b");
             const QRect knob = t.itemOf("fade in", "b.mp4");
             ASSERT_FALSE(knob.isNull());
             // 400 px is 300 frames, five times b's length of 60. The fade in is held at 60, which
             // leaves 0 for the fade out.
             t.drag(knob.center(), knob.center() + QPoint(400, 0));
             t.settled();
         },
         [](TimelineGesturesTest& t) {
             EXPECT_EQ(t.undoDepth(), 1U);
             const Json* fade = t.clipNamed("b")->find("fade");
             ASSERT_TRUE(fade);
             EXPECT_EQ((*fade)["in"], 60);
             EXPECT_EQ((*fade)["out"], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mount(workbench());
        c.act(*this);
        c.check(*this);
        // These hold after every case, including those that write nothing: no gesture may stay
        // open and no ghost may stay painted.
        EXPECT_FALSE(editor->state().gestureActive);
        EXPECT_FALSE(panel->layout().ghost());
    }
}

TEST_F(TimelineGesturesTest, AMoveNearATargetSnapsUnlessShiftOrTheToggleSaysNot) {
    struct Case {
        const char* what;
        bool toggle;
        Qt::KeyboardModifiers mods;
        bool snaps;
    };
    for (const Case& c : std::vector<Case>{{"snapping", true, {}, true},
                                           {"shift held", true, Qt::ShiftModifier, false},
                                           {"toggle off", false, {}, false}}) {
        SCOPED_TRACE(c.what);
        mount(workbench());
        // Snapping is on after mounting, so one click on the button turns it off.
        if (!c.toggle) QTest::mouseClick(widgetNamed("snapping"), Qt::LeftButton);
        EXPECT_EQ(panel->snapping(), c.toggle);
        // b's head brought about 6 px right of a's tail (frame 60).
        const QPoint from = item("b.mp4").center();
        const QPoint to = from - QPoint(181, 0);
        // Works out where b would land without snapping: 181 px is about 136 frames, so its head
        // comes to about 64.
        const double raw = 200 + panel->layout().frameAt(to.x() + panel->scrollX()) -
                           panel->layout().frameAt(from.x() + panel->scrollX());
        // Guards the setup. The head must be off frame 60 yet within 12 px of it, or the snapping
        // and free cases could not be told apart. Four frames come to about 5.3 px.
        ASSERT_GT(raw, 60);
        ASSERT_LE((raw - 60) * 40 / 30, 12);
        drag(from, to, c.mods);
        settled();
        EXPECT_EQ(clipStart(*clipNamed("b")), c.snaps ? 60 : raw);
    }
}

TEST_F(TimelineGesturesTest, ADragCutShortCommitsNothingAndLeavesGestureMode) {
    // The second project has to exist before the case that switches to it.
    addProject("other", serializeTimeline(*workbench()));
    // Outlives the table below, because one case captures it by reference.
    QWidget elsewhere;
    struct Case {
        const char* what;
        std::function<void(TimelineGesturesTest&)> cut;
    };
    const std::vector<Case> cases{
        {"the panel hidden", [](TimelineGesturesTest& t) { t.panel->hide(); }},
        {"the project switched",
         [](TimelineGesturesTest&) {
             // Runs the switch to its end, so the checks after the cut see the other project
             // already loaded.
             EXPECT_EQ(test::runUntilDone(activateEditorProject("other")), LoadOutcome::Loaded);
         }},
        {"the window left",
         [&](TimelineGesturesTest&) {
             elsewhere.show();
             elsewhere.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
         }},
        {"a move without the button",
         [](TimelineGesturesTest& t) {
             const QPointF at = t.item("b.mp4").center() + QPoint(60, 0);
             // Built by hand because QTest remembers the pressed button and puts it on its own
             // moves. This one says no button is down, as happens when a release never reached the
             // widget.
             QMouseEvent move(QEvent::MouseMove, at, t.lanes->mapToGlobal(at), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
             QApplication::sendEvent(t.lanes, &move);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mount(workbench());
        // The panel must be active first, otherwise the case that leaves the window would have
        // nothing to lose.
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        const QPoint from = item("b.mp4").center();
        QTest::mousePress(lanes, Qt::LeftButton, {}, from);
        QTest::mouseMove(lanes, from + QPoint(40, 0));
        // Proves that a drag is really under way; without this, a press that started nothing would
        // pass all the checks below.
        ASSERT_TRUE(editor->state().gestureActive);
        ASSERT_TRUE(panel->layout().ghost());
        c.cut(*this);
        // Checked before the release, so it is the cut that ends the gesture. The late release
        // that follows must not commit either.
        EXPECT_FALSE(panel->gestureInProgress());
        EXPECT_FALSE(panel->layout().ghost());
        EXPECT_FALSE(editor->state().gestureActive);
        QTest::mouseRelease(lanes, Qt::LeftButton, {}, from + QPoint(40, 0));
        settled();
        EXPECT_EQ(undoDepth(), 0U);
        EXPECT_EQ(clipStart(*clipNamed("b")), 200);
        // An agent's edit now shows in the store at once.
        ASSERT_EQ(test::runUntilDone(applyOp(store, "move", test::moveTo(0, 10)))["ok"], true);
        // Compares pointers: the store has to hold the document's own current timeline, not an
        // older one kept back for a gesture.
        EXPECT_EQ(editor->state().timeline, document->timeline()->current());
        // Hidden again and the first project reactivated, so the next case starts from the same
        // conditions.
        elsewhere.hide();
        activateEditorProject(ID);
    }
}

TEST_F(TimelineGesturesTest, FootageLimitsTheTrimAndAHeldEdgePansTheView) {
    const Json still{{"kind", "image"}, {"media_ref", "still.png"}};
    // The next clip starts at 400, so it is the footage limit of 300 and not a neighbour that
    // stops b's tail.
    mount(test::doc(Json::array(
        {track("v1", "video", Json::array({footage("b", 0, 60), clip("p", 400, 430, still)})),
         // Far on, so the lanes have room to pan.
         track("a1", "audio", Json::array({sound("far", 3000, 3030)}))})));
    // b's footage is 300 frames: its tail stops there once the probe answers.
    panel->setSnapping(false);
    const QRect end = itemOf("trim end", "b.mp4");
    QTest::mousePress(lanes, Qt::LeftButton, {}, end.center());
    QTest::mouseMove(lanes, QPoint(lanes->width() / 2, end.center().y()));
    // The probe answers asynchronously, so the ghost may run past 300 for a while. Releasing
    // before the limit is known would test something else.
    ASSERT_TRUE(
        spinUntil([&] { return panel->layout().ghost() && panel->layout().ghost()->out == 300; }));
    QTest::mouseRelease(lanes, Qt::LeftButton, {}, QPoint(lanes->width() / 2, end.center().y()));
    settled();
    EXPECT_EQ(clipEnd(*clipNamed("b")), 300);
    EXPECT_EQ(undoDepth(), 1U);

    // A still's tail runs on, and the pointer held at the right edge pans 14 px a frame.
    const QRect stillEnd = itemOf("trim end", "still.png");
    ASSERT_FALSE(stillEnd.isNull());
    QTest::mousePress(lanes, Qt::LeftButton, {}, stillEnd.center());
    // Past the lanes' right edge (the lanes keep the pointer while the button is down).
    const QPoint edge(lanes->width() + 10, stillEnd.center().y());
    // Thirty moves in quick succession, alternating by a pixel so that each is a real change. They
    // should not restart or disturb the panning, which runs on while the pointer rests.
    for (int i = 0; i < 29; ++i) QTest::mouseMove(lanes, edge + QPoint(i % 2, 0));
    QTest::mouseMove(lanes, edge);
    const double before = panel->scrollX();
    // Five steps are 70 px. The sound at frame 3000 lies 4000 px along, so the view does not reach
    // its end during the wait.
    ASSERT_TRUE(spinUntil([&] { return panel->scrollX() >= before + 5 * 14; }));
    EXPECT_EQ(static_cast<int>(panel->scrollX() - before) % 14, 0);
    const double ghostOut = panel->layout().ghost()->out;
    // The pointer stands still while the view moves, so the tail must follow the frame that now
    // lies under it.
    EXPECT_EQ(ghostOut, panel->layout().frameAt(edge.x() + panel->scrollX()));
    const QString path = test::artifactPath(QStringLiteral("timeline-drag.png"));
    // Saved while the button is still down, so the picture shows the drag in progress.
    EXPECT_TRUE(panel->grab().save(path));
    QTest::mouseRelease(lanes, Qt::LeftButton, {}, edge);
    settled();
    EXPECT_EQ(undoDepth(), 2U);
    // Not an exact match, because the view may pan a few steps further between reading the ghost
    // and the release.
    EXPECT_GE(clipEnd(*clipNamed("p")), ghostOut);
}

TEST_F(TimelineGesturesTest, AMarqueeIsDrawnWhileItRuns) {
    mount(workbench());
    // The v2 row is empty, so the press meets no clip and starts a marquee instead of a move.
    const QPoint from(static_cast<int>(xOf(40)), static_cast<int>(rowMid("v2")));
    QTest::mousePress(lanes, Qt::LeftButton, {}, from);
    QTest::mouseMove(lanes, from + QPoint(150, 60));
    QTest::mouseMove(lanes, from + QPoint(150, 110));
    // Read with the button still down; after the release the rectangle must be gone at once.
    ASSERT_TRUE(panel->lanesView()->paintState().marquee);
    EXPECT_TRUE(panel->grab().save(test::artifactPath(QStringLiteral("timeline-marquee.png"))));
    QTest::mouseRelease(lanes, Qt::LeftButton, {}, from + QPoint(150, 110));
    EXPECT_FALSE(panel->lanesView()->paintState().marquee);
    // 150 px is about 112 frames, so the marquee covers frames 40 to about 152 from v2 down to a1.
    // It touches a and s but stops short of b at 200.
    EXPECT_EQ(*editor->state().selectedIds, (std::vector<std::string>{"a", "s"}));
}

}  // namespace
}  // namespace reelmint
