// The Inspector over a project opened through the document registry, with real mouse and key
// events; the store's timeline and the undo history are checked after each step.
#include "ui/inspector/inspector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "lib/async.h"
#include "lib/local_storage.h"
#include "store/editor/editor_fixture.h"
#include "support/artifacts.h"
#include "timeline/model/animation.h"
#include "timeline/model/timeline_draft.h"
#include "ui/inspector/keyframe_field.h"
#include "ui/inspector/keyframe_lane.h"
#include "ui/inspector/scrub_input.h"
#include "ui/pane_section.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

using test::runUntilDone;
using test::spinUntil;

Json video(const std::string& id, double in, double out, const std::string& ref, Json extra = {}) {
    Json fields{{"kind", "video"}, {"media_ref", ref}, {"source_in", 0}, {"source_out", out - in}};
    if (extra.is_object()) fields.update(extra);
    return test::clip(id, in, out, fields);
}

// v1: "prev" [0, 30), then "v" [30, 90) with a crossfade from it, a rotation curve (keys at 10
// and 40) and a single scale key, then "html" [100, 130) named by markup; t1: a title; a1: a
// sound.
TimelinePtr project() {
    const Json v = video("v", 30, 90, "library/shot.mp4",
                         {{"transition_in", {{"kind", "crossfade"}, {"duration", 10}}},
                          {"rotate", Json::parse(R"([{"t": 10, "v": 0}, {"t": 40, "v": 90}])")},
                          {"transform", {{"scale", Json::parse(R"([{"t": 20, "v": 1.25}])")}}}});
    return test::doc(Json::array({
        test::track("v1", "video",
                    Json::array({video("prev", 0, 30, "library/prev.mp4"), v,
                                 video("html", 100, 130, "<b>x</b>")})),
        test::track(
            "t1", "text",
            Json::array({test::clip("title", 0, 60, {{"kind", "text"}, {"text", "<b>x</b>"}})})),
        test::track("a1", "audio",
                    Json::array({test::clip("music", 0, 90,
                                            {{"kind", "audio"},
                                             {"media_ref", "song.wav"},
                                             {"source_in", 0},
                                             {"source_out", 90}})})),
    }));
}

class InspectorTest : public test::EditorStoreTest {
protected:
    InspectorTest() {
        static bool themed = false;
        if (!themed) theme::applyTheme(*qApp);
        themed = true;
        storage = std::make_shared<LocalStorage>(prefs.filePath(QStringLiteral("prefs.ini")));
        previous = LocalStorage::setShared(storage);
    }
    ~InspectorTest() override {
        inspector.reset();
        LocalStorage::setShared(previous);
    }

    void mount(const TimelinePtr& timeline = project()) {
        open(timeline);
        editor = activate();
        inspector = std::make_unique<Inspector>();
        inspector->resize(360, 1400);
        inspector->show();
        QApplication::processEvents();
    }

    void select(const std::string& id) {
        editor->select(id);
        QApplication::processEvents();
    }

