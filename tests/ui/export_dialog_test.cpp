// The export dialog over the real visible export job: its settings, the texts and the bar of
// every phase, and what hiding, Escape, reopening and its buttons do to the job.
#include "ui/export_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gallery.h"
#include "store/export_job.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "ui/button.h"
#include "ui_test_env.h"

namespace reelmint {
namespace {

using test::spinUntil;

// The dialog is a child of a window that also holds a text field and its own Escape shortcut, so
// the tests can tell who received a key. The dialog's two callbacks merely record their calls. No
// export runs here: each test moves the shared job through its phases by hand and reads what the
// dialog shows.
class ExportDialogTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The job store is shared by the whole program. A phase left by an earlier test would make
        // the dialog open on its progress view instead of its settings.
        useExportJob().reset();
        window.resize(1000, 700);
        field = new QLineEdit(&window);
        field->setGeometry(10, 10, 200, 28);
        // The timeline's key handler: it must never see an Escape meant for the dialog.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
        QObject::connect(shortcut, &QShortcut::activated, [this] { ++windowEscapes; });
        dialog = new ExportDialog(
            &window, [this] { ++cancels; },
            [this](ExportSettings settings) { started.push_back(settings); });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Shortcuts and keyboard focus work only in the active window, so being exposed is not
        // enough for the Escape tests.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override {
        useExportJob().reset();
        UiTest::TearDown();
    }

    // A child must match both the object name and the type T. ASSERT_NE cannot be used in a
    // function that returns a value, so a missing part is recorded as a failure and null is
    // returned.
    template <class T = QWidget>
    T* part(const char* name) const {
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A hidden label reads as an empty string, so expecting "" in a test covers both a blank label
    // and one that is not shown.
    QString text(const char* label) const {
        const QLabel* l = part<QLabel>(label);
        return l && l->isVisible() ? l->text() : QString();
    }
    bool shows(const char* name) const { return part(name)->isVisible(); }
    // The resolution box stands for the whole settings view: when it is hidden, the progress view
    // is up.
    bool settingsShown() const { return part<QComboBox>("exportResolution")->isVisible(); }
    void click(const char* name) { QTest::mouseClick(part(name), Qt::LeftButton); }

    // The patch is taken by value, so setting the phase here leaves the caller's copy unchanged
    // and it can be reused for another case.
    static void render(ExportJobPatch patch) {
        patch.phase = ExportPhase::Rendering;
        useExportJob().update(patch);
    }

    QWidget window;
    QLineEdit* field = nullptr;
    ExportDialog* dialog = nullptr;
    int cancels = 0;
    int windowEscapes = 0;
    std::vector<ExportSettings> started;
};

TEST_F(ExportDialogTest, SettingsOfferTheChoicesInOrderAndHandThemOver) {
    dialog->open();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->accessibleName(), "export video");
    EXPECT_EQ(dialog->title(), "Export video");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->box()->width(), EXPORT_DIALOG_WIDTH);
    EXPECT_TRUE(settingsShown());
    EXPECT_EQ(text("exportNote"),
              "Never upscales: a preset larger than the project is left at the project's own "
              "size.");

    // The order of the items matters as well as their text, because the keyboard choices further
    // down count positions in these lists.
    struct Row {
        const char* combo;
        const char* accessibleName;
        QStringList items;
    } rows[] = {
        {"exportResolution",
         "resolution",
         {"Same as project", "2160p (4K)", "1440p", "1080p", "720p", "480p"}},
        {"exportQuality",
         "quality",
         {"High — Near-lossless, large file", "Medium — The usual delivery trade-off",
          "Low — Small file, visible compression"}},
        {"exportFrameRate",
         "frame rate",
         {"Same as project", "24 fps", "25 fps", "30 fps", "50 fps", "60 fps"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.combo);
        auto* combo = part<QComboBox>(row.combo);
        EXPECT_EQ(combo->accessibleName(), row.accessibleName);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        EXPECT_EQ(items, row.items);
    }

    // Untouched, "Export" hands over the defaults.
    click("exportStart");
    ASSERT_EQ(started.size(), 1u);
    // "Same as project" is handed over as "source" for the resolution but as an empty optional for
    // the frame rate.
    EXPECT_EQ(started[0], (ExportSettings{"source", "medium", std::nullopt}));
    EXPECT_TRUE(settingsShown());  // only a begun job brings the progress

    // Chosen with the keyboard: 1080p, High, 30 fps.
    const auto choose = [&](const char* combo, int downs, int ups) {
        part<QComboBox>(combo)->setFocus();
        for (int i = 0; i < downs; ++i) QTest::keyClick(part(combo), Qt::Key_Down);
        for (int i = 0; i < ups; ++i) QTest::keyClick(part(combo), Qt::Key_Up);
    };
    // Key presses are relative to the current entry. Three Downs from "Same as project" reach
    // 1080p and 30 fps in their lists, while one Up from the default "Medium" reaches "High".
    choose("exportResolution", 3, 0);
    choose("exportQuality", 0, 1);
    choose("exportFrameRate", 3, 0);
    click("exportStart");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], (ExportSettings{"1080p", "high", 30}));

    // "Cancel" hides; the choice stays for the dialog's life.
    click("exportSettingsCancel");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(cancels, 1);
    dialog->open();
    EXPECT_EQ(part<QComboBox>("exportQuality")->currentText(), "High — Near-lossless, large file");
    EXPECT_EQ(dialog->settings(), (ExportSettings{"1080p", "high", 30}));

    test::Gallery gallery;  // a busy window to dim
    gallery.resize(1100, 720);
    // Looked up before the second dialog is made, so the search can find nothing but an overlay
    // the gallery brought itself.
    gallery.findChild<Overlay*>()->hide();
    ExportDialog shown(&gallery, {}, {});
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    shown.open();
    // Lets the event loop run so the opened dialog is laid out and painted before the grab.
    QTest::qWait(50);
    const QString dir = test::binaryDir() + QStringLiteral("/artifacts");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(gallery.grab().toImage().save(dir + QStringLiteral("/export-dialog-settings.png")));
}

