// The problem report dialog over a scripted upload: what each opening starts from, when it
// sends and what, how it holds while sending, late answers, its place among the other
// dialogs, the note's limit, and a report sent through a real chat to the stand-in backend.
#include "ui/report_problem_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_base.h"
#include "lib/async.h"
#include "store/chat_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "ui/button.h"
#include "ui/close_failed_dialog.h"
#include "ui/sign_in_dialog.h"
#include "ui_test_env.h"

// Failures print the text, not its code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace reelmint {
namespace {

using test::spinUntil;

// Records every note; answers `answer` when it is set (a Deferred the test settles),
// else `stored`, or throws when `throws` is set.
struct ScriptedUpload {
    // Filled before submit() throws or waits, so a failed attempt is recorded as well.
    std::vector<std::string> notes;
    bool stored = false;
    bool throws = false;
    // Copies of a Deferred share one settlement. A test can therefore settle its own copy, or this
    // one, and wake the submit() that waits on another.
    std::optional<Deferred<bool>> answer;

    // The order of the checks sets the priority: the note is recorded first, `throws` beats
    // `answer`, and `answer` beats `stored`. Because this is a coroutine, the exception travels in
    // the task and comes out where the task is awaited.
    QCoro::Task<bool> submit(std::string note) {
        notes.push_back(note);
        if (throws) throw std::runtime_error("socket closed");
        if (answer) {
            // The copy lives in the coroutine frame, so a test may reset or replace `answer` while
            // this call is still suspended on the earlier one.
            const Deferred<bool> waiting = *answer;
            const bool answered = co_await waiting;
            co_return answered;
        }
        co_return stored;
    }
};

class ReportProblemDialogTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window.resize(1000, 700);
        // A white page under the dialog, so the backdrop's darkening can be measured.
        window.setAutoFillBackground(true);
        QPalette white = window.palette();
        white.setColor(QPalette::Window, Qt::white);
        window.setPalette(white);
        // The window owns the dialog as its Qt parent. Both callbacks reach into the fixture:
        // cancelling raises `cancels`, and sending goes through whatever `upload` is set to do at
        // that moment, so a test can change the outcome between two sends.
        dialog = new ReportProblemDialog(
            &window, [this] { ++cancels; },
            [this](std::string note) { return upload.submit(std::move(note)); });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Qt reports a focus widget only while one of the application's windows is active, so the
        // focus check after opening depends on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QPlainTextEdit* note() const { return dialog->noteEdit(); }
    void type(const QString& text) { QTest::keyClicks(note(), text); }
    // Five passes let work that is posted while one pass runs be handled by a later one. It waits
    // for no condition, so it suits answers that are already settled, not real network traffic.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // The click goes to the native window instead of a chosen widget, so Qt itself finds what lies
    // on top at (5, 5). That corner is well away from the dialog's box in the middle.
    void clickBackdrop() { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, {5, 5}); }

    QWidget window;
    ReportProblemDialog* dialog = nullptr;
    ScriptedUpload upload;
    int cancels = 0;
};

