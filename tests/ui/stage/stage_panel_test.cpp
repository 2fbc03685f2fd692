// The stage panel over a scripted preview worker and a real editor store, document and
// engine: its texts, the header's controls, the transport, the Live/Rendered switch and the
// toggle-play event, driven with real clicks, keys and drags. The sound has no output here,
// so it plays on its own clock.
#include "ui/stage/stage_panel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <memory>

#include "lib/events.h"
#include "lib/listeners.h"
#include "lib/numbers.h"
#include "store/editor/editor_fixture.h"
#include "support/fake_preview_worker.h"
#include "timeline/model/timeline_file.h"
#include "ui/empty.h"
#include "ui/media/media_player_view.h"
#include "ui/stage/preview_canvas.h"
#include "ui/stage/stage_overlay.h"

namespace reelmint {
namespace {

using test::spinUntil;

// One video clip over the first 10 seconds.
TimelinePtr tenSeconds() {
    // Frames 0 to 300 at 30 fps make the 10 seconds that the time label and the slider's range are
    // checked against: 300 / 30 = 10.00 s. The source range has the same length, so the clip runs
    // at its natural speed.
    return test::doc(Json::array({test::track("v1", "video",
                                              Json::array({test::clip("a", 0, 300,
                                                                      {{"kind", "video"},
                                                                       {"media_ref", "a.mp4"},
                                                                       {"source_in", 0},
                                                                       {"source_out", 300}})}))}));
}

// SetUp only opens the document; a test then calls mount() and activate() in that order, so the
// panel is first seen without a timeline and has to pick up the project by itself. The rendered
// reference is played by a plain value plus a listener list in place of the real source.
class StagePanelTest : public test::EditorStoreTest {
protected:
    void SetUp() override { open(tenSeconds()); }
    // The panel goes first, while the worker, the listener list and the base fixture's store that
    // it is wired to still exist.
    void TearDown() override { panel.reset(); }

    void mount() {
        StagePanelDeps deps;
        deps.preview.createWorker = worker.factory();
        deps.makeOutput = [] { return std::unique_ptr<AudioOutput>(); };
        // The callback gets the current reference at once and later ones through the listener
        // list. The immediate call has to come before the move, which leaves `fn` empty; the value
        // from add() goes back to the panel as its subscription.
        deps.watchRendered = [this](std::function<void(std::optional<std::string>)> fn) {
            fn(rendered);
            return renderedChanged.add(std::move(fn));
        };
        panel = std::make_unique<StagePanel>(std::move(deps));
        panel->resize(700, 900);
        panel->show();
    }
    // The value is stored before listeners hear of it, so a panel mounted later would start from
    // the same reference that a mounted one was told.
    void setRendered(std::optional<std::string> ref) {
        rendered = ref;
        renderedChanged.notify(ref);
    }

    // Looks a widget up by accessible name, hidden ones included, which is what lets tests ask
    // isVisible() on the result. The first match wins. A miss records a failure and returns null,
    // so the name has to exist where the result is used directly.
    template <class W = QWidget>
    W* named(const QString& name) const {
        for (W* w : panel->findChildren<W*>())
            if (w->accessibleName() == name) return w;
        ADD_FAILURE() << "nothing named " << name.toStdString();
        return nullptr;
    }
    // Visibility is part of the match: a label that stays in the widget tree but is hidden counts
    // as not shown.
    bool shows(const QString& text) const {
        for (QLabel* label : panel->findChildren<QLabel*>())
            if (label->text() == text && label->isVisible()) return true;
        return false;
    }
    QString timeText() const { return named<QLabel>("preview time label")->text(); }