TEST_F(ExportDialogTest, ProgressTextsAndBarFollowEveryPhase) {
    using Tone = ExportProgressBar::Tone;
    // One phase of the job and what the dialog must show for it. The reach function takes a job
    // that has just begun to that phase, and an empty string means that the label is blank or
    // hidden.
    struct Case {
        const char* what;
        std::function<void()> reach;
        QString status;
        std::optional<int> value;  // none: no value, drawn at 6 % and pulsing
        Tone tone;
        QString rate;
        QString saved;
        QString error;
    };
    // The returned function runs later, inside the loop, so it captures copies of the arguments.
    // The fraction is set for Done alone, which is why the failed and cancelled cases have no bar
    // value.
    const auto finish = [](ExportPhase phase, std::optional<std::string> savedTo,
                           std::optional<std::string> error) {
        return [=] {
            ExportJobPatch patch;
            patch.phase = phase;
            if (phase == ExportPhase::Done) patch.fraction = 1.0;
            patch.savedTo = savedTo;
            patch.error = error;
            useExportJob().finish(patch);
        };
    };
    ExportJobPatch starting;
    ExportJobPatch partway;
    // Shown as "42%": the part after the whole percent is dropped from the text and from the bar.
    partway.fraction = 0.423;
    // The patches build on each other, so each case adds one fact to the one before. A speed of
    // 1.25 is shown as 1.3×, and 125 seconds become 2 minutes and a zero-padded "05s".
    ExportJobPatch fast = partway;
    fast.speed = 1.25;
    ExportJobPatch timed = fast;
    timed.etaSec = 125.0;
    // Starts from the patch without a speed, so the time must appear without a separator in front.
    // 44.2 seconds read "45s", which shows that the time left is rounded up.
    ExportJobPatch slow = partway;
    slow.etaSec = 44.2;
    // A speed without a time left keeps its trailing separator. The two done cases differ in
    // whether savedTo holds a full path or a bare name, and the failed case carries markup to
    // prove that the message is shown literally.
    const Case cases[] = {
        {"preparing", [] {}, "Preparing…", std::nullopt, Tone::Accent, "", "", ""},
        {"no position yet", [=] { render(starting); }, "Starting…", std::nullopt, Tone::Accent, "",
         "", ""},
        {"a position", [=] { render(partway); }, "42%", 42, Tone::Accent, "", "", ""},
        {"with speed", [=] { render(fast); }, "42%", 42, Tone::Accent, "1.3× · ", "", ""},
        {"with time left", [=] { render(timed); }, "42%", 42, Tone::Accent, "1.3× · 2m 05s left",
         "", ""},
        {"time left, no speed", [=] { render(slow); }, "42%", 42, Tone::Accent, "45s left", "", ""},
        {"done to a path", finish(ExportPhase::Done, "/home/u/clip.mp4", std::nullopt), "Done", 100,
         Tone::Done, "", "Saved to /home/u/clip.mp4", ""},
        {"done by name", finish(ExportPhase::Done, "clip.mp4", std::nullopt), "Done", 100,
         Tone::Done, "", "Saved clip.mp4 to Downloads.", ""},
        {"failed", finish(ExportPhase::Failed, std::nullopt, "<b>Conversion failed!</b>"), "Failed",
         std::nullopt, Tone::Failed, "", "", "<b>Conversion failed!</b>"},
        {"cancelled", finish(ExportPhase::Cancelled, std::nullopt, "export cancelled"), "Cancelled",
         std::nullopt, Tone::Accent, "", "", "export cancelled"},
    };
    dialog->open();
    auto* bar = part<ExportProgressBar>("exportProgress");
    // The dialog stays open across all cases, so each begin() must also clear what the previous
    // case left, such as the failed message before the cancelled one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useExportJob().begin([] {});
        c.reach();
        EXPECT_FALSE(settingsShown());
        EXPECT_EQ(text("exportStatus"), c.status);
        EXPECT_EQ(text("exportRate"), c.rate);
        EXPECT_EQ(text("exportSaved"), c.saved);
        EXPECT_EQ(text("exportError"), c.error);
        EXPECT_EQ(part<QLabel>("exportError")->textFormat(), Qt::PlainText);
        EXPECT_EQ(bar->accessibleName(), "export progress");
        EXPECT_EQ(bar->tone(), c.tone);
        auto* value = QAccessible::queryAccessibleInterface(bar)->valueInterface();
        // The bar is drawn from the whole percent, so a job at 0.423 fills to 0.42. Without a
        // value it rests at the fixed unknown fraction.
        const double drawn = c.value ? *c.value / 100.0 : EXPORT_BAR_UNKNOWN_FRACTION;
        if (c.value) {
            EXPECT_EQ(bar->value(), *c.value);
            EXPECT_EQ(value->currentValue(), QVariant(*c.value));
            EXPECT_FALSE(bar->pulsing());
        } else {
            // An unknown position is held as a value below the bar's minimum. Assistive technology
            // gets an invalid variant for it, not a misleading number.
            EXPECT_LT(bar->value(), bar->minimum());
            EXPECT_FALSE(value->currentValue().isValid());
            EXPECT_TRUE(bar->pulsing());
        }
        // The width eases to its place, and the colour is the phase's.
        EXPECT_TRUE(spinUntil([&] { return std::abs(bar->drawnFraction() - drawn) < 1e-9; }))
            << bar->drawnFraction();
        const QImage shot = bar->grab().toImage();
        // Sampled close to the left edge, where even the short bar of an unknown position has its
        // fill. A point further right could be bare track.
        const QColor fill = shot.pixelColor(1, shot.height() / 2);
        EXPECT_TRUE(test::near(fill, bar->fillColour(), 40)) << fill.name().toStdString();
    }
    // A bar that has not been given a phase starts with the accent colour.
    EXPECT_EQ(ExportProgressBar().fillColour(), theme::ACCENT.toQColor());
}