    // Lets a write land and the store take it.
    void settled() {
        // Every write is a detached task: wait for them all, then for the save.
        EXPECT_TRUE(spinUntil([] { return detachedTasksInFlight() == 0; }));
        settle();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    ClipPtr clip(const std::string& id) const {
        for (const TrackPtr& t : editor->state().timeline->tracks())
            for (const ClipPtr& c : t->clips())
                if (c->id() == id) return c;
        return nullptr;
    }
    const Json& prop(const std::string& id, const std::string& path) const {
        return readAnim(clip(id)->json(), path);
    }

    std::uint64_t revision() const {
        return document->timeline() ? document->timeline()->revision() : 0;
    }

    template <class W>
    W* named(const QString& name) const {
        for (W* w : inspector->findChildren<W*>())
            if (w->accessibleName() == name && w->isVisible()) return w;
        ADD_FAILURE() << "nothing named " << name.toStdString();
        return nullptr;
    }
    ScrubInput* scrub(const QString& name) const { return named<ScrubInput>(name); }
    QToolButton* button(const QString& name) const { return named<QToolButton>(name); }

    // A press, moves along the way and a release on `target`, in its own pixels.
    static void drag(QWidget* target, QPoint from, QPoint to) {
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        QTest::mouseMove(target, (from + to) / 2);
        QTest::mouseMove(target, to);
        QTest::mouseRelease(target, Qt::LeftButton, {}, to);
    }

    static void type(QWidget* target, const QString& text, Qt::Key end) {
        QTest::keyClicks(target, text);
        QTest::keyClick(target, end);
    }

    QTemporaryDir prefs;
    std::shared_ptr<LocalStorage> storage;
    std::shared_ptr<LocalStorage> previous;
    EditorStorePtr editor;
    std::unique_ptr<Inspector> inspector;
};

TEST_F(InspectorTest, JourneyOverAVideoClip) {
    mount();
    select("v");
    EXPECT_EQ(inspector->sectionTitles(),
              (QStringList{"Transform", "Playback", "Crop", "Color", "Transition"}));
    const int builds = inspector->builds();

    // A 50 px drag left on "Opacity" (step 0.02, from 1): one commit of 0, one undo entry.
    ScrubInput* opacity = scrub("Opacity");
    ASSERT_TRUE(opacity);
    drag(opacity, QPoint(60, 10), QPoint(10, 10));
    settled();
    EXPECT_EQ(prop("v", "opacity"), 0);
    EXPECT_EQ(revision(), 1u);
    EXPECT_EQ(opacity->text(), "0.00");

    // The stopwatch of "Pos X" at the clip's first frame: a key there, and a lane row.
    editor->setPlayhead(1.0);
    ASSERT_FALSE(inspector->lane()->track("transform.position.x"));
    QTest::mouseClick(button("Pos X: Enable keyframes"), Qt::LeftButton);
    settled();
    EXPECT_EQ(prop("v", "transform.position.x"), Json::parse(R"([{"t": 0, "v": 0.5}])"));
    EXPECT_TRUE(inspector->lane()->track("transform.position.x"));
    EXPECT_TRUE(button("Pos X: Disable keyframes"));

    // 0.25 typed into "Pos X" at frame 30 of the clip: a key at the playhead.
    editor->setPlayhead(2.0);
    QApplication::processEvents();
    ScrubInput* posX = scrub("Pos X");
    QTest::mouseClick(posX, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(posX->editor());
    type(posX->editor(), "0.25", Qt::Key_Return);
    settled();
    EXPECT_EQ(prop("v", "transform.position.x"),
              Json::parse(R"([{"t": 0, "v": 0.5}, {"t": 30, "v": 0.25}])"));
    EXPECT_EQ(revision(), 3u);
    EXPECT_EQ(posX->text(), "0.250");

    // Undo takes the typed key back; the rows follow without a rebuild.
    runUntilDone(editor->undo());
    settled();
    EXPECT_EQ(prop("v", "transform.position.x"), Json::parse(R"([{"t": 0, "v": 0.5}])"));
    EXPECT_EQ(inspector->builds(), builds);
    EXPECT_EQ(scrub("Opacity"), opacity);

    // The screenshot: a video clip with two animated properties (rotation and Pos X) and a
    // single scale key on the lane.
    const QImage shot = inspector->grab().toImage();
    EXPECT_TRUE(shot.save(test::artifactPath(QStringLiteral("inspector.png"))));
}

TEST_F(InspectorTest, SectionsFollowTheKindOfTheTrack) {
    mount();
    struct Case {
        std::optional<std::string> clip;
        QStringList sections;
    };
    const Case cases[] = {
        {"title", {"Text", "Transform"}},
        {"music", {"Audio"}},
        {"v", {"Transform", "Playback", "Crop", "Color", "Transition"}},
        {"html", {"Transform", "Playback", "Crop", "Color", "Transition"}},
        {std::nullopt, {"Canvas"}},
        {"gone", {"Canvas"}},
    };
    for (const Case& c : cases) {
        select(c.clip.value_or(""));
        if (!c.clip) editor->select(std::nullopt);
        QApplication::processEvents();
        EXPECT_EQ(inspector->sectionTitles(), c.sections) << c.clip.value_or("no clip");
    }

    // The canvas rows write the canvas.
    ScrubInput* width = scrub("Width");
    ASSERT_TRUE(width);
    EXPECT_EQ(width->text(), "1080");
    QTest::mouseClick(width, Qt::LeftButton, {}, QPoint(10, 10));
    type(width->editor(), "1280", Qt::Key_Return);
    settled();
    EXPECT_EQ(editor->state().timeline->canvas()["width"], 1280);

    // Without a timeline: the line alone.
    deactivateEditorProject(std::nullopt);
    QApplication::processEvents();
    EXPECT_TRUE(inspector->sectionTitles().isEmpty());
    bool line = false;
    for (QLabel* l : inspector->findChildren<QLabel*>())
        line = line || (l->isVisible() && l->text() == "No clip selected.");
    EXPECT_TRUE(line);
}

TEST_F(InspectorTest, TitlesFromClipsAreShownAsWritten) {
    mount();
    for (const auto& [id, title] : {std::pair<std::string, QString>{"title", "<b>x</b>"},
                                    std::pair<std::string, QString>{"html", "b>"}}) {
        select(id);
        QLabel* label = inspector->findChild<QLabel*>(QStringLiteral("clipTitle"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), title);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(InspectorTest, ScrubFieldsTypeCancelAndKeepTheirDragThroughACommit) {
    mount();
    select("v");

    // A 1 px wobble is a click: the text field opens and nothing is written.
    ScrubInput* speed = scrub("Speed");
    drag(speed, QPoint(20, 10), QPoint(21, 10));
    ASSERT_TRUE(speed->editor());
    EXPECT_TRUE(speed->editor()->hasFocus() || !QApplication::focusWidget());

    // "abc" is no number: the current value is committed unchanged.
    speed->editor()->selectAll();
    type(speed->editor(), "abc", Qt::Key_Return);
    settled();
    EXPECT_FALSE(speed->editor());
    EXPECT_EQ(clip("v")->json().value("speed", 1.0), 1);
    EXPECT_EQ(clip("v")->json()["source_out"], 60);
    EXPECT_EQ(*clip("v")->timelineOut(), 90);
    const std::uint64_t typed = revision();

    // Escape commits nothing, whatever was typed.
    QTest::mouseClick(speed, Qt::LeftButton, {}, QPoint(10, 10));
    speed->editor()->selectAll();
    type(speed->editor(), "3", Qt::Key_Escape);
    settled();
    EXPECT_FALSE(speed->editor());
    EXPECT_EQ(clip("v")->json().value("speed", 1.0), 1);
    EXPECT_EQ(revision(), typed);

    // The speed patch keeps the clip's length: 1 to 2 doubles the source window.
    QTest::mouseClick(speed, Qt::LeftButton, {}, QPoint(10, 10));
    speed->editor()->selectAll();
    type(speed->editor(), "2", Qt::Key_Return);
    settled();
    EXPECT_EQ(clip("v")->json()["speed"], 2);
    EXPECT_EQ(clip("v")->json()["source_out"], 120);
    EXPECT_EQ(*clip("v")->timelineOut() - *clip("v")->timelineIn(), 60);
    const std::uint64_t before = revision();

    // An agent commit lands mid-drag: the field stays, keeps its grab, and the release commits
    // the dragged value once.
    QPointer<ScrubInput> opacity = scrub("Opacity");
    QTest::mousePress(opacity, Qt::LeftButton, {}, QPoint(80, 10));
    QTest::mouseMove(opacity, QPoint(70, 10));
    runUntilDone(applyOp(newStore(), "set_clip_properties", [](TimelineDraft& d) {
        const ClipPtr& c = d.track(0).clips()[1];
        d.setClip(0, 1, c->with("fit", "cover"));
    }));
    settled();
    ASSERT_TRUE(opacity);
    EXPECT_TRUE(opacity->dragging());
    EXPECT_EQ(clip("v")->json()["fit"], "cover");
    QTest::mouseMove(opacity, QPoint(55, 10));
    EXPECT_EQ(opacity->text(), "0.50");
    QTest::mouseRelease(opacity, Qt::LeftButton, {}, QPoint(55, 10));
    settled();
    EXPECT_EQ(revision(), before + 2);  // the agent's commit and the one drag
    EXPECT_EQ(prop("v", "opacity"), 0.5);
    EXPECT_EQ(clip("v")->json()["fit"], "cover");
}

TEST_F(InspectorTest, KeyframeButtonsLaneMenuAndTransitions) {
    mount();
    select("v");
    editor->setPlayhead(2.0);  // frame 30 of the clip: between the rotation keys
    QApplication::processEvents();

    // ‹ and › go to the neighbouring keys.
    QTest::mouseClick(button("Rotate: Next keyframe"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(editor->state().playhead, 70 / 30.0);
    QApplication::processEvents();
    QTest::mouseClick(button("Rotate: Previous keyframe"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(editor->state().playhead, 40 / 30.0);
    QApplication::processEvents();

    // A click on a key seeks to it; a right-click opens its menu, and "Ease in" eases it.
    KeyframeLaneTrack* rotation = inspector->lane()->track("rotate");
    ASSERT_TRUE(rotation);
    ASSERT_EQ(rotation->keys().size(), 2u);
    EXPECT_EQ(rotation->keys()[1]->toolTip(), "frame 40");
    QTest::mouseClick(rotation->keys()[1], Qt::LeftButton);
    EXPECT_DOUBLE_EQ(editor->state().playhead, 70 / 30.0);
    QTest::mouseClick(rotation->keys()[0], Qt::RightButton);
    QMenu* menu = inspector->lane()->keyMenu();
    ASSERT_TRUE(menu);
    EXPECT_GE(menu->width(), 150);
    EXPECT_EQ(menu->accessibleName(), "keyframe options");
    QAction* easeIn = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Ease in") easeIn = a;
    ASSERT_TRUE(easeIn);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(easeIn).center());
    settled();
    EXPECT_EQ(prop("v", "rotate"),
              Json::parse(R"([{"t": 10, "v": 0, "ease": "ease-in"}, {"t": 40, "v": 90}])"));
    ASSERT_EQ(inspector->lane()->track("rotate")->keys().size(), 2u);
    EXPECT_EQ(inspector->lane()->track("rotate")->keys()[0]->toolTip(), "frame 10 · ease-in");

    // Deleting the only scale key leaves its value as a constant; the stopwatch is off again.
    KeyframeLaneTrack* scale = inspector->lane()->track("transform.scale");
    ASSERT_TRUE(scale);
    QTest::mouseClick(scale->keys()[0], Qt::RightButton);
    menu = inspector->lane()->keyMenu();
    ASSERT_TRUE(menu);
    QAction* remove = menu->actions().back();
    EXPECT_EQ(remove->text(), "Delete keyframe");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    settled();
    EXPECT_EQ(prop("v", "transform.scale"), 1.25);
    EXPECT_TRUE(button("Scale: Enable keyframes"));
    EXPECT_FALSE(inspector->lane()->track("transform.scale"));

    // A press on a lane track with no width seeks to the clip's in point.
    rotation = inspector->lane()->track("rotate");
    rotation->setMaximumWidth(0);
    QApplication::processEvents();
    ASSERT_EQ(rotation->width(), 0);
    QTest::mousePress(rotation, Qt::LeftButton, {}, QPoint(0, 8));
    EXPECT_DOUBLE_EQ(editor->state().playhead, 1.0);

    // "None" removes the crossfade; the section then offers the kinds again.
    QComboBox* in = named<QComboBox>("In");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->currentText(), "Crossfade");
    EXPECT_TRUE(scrub("Length"));
    in->setFocus();
    QTest::keyClick(in, Qt::Key_Home);
    settled();
    EXPECT_FALSE(clip("v")->json().contains("transition_in"));
    EXPECT_EQ(named<QComboBox>("In")->currentText(), "None");

    // A kind sets min(15, largest): "prev" is 30 frames, "v" 60, so 15; its length is capped by
    // the shorter clip.
    in = named<QComboBox>("In");
    QTest::keyClick(in, Qt::Key_Down);
    settled();
    ASSERT_TRUE(clip("v")->json().contains("transition_in"));
    EXPECT_EQ(clip("v")->json()["transition_in"]["duration"], 15);
    ScrubInput* length = scrub("Length");
    ASSERT_TRUE(length);
    QTest::mouseClick(length, Qt::LeftButton, {}, QPoint(10, 10));
    length->editor()->selectAll();
    type(length->editor(), "99", Qt::Key_Return);
    settled();
    EXPECT_EQ(clip("v")->json()["transition_in"]["duration"], 30);

    // ◆ at a key removes it; ◇ where none is adds one holding the value shown there.
    editor->setPlayhead(40 / 30.0);  // the rotation key at frame 10
    QApplication::processEvents();
    QTest::mouseClick(button("Rotate: Remove keyframe"), Qt::LeftButton);
    settled();
    EXPECT_EQ(prop("v", "rotate"), Json::parse(R"([{"t": 40, "v": 90}])"));
    QTest::mouseClick(button("Rotate: Add keyframe"), Qt::LeftButton);
    settled();
    EXPECT_EQ(prop("v", "rotate"), Json::parse(R"([{"t": 10, "v": 90}, {"t": 40, "v": 90}])"));
}

}  // namespace
}  // namespace reelmint