    test::FakePreviewWorker worker;
    std::optional<std::string> rendered;
    Listeners<std::optional<std::string>> renderedChanged;
    // Declared last, so it is also the first member to be destroyed, ahead of the worker and the
    // listeners it uses.
    std::unique_ptr<StagePanel> panel;
};

TEST_F(StagePanelTest, ShowsTheEmptyStateThenTheProjectsCanvasTimeAndControls) {
    mount();
    EXPECT_TRUE(shows("No timeline yet — ask the agent to build one."));
    EXPECT_FALSE(named("transport")->isVisible()) << "no length, no transport";
    EXPECT_FALSE(named("canvas zoom")->isVisible());

    // The panel was built before there was an active project, so from here on the checks prove
    // that it follows the change of editor without being rebuilt.
    const EditorStorePtr editor = activate();
    EXPECT_FALSE(shows("No timeline yet — ask the agent to build one."));
    EXPECT_TRUE(panel->canvas()->isVisible());
    EXPECT_EQ(named<QLabel>("project name")->text(), "demo");
    EXPECT_EQ(named<QLabel>("canvas size")->text(), "1080×1920 · 30fps");
    EXPECT_FALSE(named("Live")->isVisible()) << "no rendered file, no switch";
    // The playhead is set in the store, not through the panel; the label and the slider must both
    // follow it.
    editor->setPlayhead(1.25);
    EXPECT_EQ(timeText(), "1.25s / 10.00s");
    // One slider step is 0.05 s: 1.25 / 0.05 = 25, and the 10 second length gives a maximum of
    // 200.
    EXPECT_EQ(named<QSlider>("preview time")->value(), 25);
    EXPECT_EQ(named<QSlider>("preview time")->maximum(), 200);
    EXPECT_EQ(named("master level")->width(), 64);

    auto* zoom = named<QComboBox>("canvas zoom");
    EXPECT_EQ(zoom->toolTip(), "Canvas zoom");
    QStringList options;
    for (int i = 0; i < zoom->count(); ++i) options << zoom->itemText(i);
    EXPECT_EQ(options,
              (QStringList{"Fit", "10%", "25%", "50%", "75%", "100%", "150%", "200%", "400%"}));

    auto* crop = named<QPushButton>("crop mode");
    EXPECT_EQ(crop->text(), "Crop");
    EXPECT_EQ(crop->toolTip(), "Crop (C)");
    EXPECT_FALSE(crop->isChecked());
    // Both ends are checked, the button's own state and the overlay's mode, since a button could
    // toggle without the overlay hearing of it. The second click must take the mode back off.
    QTest::mouseClick(crop, Qt::LeftButton);
    EXPECT_TRUE(crop->isChecked());
    EXPECT_TRUE(panel->overlay()->cropMode());
    QTest::mouseClick(crop, Qt::LeftButton);
    EXPECT_FALSE(panel->overlay()->cropMode());

    EXPECT_FALSE(shows("Processing imported media…"));
    // The flag is flipped straight in the store and the label is read with no wait, so the panel
    // has to react within the update call.
    editor->update([](EditorState& s) { s.importing = true; });
    EXPECT_TRUE(shows("Processing imported media…"));
    editor->update([](EditorState& s) { s.importing = false; });
    EXPECT_FALSE(shows("Processing imported media…"));
}

TEST_F(StagePanelTest, PlayZoomScrubAndTheToggleEventDriveTheStage) {
    mount();
    const EditorStorePtr editor = activate();

    // Play: the button turns to pause and the playhead runs; pause stops it.
    auto* play = named<QPushButton>("play");
    EXPECT_EQ(play->text(), "▶");
    // The pointer taken above is kept for the second click, because the button's accessible name
    // changes to "pause" while playing and a new lookup of "play" would fail.
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(panel->playing());
    EXPECT_EQ(play->accessibleName(), "pause");
    EXPECT_EQ(play->text(), "❚❚");
    ASSERT_TRUE(spinUntil([&] { return editor->state().playhead > 0.1; }));
    // The worker has no time until a frame was asked of it; value_or(0) makes that count as not
    // there yet, so the wait goes on.
    EXPECT_TRUE(spinUntil([&] { return worker.time().value_or(0) > 0.1; }))
        << "the picture follows the playhead";
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_FALSE(panel->playing());
    // The playhead is sampled after the pause and compared exactly 100 ms later; a clock still
    // running would have moved it.
    const double stopped = editor->state().playhead;
    QTest::qWait(100);
    EXPECT_EQ(editor->state().playhead, stopped);

    // "50%" picked with the keyboard in the zoom box: the picture is half the canvas.
    auto* zoom = named<QComboBox>("canvas zoom");
    zoom->setFocus();
    // The box starts on "Fit", so three steps down pass "10%" and "25%" and land on "50%".
    for (int i = 0; i < 3; ++i) QTest::keyClick(zoom, Qt::Key_Down);
    EXPECT_EQ(zoom->currentText(), "50%");
    // Half of the 1080×1920 canvas is 540×960, whatever the size of the panel itself.
    EXPECT_EQ(panel->canvas()->pictureBox()->size(), QSize(540, 960));

    // A drag of the scrub bar's handle sets the playhead in steps of 0.05 s.
    auto* slider = named<QSlider>("preview time");
    // The handle's place depends on the style, so the style is asked for it. initFrom() copies
    // only the general widget state; range, orientation and position have to be filled in by hand
    // or the rectangle would belong to another slider.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    const QPoint handle =
        slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center();
    const QPoint middle(slider->width() / 2, handle.y());
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    // The drag passes through a point halfway before it reaches the middle, so the slider sees
    // movement with the button held and not one jump.
    QTest::mouseMove(slider, (handle + middle) / 2);
    QTest::mouseMove(slider, middle);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, middle);
    const double scrubbed = editor->state().playhead;
    // The middle of the bar is about 5 s. The bounds are wide because the exact value depends on
    // the handle's width and where it was grabbed.
    EXPECT_GT(scrubbed, 2);
    EXPECT_LT(scrubbed, 8);
    // The exact check is against the slider's own value: a value of 100, for example, must give a
    // playhead of 5.00 s.
    EXPECT_DOUBLE_EQ(scrubbed, slider->value() * 0.05);
    EXPECT_EQ(timeText(), QString::fromStdString(toFixed(scrubbed, 2)) + "s / 10.00s");