TEST_F(ExportDialogTest, HidingLeavesTheRenderRunningAndEscapeNeverCancelsIt) {
    int aborts = 0;
    dialog->open();
    useExportJob().begin([&] { ++aborts; });
    ExportJobPatch patch;
    patch.fraction = 0.5;
    render(patch);

    // Focus stays on a field of the window outside the dialog, the case in which the window's own
    // Escape shortcut would otherwise fire.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(windowEscapes, 0);  // the dialog took the key
    EXPECT_EQ(aborts, 0);
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Rendering);

    // Reopened, it shows the render, not the settings; the scrim hides it like "Hide".
    dialog->open();
    EXPECT_FALSE(settingsShown());
    EXPECT_EQ(text("exportStatus"), "50%");
    // A point in the corner of the dialog widget lies outside its centred box, so the click lands
    // on the scrim.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(dialog->isVisible());
    dialog->open();
    click("exportHide");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Rendering);
    // Escape, the scrim and the "Hide" button each ran the cancel callback once, although none of
    // them cancelled the render.
    EXPECT_EQ(cancels, 3);

    // Once done, Escape resets the job and reopening offers the settings again.
    ExportJobPatch done;
    done.phase = ExportPhase::Done;
    done.savedTo = std::string("/home/u/clip.mp4");
    useExportJob().finish(done);
    // Opening resets a finished job, as the last part of this test checks. The result is therefore
    // delivered a second time below, to have "Done" on display when Escape is pressed.
    dialog->open();
    useExportJob().finish(done);  // finished while open
    EXPECT_EQ(text("exportStatus"), "Done");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    // Escape depends on the phase: during a render it merely hides the dialog, but after the end
    // it also returns the job to Idle.
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Idle);
    EXPECT_EQ(aborts, 0);

    useExportJob().begin([] {});
    useExportJob().finish(done);
    dialog->open();  // a finished job is reset on opening
    EXPECT_TRUE(settingsShown());
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Idle);
    EXPECT_EQ(windowEscapes, 0);

    // With the dialog hidden, Escape is the window's again.
    click("exportSettingsCancel");
    // This also proves that the window's shortcut works at all, without which the earlier counts
    // of 0 would mean nothing.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(windowEscapes, 1);
}