TEST_F(ReportProblemDialogTest, EveryOpeningStartsEmptyWithTheKeyboardInTheNote) {
    EXPECT_FALSE(dialog->isVisible());
    // The second round is the real test of the reset: the first one ends with text in the note and
    // a failed send behind it.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        dialog->open();
        settle();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->note(), "");
        EXPECT_FALSE(dialog->failed());
        EXPECT_FALSE(dialog->alertLabel()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), note());
        EXPECT_EQ(dialog->accessibleName(), "Report a problem");
        EXPECT_EQ(note()->accessibleName(), "What went wrong?");
        EXPECT_EQ(note()->placeholderText(), "What did you expect, and what happened instead?");

        // A failed send leaves the note and the alert; a cancel closes over both.
        type(QStringLiteral("the export froze"));
        // `stored` is still false here, so the upload answers at once with a failure.
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        settle();
        EXPECT_TRUE(dialog->alertLabel()->isVisible());
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(cancels, opening + 1);
    }
    // The second entry would read "the export frozethe export froze" if the first opening's text
    // had survived the cancel.
    EXPECT_EQ(upload.notes, (std::vector<std::string>{"the export froze", "the export froze"}));

    // Escape cancels too.
    dialog->open();
    QTest::keyClick(note(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(cancels, 3);
}

TEST_F(ReportProblemDialogTest, SendsTheTrimmedNoteByButtonOrKeysButNeverABlankOne) {
    struct Way {
        const char* what;
        std::function<void()> send;
    };
    // The keyboard ways do not pass through the Send button, so its disabled state alone cannot
    // stop them from sending a blank note. The last way presses the keys on Cancel, which shows
    // that the shortcut belongs to the dialog as a whole and not just to the text field.
    const std::vector<Way> ways = {
        {"the button", [this] { QTest::mouseClick(dialog->sendButton(), Qt::LeftButton); }},
        {"Ctrl+Return", [this] { QTest::keyClick(note(), Qt::Key_Return, Qt::ControlModifier); }},
        {"keypad Ctrl+Enter",
         [this] {
             QTest::keyClick(note(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
         }},
        {"Ctrl+Return on a button",
         [this] {
             dialog->cancelButton()->setFocus();
             QTest::keyClick(dialog->cancelButton(), Qt::Key_Return, Qt::ControlModifier);
         }},
    };
    // Every accepted send now closes the dialog, which is why each round opens it again.
    upload.stored = true;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        upload.notes.clear();
        dialog->open();
        type(QStringLiteral("   "));
        EXPECT_FALSE(dialog->sendButton()->isEnabled());
        EXPECT_EQ(dialog->sendButton()->toolTip(), "Describe the problem first");
        // Three spaces trim to nothing, so this attempt must reach neither the upload nor the
        // closing of the dialog.
        way.send();
        settle();
        EXPECT_TRUE(upload.notes.empty());
        EXPECT_TRUE(dialog->isVisible());

        // With the old text selected, typing replaces the three spaces. The keys are sent to the
        // note itself, so this works even after the last way has moved the focus to Cancel.
        note()->selectAll();
        type(QStringLiteral("  it broke  "));
        EXPECT_TRUE(dialog->sendButton()->isEnabled());
        EXPECT_EQ(dialog->sendButton()->toolTip(), "");
        way.send();
        settle();
        // The list was cleared at the start of the round, so a single entry also proves that one
        // action sends exactly once.
        EXPECT_EQ(upload.notes, std::vector<std::string>{"it broke"});
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(ReportProblemDialogTest, HoldsWhileSendingThenKeepsTheNoteOnFailureAndClosesOnSuccess) {
    struct Case {
        const char* what;
        std::function<void(Deferred<bool>&)> answer;
    };
    // A false answer and an exception must end in the same state, so both run through the same
    // checks below.
    const std::vector<Case> failures = {
        {"an answer of false", [](Deferred<bool>& a) { a.resolve(false); }},
        {"a throw",
         [](Deferred<bool>& a) {
             a.reject(std::make_exception_ptr(std::runtime_error("network down")));
         }},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        dialog->open();
        type(QStringLiteral("timeline went blank"));
        // A fresh, unsettled answer has to be in place before the click. The upload then stays
        // suspended, and the checks below see the dialog in the middle of sending.
        upload.answer.emplace();
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        settle();

        EXPECT_TRUE(dialog->busy());
        EXPECT_EQ(dialog->sendButton()->text(), "Sending…");
        EXPECT_FALSE(dialog->sendButton()->isEnabled());
        EXPECT_FALSE(note()->isEnabled());
        EXPECT_FALSE(dialog->cancelButton()->isEnabled());
        // Escape and the backdrop do nothing while it sends.
        QTest::keyClick(&window, Qt::Key_Escape);
        clickBackdrop();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(cancels, 0);

        c.answer(*upload.answer);
        settle();
        EXPECT_FALSE(dialog->busy());
        EXPECT_TRUE(dialog->failed());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->note(), "timeline went blank");
        EXPECT_TRUE(dialog->alertLabel()->isVisible());
        EXPECT_EQ(dialog->alertLabel()->text(),
                  "Couldn't reach the server. Your note is still here — try again.");
        EXPECT_EQ(dialog->alertLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(note()->isEnabled());
        EXPECT_TRUE(dialog->cancelButton()->isEnabled());

        // The backdrop never closes it, busy or not; a later success does.
        clickBackdrop();
        EXPECT_TRUE(dialog->isVisible());
        // Without an answer to wait for, submit() falls through to `stored`. Nothing is typed
        // again, so the retry also shows that the kept note can be sent as it stands.
        upload.answer.reset();
        upload.stored = true;
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        settle();
        EXPECT_FALSE(dialog->isVisible());
        upload.stored = false;
    }
    // The cancel callback must stay silent for the ignored Escape and also when the dialog closes
    // after a successful send.
    EXPECT_EQ(cancels, 0);
}

TEST_F(ReportProblemDialogTest, AnAnswerToAnEarlierOpeningChangesNothing) {
    // Both late outcomes could do harm: a stale true might close the new opening, and a stale
    // false might raise the alert over it.
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        dialog->open();
        type(QStringLiteral("first report"));
        upload.answer.emplace();
        // This copy is kept so that the first send can be settled after the dialog has moved on to
        // the second report.
        Deferred<bool> late = *upload.answer;
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        settle();
        ASSERT_TRUE(dialog->busy());

        // The pane went away while it sent, and a new report began.
        dialog->close();
        // Opening again has to end the busy state although the first send is still unanswered.
        // Otherwise the second report would meet a disabled note and Send button.
        dialog->open();
        type(QStringLiteral("second"));
        late.resolve(stored);
        settle();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->busy());
        EXPECT_FALSE(dialog->failed());
        EXPECT_EQ(dialog->note(), "second");
        EXPECT_TRUE(dialog->sendButton()->isEnabled());
        dialog->close();
    }
}

TEST_F(ReportProblemDialogTest, StandsAboveSignInAndBelowTheFailedCloseDialog) {
    // Only the layer matters for the stacking, so a plain Overlay on the sign-in layer is enough.
    Overlay signIn(&window, QStringLiteral("Sign in"), [] {}, {.layer = SIGN_IN_LAYER});
    dialog->open();
    settle();
    const QPoint centre = window.rect().center();
    // childAt() returns the deepest visible child at the point, which may be a label or a field
    // inside the box. The check therefore asks for the dialog as an ancestor.
    EXPECT_TRUE(dialog->isAncestorOf(window.childAt(centre)));
    EXPECT_EQ(dialog->box()->width(), 448);

    // Opened later, the failed-close dialog's layer still wins; sign-in reopened does not.
    Overlay closeFailed(&window, QStringLiteral("Couldn't save"), [] {},
                        {.layer = CLOSE_FAILED_LAYER});
    signIn.hide();
    signIn.show();
    settle();
    // The second half covers an overlay with no child at the centre: childAt() then returns the
    // overlay itself, and a widget does not count as its own ancestor.
    EXPECT_TRUE(closeFailed.isAncestorOf(window.childAt(centre)) ||
                window.childAt(centre) == &closeFailed);
    EXPECT_GT(CLOSE_FAILED_LAYER, REPORT_PROBLEM_LAYER);
    EXPECT_GT(REPORT_PROBLEM_LAYER, SIGN_IN_LAYER);
    closeFailed.hide();
    settle();
    EXPECT_TRUE(dialog->isAncestorOf(window.childAt(centre)));
}

TEST_F(ReportProblemDialogTest, TheNoteHoldsAtMost2000CodeUnits) {
    const QString emoji = QStringLiteral("😀");
    struct Case {
        const char* what;
        QString before, pasted;
        // Counted in UTF-16 code units, as QString::size() does. The emoji takes two, so 1999 + 2
        // = 2001 would pass the limit and the whole pair is dropped. In the third case 1500 + 900
        // is too much, so 500 of the pasted 900 are kept.
        qsizetype kept;
    };
    const std::vector<Case> cases = {
        {"2,500 ASCII characters keep 2,000", {}, QString(2500, u'a'), 2000},
        {"an emoji that would straddle the limit is left out",
         {},
         QString(1999, u'b') + emoji,
         1999},
        {"a paste after text keeps what fits", QString(1500, u'c'), QString(900, u'd'), 2000},
        {"a paste at the limit adds nothing", QString(2000, u'e'), QStringLiteral("more"), 2000},
    };
    dialog->open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        note()->setPlainText(c.before);
        // setPlainText() leaves the cursor at the start, so without this move the paste would land
        // in front of the existing text.
        note()->moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(c.pasted);
        note()->paste();
        EXPECT_EQ(dialog->note().size(), c.kept);
        // A cut through the middle of the emoji would leave its high surrogate as the last unit.
        // back() needs a non-empty string, which holds because each case keeps at least 1999
        // units.
        EXPECT_FALSE(dialog->note().back().isHighSurrogate());
    }

    // Typing at the limit adds nothing, also a line break; replacing a selection still works.
    note()->setPlainText(QString(2000, u'f'));
    note()->moveCursor(QTextCursor::End);
    type(QStringLiteral("gh"));
    QTest::keyClick(note(), Qt::Key_Return);
    EXPECT_EQ(dialog->note(), QString(2000, u'f'));
    note()->moveCursor(QTextCursor::Start);
    // Moving right with the anchor kept selects the first character. Replacing it gives 1 + 1999 =
    // 2000 units, so the limit has to allow for the selected text that goes away and not just look
    // at the current length.
    note()->moveCursor(QTextCursor::Right, QTextCursor::KeepAnchor);
    type(QStringLiteral("Z"));
    EXPECT_EQ(dialog->note(), QStringLiteral("Z") + QString(1999, u'f'));
}

TEST_F(ReportProblemDialogTest, TheFailedStateOverADimmedWindow) {
    auto* heading = new QLabel(QStringLiteral("Timeline"), &window);
    heading->setGeometry(20, 20, 200, 30);
    heading->show();
    dialog->open();
    type(
        QStringLiteral("Captions vanished after I split the clip at 00:12. I expected both "
                       "halves to keep them."));
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(dialog->failed());

    const QImage shot = window.grab().toImage();
    // White under 60 % black reads as 40 % white.
    const QColor corner = shot.pixelColor(3, window.height() - 3);
    // 255 * 0.4 = 102, with a small margin for rounding in the blending.
    EXPECT_NEAR(corner.red(), 102, 6);
    // The alert is red.
    const QRect alert(dialog->alertLabel()->mapTo(&window, QPoint(0, 0)),
                      dialog->alertLabel()->size());
    // One clearly red pixel is enough, since the edges of letters blend into the background and
    // most of the label's area is not text. Both loops stop at the first hit.
    bool red = false;
    for (int x = alert.left(); x < alert.right() && !red; ++x)
        for (int y = alert.top(); y < alert.bottom() && !red; ++y) {
            const QColor px = shot.pixelColor(x, y);
            red = px.red() > 150 && px.green() < 90 && px.blue() < 90;
        }
    EXPECT_TRUE(red);
    const QString dir = test::binaryDir() + QStringLiteral("/artifacts");
    // QImage::save() does not create folders, so the path has to exist first; mkpath() also
    // succeeds when it already does.
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/report-dialog.png")));
}

// A report through the project's chat, as the pane and the menu send one.
class ReportThroughChatTest : public test::ChatFixture {
protected:
    ReportThroughChatTest() {
        window.resize(900, 600);
        // Neither test here cancels, so the cancel callback is left empty. Sending goes through
        // the fixture's chat, which builds the report and makes a real request.
        dialog = new ReportProblemDialog(&window, {}, [this](std::string note) {
            return chat->sendFeedback(FeedbackKind::Report, std::move(note));
        });
        window.show();
        // The media file and the manifest entry that names it belong together: a report must carry
        // the entry but not the bytes of the file.
        memory->addFile(std::string(DIR) + "/library/take.mp4", MEDIA);
        memory->addFile(std::string(DIR) + "/internals/library.json",
                        R"({"version": 1, "clips": [{"id": "m1", "path": "library/take.mp4"}]})");
    }

    void report(const QString& text) {
        dialog->open();
        QTest::keyClicks(dialog->noteEdit(), text);
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        // busy() ends on success and on failure alike, so the caller has to check which it was. A
        // failed assertion here leaves only this helper, and the test goes on.
        ASSERT_TRUE(spinUntil([this] { return !dialog->busy(); }, std::chrono::seconds(20)));
    }

    // A text unlikely to turn up by chance, so searching the raw request body for it shows whether
    // file contents were sent.
    static constexpr const char* MEDIA = "MEDIA-BYTES-0xF00D";
    QWidget window;
    ReportProblemDialog* dialog = nullptr;
};

TEST_F(ReportThroughChatTest, AStoredReportCarriesTheSnapshotAndCloses) {
    // The reply is queued before the message goes out. This round also gives the chat a
    // transcript, and without one the transcriptId.value() below would throw.
    server.enqueue("/inference/stream", test::round(test::textAnswer("Done.")));
    sendAndWait("split the clip");

    report(QStringLiteral("  captions vanished  "));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(server.count("/telemetry/feedback"), 1u);
    const auto request = server.requestsTo("/telemetry/feedback").at(0);
    EXPECT_EQ(request.body.find(MEDIA), std::string::npos);
    const Json body = request.json();
    EXPECT_EQ(body["kind"], "report");
    EXPECT_EQ(body["note"], "captions vanished");
    EXPECT_EQ(body["transcript_id"], chat->state().transcriptId.value());
    EXPECT_EQ(body["project_id"], ID);
    ASSERT_TRUE(body["bundle"]["transcript"].is_array());
    EXPECT_EQ(body["bundle"]["transcript"][0]["message"]["text"], "split the clip");
    EXPECT_EQ(body["bundle"]["timeline"], liveTimeline()->toJson());
    EXPECT_EQ(body["bundle"]["manifests"]["library"]["clips"][0]["id"], "m1");
}

TEST_F(ReportThroughChatTest, AnUnreachableServerKeepsTheDialogWithItsNote) {
    // Set before the report is sent, so the request fails at the connection and the dialog has to
    // handle a real network error.
    setApiBase(test::unreachableBase());
    report(QStringLiteral("it broke"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->failed());
    // isVisibleTo() leaves aside whether the window itself is on screen, which this fixture does
    // not wait for.
    EXPECT_TRUE(dialog->alertLabel()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->note(), "it broke");
}

}  // namespace
}  // namespace reelmint