    // The timeline panel's space key.
    EventHub::instance().emit(EVENT_TOGGLE_PLAY);
    EXPECT_TRUE(panel->playing());
    EventHub::instance().emit(EVENT_TOGGLE_PLAY);
    EXPECT_FALSE(panel->playing());
}

TEST_F(StagePanelTest, TheSwitchShowsTheRenderedVideoAndBackAndAProjectChangeGoesLive) {
    mount();
    const EditorStorePtr editor = activate();
    EXPECT_FALSE(named("Live")->isVisible());
    // A reference that arrives while the project is open brings up the switch but does not change
    // the mode: "Live" stays checked.
    setRendered("exports/final.mp4");
    ASSERT_TRUE(named("Live")->isVisible());
    EXPECT_TRUE(named<QPushButton>("Live")->isChecked());

    // Live playback is started first, so that the switch to the rendered video has a running clock
    // and sound to stop.
    QTest::mouseClick(named<QPushButton>("play"), Qt::LeftButton);
    ASSERT_TRUE(panel->playing());
    QTest::mouseClick(named<QPushButton>("Rendered"), Qt::LeftButton);
    EXPECT_TRUE(panel->renderedShown());
    EXPECT_TRUE(named<QPushButton>("Rendered")->isChecked());
    EXPECT_FALSE(panel->clock().running()) << "the live clock stops with the switch";
    EXPECT_FALSE(panel->audio().playing());
    EXPECT_FALSE(panel->canvas()->isVisible());
    // The pointer has to be checked before the lines below use it; the assertion ends the test if
    // there is no player.
    ASSERT_NE(panel->player(), nullptr);
    EXPECT_TRUE(panel->player()->isVisible());
    EXPECT_FALSE(named("canvas zoom")->isVisible());
    EXPECT_FALSE(named("crop mode")->isVisible());
    // The file is not in the project: the video shows nothing.
    EXPECT_EQ(panel->player()->file(), std::nullopt);

    QTest::mouseClick(named<QPushButton>("Live"), Qt::LeftButton);
    EXPECT_FALSE(panel->renderedShown());
    EXPECT_TRUE(panel->canvas()->isVisible());
    EXPECT_FALSE(panel->player()->isVisible());

    // Rendered again, then another project: live again.
    QTest::mouseClick(named<QPushButton>("Rendered"), Qt::LeftButton);
    ASSERT_TRUE(panel->renderedShown());
    // The new project gets the same timeline under another name, and the rendered reference is
    // left as it was. The return to live can therefore come only from the change of project.
    addProject("other", serializeTimeline(*tenSeconds()));
    activate("other");
    EXPECT_FALSE(panel->renderedShown());
    EXPECT_TRUE(named<QPushButton>("Live")->isChecked());
    EXPECT_EQ(named<QLabel>("project name")->text(), "other");
}

}  // namespace
}  // namespace reelmint