TEST_F(ExportDialogTest, CancelRenderAbortsAndCloseResetsTheJob) {
    int aborts = 0;
    dialog->open();
    useExportJob().begin([&] { ++aborts; });
    // While a job runs the dialog offers "Hide" and "Cancel render". Once it has ended both give
    // way to "Close", checked below with a failed job.
    EXPECT_TRUE(shows("exportHide"));
    EXPECT_TRUE(shows("exportCancel"));
    EXPECT_FALSE(shows("exportClose"));
    EXPECT_TRUE(part("exportCancel")->isEnabled());
    click("exportCancel");
    // The button calls the job's abort function and leaves the rest to the job. This abort just
    // counts, so the phase does not change and the dialog stays open.
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(dialog->isVisible());

    // A job without an abort cannot be cancelled from here.
    useExportJob().begin(nullptr);
    // The new job replaces the first one's abort with none, so the button is disabled and the
    // count must stay at 1 after another click.
    EXPECT_FALSE(part("exportCancel")->isEnabled());
    click("exportCancel");
    EXPECT_EQ(aborts, 1);

    ExportJobPatch failed;
    failed.phase = ExportPhase::Failed;
    failed.error = std::string("ffmpeg render failed (code=1). Read stderr_tail.");
    useExportJob().finish(failed);
    EXPECT_FALSE(shows("exportHide"));
    EXPECT_FALSE(shows("exportCancel"));
    ASSERT_TRUE(shows("exportClose"));
    click("exportClose");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(useExportJob().job().phase, ExportPhase::Idle);
    // One call, from "Close". The clicks on "Cancel render" did not go through this callback.
    EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace reelmint
