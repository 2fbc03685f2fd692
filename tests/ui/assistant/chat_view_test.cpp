// The assistant pane over a real chat (document, gate, tool host, timeline tools) with
// rounds from the stand-in backend: what is usable while the AI is locked, the composer,
// mentions, attachments, the meter, feedback and reports, undo, Stop and approvals, hostile
// text shown literally, stale media listings, and a screenshot mid-turn.
#include "ui/assistant/chat_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <vector>

#include "api/api_base.h"
#include "api/usage.h"
#include "lib/async.h"
#include "lib/events.h"
#include "store/auth_store.h"
#include "store/chat_fixture.h"
#include "store/editor/editor_store.h"
#include "store/mcp_panel.h"
#include "support/artifacts.h"
#include "support/run_until_done.h"
#include "ui/assistant/approval_bar.h"
#include "ui/assistant/composer.h"
#include "ui/assistant/message_part.h"
#include "ui/assistant/text_block.h"
#include "ui/assistant/tool_calls.h"
#include "ui/assistant/transcript_view.h"
#include "ui/button.h"
#include "ui/elided_label.h"
#include "ui/halo.h"
#include "ui/pane.h"
#include "ui/report_problem_dialog.h"
#include "ui/theme.h"

// GoogleTest finds this printer through argument-dependent lookup, which searches the namespace of
// QString, the global one. It therefore has to stay outside reelmint, or a failed comparison would
// not print the text in quotes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace reelmint {
namespace {

FileNode fileNode(std::string name, std::string path, bool offline = false) {
    FileNode node;
    node.name = std::move(name);
    node.path = std::move(path);
    node.offline = offline;
    return node;
}

using test::Answer;
using test::runUntilDone;
using test::spinUntil;
using test::StreamStep;

// Every label a person reads in `root` that shows `text` (exactly or inside).
std::vector<QLabel*> labelsShowing(QWidget* root, const QString& text) {
    std::vector<QLabel*> out;
    // findChildren walks the whole subtree and takes no notice of visibility, so hidden labels are
    // returned as well. A case that needs a label to be on screen has to check that itself.
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text().contains(text)) out.push_back(label);
    return out;
}

// The match is on text(), the string the block was given, not on what its document laid out.
// HostileTextShowsLiterally relies on this: it finds blocks by their source and then compares the
// two.
std::vector<TextBlock*> blocksShowing(QWidget* root, const std::string& text) {
    std::vector<TextBlock*> out;
    for (TextBlock* block : root->findChildren<TextBlock*>())
        if (block->text().find(text) != std::string::npos) out.push_back(block);
    return out;
}

// Puts a ChatView in a Pane over the chat of the base fixture and replaces file listing and import
// with coroutines that record their arguments. A case sets files, listingHold or the first prompt,
// calls mount(), then drives the widgets and reads both the view and chat->state(). The fixture
// has to outlive the view, because the callbacks in options capture it.
class ChatViewTest : public test::ChatFixture {
protected:
    ChatViewTest() {
        // The constructor runs for each case, but the theme belongs to the application object, so
        // the static flag applies it once per process.
        static bool themed = false;
        if (!themed) theme::applyTheme(*qApp);
        themed = true;
        // The usage hooks do nothing for as long as this override lives. As a member it is
        // released after the destructor body, so work that is still draining there meets the empty
        // hooks too.
        usage.emplace(usageHooksSeam().overrideForScope(UsageHooks{[] {}, [] {}}));
        useAuth().markUnlocked();
        options.listFiles = [this](std::string projectId) { return listFiles(projectId); };
        options.importPaths = [this](std::string projectId, std::vector<std::string> paths) {
            return importPaths(projectId, paths);
        };
    }

    ~ChatViewTest() override {
        // The view is a child of the frame's body and goes with it. Cases that never call mount()
        // leave frame null, and deleting null does nothing. It goes first so that no widget
        // watches the state being reset below.
        delete frame;
        // Credit refreshes and feedback still on their way end before the next case.
        spinUntil([] { return detachedTasksInFlight() == 0; }, std::chrono::seconds(10));
        useAuth().markLocked();
        // The editor store is shared between cases. Without this reset, a timeline and playhead
        // set by one case would still be there for the next one's mentions.
        setState([](EditorState& s) {
            s.timeline = nullptr;
            s.playhead = 0;
        });
        clearUsage();
    }

    void mount(QSize size = {420, 820}) {
        // As the shell mounts it: the content of the pane frame, filling its body.
        frame = new Pane(QStringLiteral("Assistant"));
        frame->scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        while (QLayoutItem* item = frame->bodyLayout()->takeAt(0)) delete item;
        // Parenting the view to the body hands ownership to the frame. The options are passed at
        // construction, so changes made to the fixture's options after mount() are not a way to
        // reconfigure this view.
        view = new ChatView(options, frame->body());
        frame->bodyLayout()->addWidget(view, 1);
        frame->resize(size);
        frame->show();
        // Keyboard focus needs an active window: the typed keys and the focusWidget checks depend
        // on it. The wait below is an EXPECT, so a window that never activates is reported while
        // the case carries on.
        QApplication::setActiveWindow(frame);
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
        view->syncNow();
    }

    // The id is recorded before any wait, so a case can see that a listing started while it is
    // still held. The files are read only after the wait, so the answer is what the fixture holds
    // when the listing resumes, not when it was asked for.
    QCoro::Task<std::vector<FileNode>> listFiles(std::string projectId) {
        listed.push_back(projectId);
        if (listingHold) {
            // The copy keeps this listing tied to the hold it started with. A case may emplace a
            // new hold while this coroutine is suspended, which destroys the value inside the
            // optional.
            const Deferred<void> hold = *listingHold;
            co_await hold;
        }
        co_return std::vector<FileNode>(files);
    }

    // Finishes without suspending and answers one entry per path, in order. "/media/shot.MOV"
    // becomes the name "shot.MOV", the path "library/shot.MOV" and the id "m-shot.MOV".
    QCoro::Task<std::vector<Uploaded>> importPaths(std::string, std::vector<std::string> paths) {
        imported.push_back(paths);
        std::vector<Uploaded> out;
        for (const std::string& path : paths) {
            // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole
            // string is the name.
            const std::string name = path.substr(path.rfind('/') + 1);
            out.push_back({path, name, "library/" + name, "m-" + name});
        }
        co_return out;
    }

    // Waits for the pane to show what the chat holds.
    void settle() {
        // Handling one event can post another, hence several passes before the sync and one more
        // after it for what the sync itself posts. This does not wait for a server answer; cases
        // use spinUntil for that first.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        view->syncNow();
        QCoreApplication::processEvents();
    }

    void sendFromComposer(const QString& text) {
        // The count from before the key press tells the new turn from older finished ones. Without
        // it the wait below could succeed at once on the state left by the previous message.
        const std::size_t before = chat->state().turns.size();
        view->field()->setFocus();
        QTest::keyClicks(view->field(), text);
        QTest::keyClick(view->field(), Qt::Key_Return);
        // A turn that ends with calls awaiting approval also satisfies this wait, since nothing is
        // streaming then. The answers have to be enqueued before the call. A failed ASSERT here
        // leaves only this helper, so the calling case goes on.
        ASSERT_TRUE(spinUntil(
            [this, before] {
                return chat->state().turns.size() > before && !chat->state().streaming &&
                       chat->state().turns.back().status != TurnStatus::Streaming;
            },
            std::chrono::seconds(20)));
        settleSession();
        settle();
    }

    std::optional<Seam<UsageHooks>::Override> usage;
    ChatViewOptions options;
    std::vector<FileNode> files;
    // Empty means listings answer at once. With a value, each listing that starts waits until that
    // Deferred is resolved; copies share the same state, so a case can keep one and resolve it
    // after the optional has been refilled.
    std::optional<Deferred<void>> listingHold;
    std::vector<std::string> listed;
    std::vector<std::vector<std::string>> imported;
    // Owned by the fixture and deleted in its destructor, while view is owned by the frame's body
    // and must not be deleted on its own.
    Pane* frame = nullptr;
    ChatView* view = nullptr;
};

TEST_F(ChatViewTest, LockedOrOfflineEveryControlIsOffAndTheNoticeOffersTheWayBack) {
    struct Case {
        const char* name;
        void (*put)();
        QString notice;
        bool signIn;
        bool retry;
    };
    const Case cases[] = {
        {"locked", [] { useAuth().markLocked(); },
         QStringLiteral("Sign in to use AI, or connect your own agent via "), true, false},
        {"offline", [] {},
         QString::fromUtf8("Can't reach the server — editing works offline; reconnect to use AI."),
         false, true},
    };
    mount();
    // With text in the field, a disabled Send button cannot be put down to an empty composer. The
    // same text is still there when the last lines expect Send to be enabled again.
    view->field()->setPlainText(QStringLiteral("make it shorter"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Going offline takes a failed check and a wait, which the captureless put function cannot
        // do with its assertions, so this case is handled here and its put stays empty. The
        // comparison goes through std::string because name is a plain character pointer.
        if (std::string(c.name) == "offline") {
            // No server answers at this address: the check ends offline.
            setApiBase(test::unreachableBase());
            useAuth().verify();
            ASSERT_TRUE(spinUntil([] { return useAuth().status() == AuthStatus::Offline; },
                                  std::chrono::seconds(20)));
        } else {
            c.put();
        }
        settle();
        EXPECT_FALSE(view->field()->isEnabled());
        EXPECT_FALSE(view->sendButton()->isEnabled());
        EXPECT_FALSE(view->attachButton()->isEnabled());
        EXPECT_FALSE(view->atButton()->isEnabled());
        for (Button* starter : view->transcript()->starterButtons())
            EXPECT_FALSE(starter->isEnabled());
        EXPECT_TRUE(view->noticeRow()->isVisible());
        EXPECT_EQ(view->noticeLabel()->text(), c.notice);
        // Signing in and connecting an agent are both ways out of the locked state, so the two
        // controls appear together. Retry belongs to the offline notice alone.
        EXPECT_EQ(view->signInButton()->isVisible(), c.signIn);
        EXPECT_EQ(view->mcpLink()->isVisible(), c.signIn);
        EXPECT_EQ(view->retryButton()->isVisible(), c.retry);
    }
    // The notice's link opens the MCP panel.
    useAuth().markLocked();
    // The loop ended offline, where the link is hidden, so the lock is put back and shown before
    // the click.
    settle();
    QTest::mouseClick(view->mcpLink(), Qt::LeftButton);
    EXPECT_TRUE(useMcpPanel().isOpen());
    // The panel's state is reached through a global accessor and outlives this view, so it is
    // closed again for the cases that follow.
    useMcpPanel().close();

    useAuth().markUnlocked();
    settle();
    EXPECT_FALSE(view->noticeRow()->isVisible());
    EXPECT_TRUE(view->field()->isEnabled());
    EXPECT_TRUE(view->sendButton()->isEnabled());
}

TEST_F(ChatViewTest, AStarterPromptFillsAndFocusesTheComposerWithoutSending) {
    mount();
    ASSERT_TRUE(view->transcript()->starters()->isVisible());
    ASSERT_EQ(view->transcript()->starterButtons().size(), 8u);
    // The last starter is the title card prompt. The check on its tooltip makes a reordering fail
    // here, before the click puts another prompt in the field.
    Button* title = view->transcript()->starterButtons().back();
    EXPECT_EQ(title->toolTip(), "Make an opening title card for this video.");
    QTest::mouseClick(title, Qt::LeftButton);
    settle();
    EXPECT_EQ(view->field()->text(), "Make an opening title card for this video.");
    EXPECT_EQ(frame->focusWidget(), view->field());
    // No request and no turn together show that the click only filled the field: a message that
    // failed to reach the backend would still have left a turn.
    EXPECT_EQ(rounds(), 0u);
    EXPECT_TRUE(chat->state().turns.empty());
}

TEST_F(ChatViewTest, TheFirstPromptIsTakenOnce) {
    // Set before mount() because the view picks the prompt up while it is being built. The
    // surrounding spaces are trimmed on the way into the field.
    setFirstPrompt("  a teaser of our hike  ");
    mount();
    EXPECT_EQ(view->field()->text(), "a teaser of our hike");
    // A second view with the same options starts empty, which shows that the first one consumed
    // the prompt instead of just reading it.
    ChatView next(options);
    EXPECT_EQ(next.field()->text(), "");
}

TEST_F(ChatViewTest, EnterSendsShiftEnterBreaksTheLineAndTheFieldGrows) {
    mount();
    const int oneRow = view->field()->height();
    EXPECT_EQ(oneRow, 40);
    view->field()->setFocus();
    QTest::keyClicks(view->field(), QStringLiteral("first"));
    QTest::keyClick(view->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(view->field(), QStringLiteral("second"));
    // With the break typed above, this makes eight lines: "first", "second" and six empty ones.
    // The twenty further breaks below bring it to 28 lines, where the height must stop at 160.
    for (int i = 0; i < 6; ++i) QTest::keyClick(view->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_GT(view->field()->height(), oneRow);
    for (int i = 0; i < 20; ++i) QTest::keyClick(view->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->field()->height(), 160);
    // 27 line breaks were typed and no round was requested, so Shift+Enter did not send once.
    EXPECT_EQ(rounds(), 0u);

    view->field()->clear();
    server.enqueue("/inference/stream", test::round(test::textAnswer("Hello there.")));
    sendFromComposer(QStringLiteral("hi"));
    EXPECT_EQ(view->field()->text(), "");
    ASSERT_EQ(rounds(), 1u);
    ASSERT_EQ(chat->state().turns.size(), 1u);
    EXPECT_EQ(chat->state().turns[0].userText, "hi");
    EXPECT_FALSE(blocksShowing(view, "Hello there.").empty());
    EXPECT_FALSE(view->transcript()->starters()->isVisible());
}

TEST_F(ChatViewTest, AnAtWordOpensThePickerAndThePlayheadOptionReplacesIt) {
    // The playhead option comes from the editor state, so the timeline and the position are in
    // place before the view is mounted and the word is typed.
    setState([this](EditorState& s) {
        s.timeline = liveTimeline();
        s.playhead = 2.5;
    });
    mount();
    view->field()->setFocus();
    QTest::keyClicks(view->field(), QStringLiteral("fix the @pla"));
    // The query is the text after the "@", without the sign. Having no value means the picker is
    // closed, while an empty string means it is open with nothing typed yet.
    ASSERT_EQ(view->pickerQuery(), "pla");
    ASSERT_TRUE(view->pickerList()->isVisible());
    ASSERT_FALSE(view->pickerOptions().empty());
    EXPECT_EQ(view->pickerOptions()[0].group, "playhead");
    // Taken on the press; the field keeps the keyboard.
    const QRect row = view->pickerList()->visualItemRect(view->pickerList()->item(0));
    EXPECT_EQ(view->pickerList()->focusPolicy(), Qt::NoFocus);
    QTest::mousePress(view->pickerList()->viewport(), Qt::LeftButton, {}, row.center());
    // The whole word "@pla" is gone and the space before it stays. The mention itself lives in the
    // chat's pending list, not in the text.
    EXPECT_EQ(view->field()->text(), "fix the ");
    EXPECT_NE(frame->focusWidget(), view->pickerList());
    EXPECT_FALSE(view->pickerQuery());
    ASSERT_EQ(chat->state().pendingMentions.size(), 1u);
    EXPECT_EQ(mentionKind(chat->state().pendingMentions[0]), "playhead");
    // The mention holds a frame number, not seconds: 2.5 seconds at 30 frames per second is frame
    // 75.
    EXPECT_EQ(std::get<PlayheadMention>(chat->state().pendingMentions[0]).frame, 75);
    settle();
    ASSERT_EQ(view->mentionChips().size(), 1u);
    EXPECT_TRUE(view->mentionChips()[0]->accessibleName().startsWith("@playhead"));

    // A space after the word closes the picker; the "@" button opens one of its own.
    QTest::keyClicks(view->field(), QStringLiteral("@cl"));
    EXPECT_EQ(view->pickerQuery(), "cl");
    QTest::keyClicks(view->field(), QStringLiteral(" "));
    EXPECT_FALSE(view->pickerQuery());
    QTest::mouseClick(view->atButton(), Qt::LeftButton);
    // The button opens the picker with an empty query, so this compares with "" and not with a
    // missing value. The second click closes it again.
    EXPECT_EQ(view->pickerQuery(), "");
    QTest::mouseClick(view->atButton(), Qt::LeftButton);
    EXPECT_FALSE(view->pickerQuery());

    // The chip's remove button takes the mention back.
    auto* remove = view->mentionChips()[0]->findChild<QToolButton*>();
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->accessibleName(), "remove mention");
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(chat->state().pendingMentions.empty());
}

TEST_F(ChatViewTest, DesktopDropsAttachMediaButNeverASubtitle) {
    mount();
    Json over = {{"target", "chat"}, {"x", 10}, {"y", 10}};
    EventHub::instance().emit(EVENT_OS_DRAG_OVER, over);
    EXPECT_TRUE(view->dragOver());
    EventHub::instance().emit(EVENT_OS_DRAG_OVER, {{"target", "track"}, {"x", 0}, {"y", 0}});
    EXPECT_FALSE(view->dragOver());
    EventHub::instance().emit(EVENT_OS_DRAG_OVER, over);

    // Aimed elsewhere: not ours.
    EventHub::instance().emit(EVENT_OS_DROP, {{"paths", {"/media/x.mp4"}}, {"target", "library"}});
    EXPECT_TRUE(imported.empty());

    // Filtering happens in two steps. The text file and the number 42 are dropped before the
    // import, while the subtitle is imported but not staged. "shot.MOV" passes in spite of its
    // capitals, so the extension is matched without regard to case.
    EventHub::instance().emit(
        EVENT_OS_DROP, {{"paths", {"/media/talk.srt", "/media/notes.txt", "/media/shot.MOV", 42}},
                        {"target", "chat"}});
    EXPECT_FALSE(view->dragOver());
    // Both conditions are needed: before the import starts the view is not uploading either, so
    // the first alone could be true too early.
    ASSERT_TRUE(spinUntil([this] { return !view->uploading() && !imported.empty(); }));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0], (std::vector<std::string>{"/media/talk.srt", "/media/shot.MOV"}));
    ASSERT_EQ(view->stagedAttachments().size(), 1u);
    EXPECT_EQ(view->stagedAttachments()[0].path, "library/shot.MOV");
    EXPECT_EQ(view->stagedAttachments()[0].kind, "video");
    ASSERT_EQ(view->attachmentChips().size(), 1u);
    EXPECT_EQ(view->attachmentChips()[0]->accessibleName(), "shot.MOV");

    // A drop of a subtitle alone stages nothing.
    EventHub::instance().emit(EVENT_OS_DROP, {{"paths", {"/media/b.vtt"}}, {"target", "chat"}});
    ASSERT_TRUE(spinUntil([this] { return imported.size() == 2u && !view->uploading(); }));
    // The one chip is still shot.MOV from the drop before; the subtitle reached the import but
    // added nothing.
    EXPECT_EQ(view->attachmentChips().size(), 1u);

    // Sent with the message, then the composer is empty again.
    server.enqueue("/inference/stream", test::round(test::textAnswer("Seen it.")));
    sendFromComposer(QStringLiteral("what is in this shot"));
    ASSERT_EQ(chat->state().turns.size(), 1u);
    ASSERT_EQ(chat->state().turns[0].attachments.size(), 1u);
    EXPECT_EQ(chat->state().turns[0].attachments[0].path, "library/shot.MOV");
    EXPECT_TRUE(view->stagedAttachments().empty());
    EXPECT_TRUE(view->attachmentChips().empty());
}

TEST_F(ChatViewTest, TheMeterShowsTheWindowOfTheModelAndTheTokensUsed) {
    mount();
    ChatControls gemini;
    gemini.model = "gemini-2.5-pro";
    chat->setControls(gemini);
    settle();
    EXPECT_EQ(view->meterLabel()->text(), QString::fromUtf8("0/1.0M · 0%"));

    chat->setControls(ChatControls{std::string("gpt-5.4"), std::nullopt, std::nullopt});
    Json answer = test::textAnswer("Done.");
    answer["usage"] = {{"input_tokens", 250000}, {"output_tokens", 10}};
    server.enqueue("/inference/stream", test::round(answer));
    sendFromComposer(QStringLiteral("count"));
    // 250,000 of 400,000 is 62.5 percent, shown rounded up as 63. The ten output tokens are not
    // counted, as the exact figure in the tooltip shows.
    EXPECT_EQ(view->meterLabel()->text(), QString::fromUtf8("250K/400K · 63%"));
    EXPECT_EQ(view->meterLabel()->toolTip(), "250,000 / 400,000 context tokens");
    const QImage bar = view->meterBar()->grab().toImage();
    // At 63 percent the fill starts at the left edge and reaches well past x = 10, so this pixel
    // has to carry the accent colour.
    EXPECT_EQ(bar.pixelColor(10, 3), theme::ACCENT.toQColor());
    EXPECT_EQ(view->modelBox()->currentText(), "gpt-5.4");
}

TEST_F(ChatViewTest, AFailedThumbsDownComesBackUnmarkedAndAStoredReportSaysThanks) {
    server.enqueue("/inference/stream", test::round(test::textAnswer("Done.")));
    mount();
    sendFromComposer(QStringLiteral("trim it"));
    TurnView* turn = view->transcript()->turnView(chat->state().turns[0].id);
    ASSERT_TRUE(turn);
    EXPECT_FALSE(turn->feedbackRow()->isVisible());
    // The enter event is sent straight to the turn, so the result does not depend on where the
    // real pointer is. The row shows on hover only, until the turn is marked.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(turn, &enter);
    ASSERT_TRUE(turn->feedbackRow()->isVisible());

    server.failNext("/telemetry/feedback", test::Fault::status(400));
    QTest::mouseClick(turn->downButton(), Qt::LeftButton);
    // The mark is set at the click, before the server has answered, and the other thumb is blocked
    // meanwhile. The refusal then takes the mark away and enables both buttons, so the person can
    // try again.
    EXPECT_EQ(view->transcript()->mark(turn->id()), "down");
    EXPECT_FALSE(turn->upButton()->isEnabled());
    ASSERT_TRUE(
        spinUntil([&] { return !view->transcript()->mark(turn->id()); }, std::chrono::seconds(20)));
    EXPECT_TRUE(turn->upButton()->isEnabled());
    EXPECT_TRUE(turn->downButton()->isEnabled());

    QTest::mouseClick(turn->upButton(), Qt::LeftButton);
    // Waiting until no detached task is left means the answer has been handled, so the mark
    // checked next is the settled one and not the early one.
    ASSERT_TRUE(spinUntil([&] { return detachedTasksInFlight() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(view->transcript()->mark(turn->id()), "up");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(turn, &leave);
    EXPECT_TRUE(turn->feedbackRow()->isVisible());  // stays once marked

    // A failed round offers a report.
    server.enqueue("/inference/stream",
                   test::round({{"kind", "error"}, {"error", "model overloaded"}}));
    sendFromComposer(QStringLiteral("again"));
    // The failed round still leaves a turn of its own, so it is the second in the list.
    TurnView* failed = view->transcript()->turnView(chat->state().turns[1].id);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->reportButton()->isVisible());
    EXPECT_EQ(failed->reportButton()->text(), "Report this problem");
    QTest::mouseClick(failed->reportButton(), Qt::LeftButton);
    ASSERT_TRUE(view->reportDialog()->isVisible());
    QTest::keyClicks(view->reportDialog()->noteEdit(), QStringLiteral("it said overloaded"));
    QTest::mouseClick(view->reportDialog()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !view->reportDialog()->busy(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(view->reportDialog()->isVisible());
    EXPECT_EQ(failed->reportButton()->text(), QString::fromUtf8("Report sent — thanks"));
    EXPECT_FALSE(failed->reportButton()->isEnabled());
    // Reports and thumbs go to the same address, so earlier requests are in this list too; the
    // report is the newest.
    EXPECT_EQ(server.requestsTo("/telemetry/feedback").back().json()["note"], "it said overloaded");
}

TEST_F(ChatViewTest, UndoneTurnsHideStopTurnsBackIntoSendAndApprovalsReachTheStore) {
    mount();
    // Stop mid-stream.
    server.enqueue("/inference/stream",
                   Answer::events({StreamStep::delta("text", "Working on "), StreamStep::hold(),
                                   StreamStep::result(test::textAnswer("never"))}));
    // Typed by hand because sendFromComposer waits for the turn to end, and this stream is held
    // open after its first piece of text.
    view->field()->setFocus();
    QTest::keyClicks(view->field(), QStringLiteral("talk"));
    QTest::keyClick(view->field(), Qt::Key_Return);
    // A first partial shows that the stream is really under way. Stop before that point would test
    // a round that had not produced anything yet.
    ASSERT_TRUE(spinUntil([this] { return !partials.empty(); }));
    settle();
    EXPECT_EQ(view->sendButton()->text(), QString::fromUtf8("⏹ Stop"));
    EXPECT_TRUE(view->halo()->isOn());
    TurnView* live = view->transcript()->turnView(chat->state().turns[0].id);
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->working()->isVisible());
    QTest::mouseClick(view->sendButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(chat->state().streaming);
    EXPECT_EQ(view->sendButton()->text(), "Send");
    EXPECT_FALSE(view->halo()->isOn());
    server.release();
    settleSession();

    // An approval bar per pending call; Allow and Deny reach the store.
    server.enqueue("/inference/stream",
                   test::round(test::callsAnswer(
                       {test::toolCall("g1", "generate_image", {{"prompt", "a red kite"}}),
                        test::toolCall("g2", "generate_image", {{"prompt", "a blue kite"}})})));
    // Both calls wait for a decision, so the round ends without streaming and the helper returns
    // with two bars on show.
    sendFromComposer(QStringLiteral("two kites"));
    ASSERT_EQ(view->approvalBars().size(), 2u);
    QTest::mouseClick(view->approvalBars()[0]->denyButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([this] { return chat->state().pending.size() == 1u; }));
    settle();
    ASSERT_EQ(view->approvalBars().size(), 1u);
    // The denied call was g1, so the bar that remains must belong to g2. The Allow click below
    // would otherwise decide the wrong call.
    EXPECT_EQ(chat->state().pending[0]["call_id"], "g2");
    // Queued before the last decision, because once no call is pending the chat goes back to the
    // model with the results and needs an answer ready.
    server.enqueue("/inference/stream", test::round(test::textAnswer("Made one.")));
    QTest::mouseClick(view->approvalBars()[0]->approveButton(), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([this] { return chat->state().pending.empty() && !chat->state().streaming; },
                  std::chrono::seconds(20)));
    settleSession();
    settle();
    EXPECT_TRUE(view->approvalBars().empty());

    // Undo hides the newest turns one by one; with none left the starter prompts return.
    ASSERT_EQ(view->transcript()->visibleTurns().size(), 2u);
    EXPECT_FALSE(view->transcript()->starters()->isVisible());
    for (std::size_t left : {1u, 0u}) {
        ASSERT_TRUE(view->undoButton()->isEnabled());
        QTest::mouseClick(view->undoButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil(
            [&] {
                // The view is synced on each try, because visibleTurns() reports what the
                // transcript shows and an undo takes a while to reach it.
                settle();
                return view->transcript()->visibleTurns().size() == left;
            },
            std::chrono::seconds(20)));
    }
    EXPECT_TRUE(view->transcript()->starters()->isVisible());
    EXPECT_FALSE(view->undoButton()->isEnabled());
    EXPECT_TRUE(view->redoButton()->isEnabled());
}

TEST_F(ChatViewTest, HostileTextShowsLiterally) {
    const std::vector<std::string> hostile{"<b>x</b>", "<img src=file:///etc/passwd>",
                                           "<a href=\"file:///\">x</a>", "[x](http://127.0.0.1/)"};
    // In this mode the tool calls run without an approval bar, so the round goes on by itself to
    // the second queued answer.
    setMode(ApprovalMode::Autopilot);
    mount();
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        // An answer, a tool's failure (the model named the tool), an error, a file name.
        server.enqueue("/inference/stream",
                       test::round(test::callsAnswer({test::toolCall("t1", text)})));
        server.enqueue("/inference/stream", test::round(test::textAnswer(text)));
        EventHub::instance().emit(EVENT_OS_DROP,
                                  {{"paths", {"/m/" + text + ".png"}}, {"target", "chat"}});
        // The attachment has to be staged before the message is sent, or the file name would not
        // be part of this turn.
        ASSERT_TRUE(
            spinUntil([&] { return !view->uploading() && !view->stagedAttachments().empty(); }));
        sendFromComposer(QString::fromStdString("say " + text));
        server.enqueue("/inference/stream", test::round({{"kind", "error"}, {"error", text}}));
        sendFromComposer(QStringLiteral("again"));
        EXPECT_EQ(view->errorStrip()->text(), QString::fromStdString(text));
        // A job note is the application's own message.
        server.enqueue("/inference/stream", test::round(test::textAnswer("ok")));
        auto note = chat->send("Background work finished: " + text, {}, SendOptions{true});
        runUntilDone(std::move(note));
        settleSession();
        settle();

        const QString q = QString::fromStdString(text);
        EXPECT_FALSE(blocksShowing(view, text).empty());
        // Had the markup been interpreted, the laid-out text would differ from the source:
        // "<b>x</b>" would read as "x".
        for (TextBlock* block : blocksShowing(view, text))
            EXPECT_EQ(block->document()->toPlainText().toStdString(), block->text());
        const auto labels = labelsShowing(view, q);
        EXPECT_GE(labels.size(), 2u);  // the failure line and the error part, at least
        for (QLabel* label : labels) {
            // A QLabel left on its default format guesses whether its text is rich, and would
            // render these strings. The format has to be set to plain on every label that can
            // carry text from outside.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            EXPECT_FALSE(label->openExternalLinks());
        }
        // A tooltip would render markup unless escaped.
        if (q.contains('<')) {
            // Only strings with "<" are checked: the bracketed link is not HTML, so a tooltip may
            // hold it unchanged.
            for (QWidget* widget : view->findChildren<QWidget*>()) {
                EXPECT_FALSE(widget->toolTip().contains(q)) << "unescaped tooltip";
            }
        }
        // The attachments leave with the message, but the chat is shared by all four rounds of
        // this loop, so pending mentions are cleared for the next string.
        chat->clearMentions();
    }
}

TEST_F(ChatViewTest, ALargeResultShowsItsStartOnlyOnceUnfolded) {
    std::string big(5 * 1024 * 1024, 'x');
    // The replacement has the same nine characters as the stretch it overwrites, so the length
    // stays 5,242,880. The count expected at the end depends on that.
    big.replace(0, 9, "<b>x</b> ");
    ToolCallView call;
    call.name = "inspect_timeline";
    call.args = {{"detail", "<a href=\"file:///\">x</a>"}};
    call.result = Json{{"ok", true}, {"report", big}};
    call.text = "Inspected the timeline";
    ToolCalls calls({call}, SummaryContext{});
    calls.resize(360, 400);
    calls.show();
    // The details do not exist until the first unfolding, so a large result costs no layout while
    // the row is folded.
    EXPECT_FALSE(calls.details());
    EXPECT_EQ(calls.mark(), QString::fromUtf8("✓"));
    QTest::mouseClick(calls.toggle(), Qt::LeftButton);
    ASSERT_TRUE(calls.expanded());
    ASSERT_TRUE(calls.details());
    const auto views = calls.details()->findChildren<QPlainTextEdit*>();
    ASSERT_EQ(views.size(), 2u);
    // The arguments are shown as JSON text, so the quotes inside the string appear with a
    // backslash before them.
    EXPECT_TRUE(views[0]->toPlainText().contains("<a href=\\\"file:///\\\">x</a>"));
    // The start shows literally; the rest is counted, not laid out.
    const QString shown = views[1]->toPlainText();
    EXPECT_TRUE(shown.startsWith("{\n  \"ok\": true,\n  \"report\": \"<b>x</b> xxx"));
    EXPECT_LT(shown.size(), 200000);
    // The indented JSON adds 32 characters around the report: 29 before it and 3 after. The first
    // 100,000 are shown, so 5,242,912 - 100,000 = 5,142,912 are reported as left out.
    EXPECT_TRUE(shown.endsWith(
        QStringLiteral("%1 more characters not shown").arg(5 * 1024 * 1024 + 32 - 100000)));
    for (QPlainTextEdit* edit : views) EXPECT_TRUE(edit->isReadOnly());
}

TEST_F(ChatViewTest, ToolRunsShowTheirStateAndTheFirstFailureWhileFolded) {
    struct Case {
        const char* name;
        bool running;
        bool ok;
        bool interrupted;
        QString mark;
        bool failureLine;
    };
    const Case cases[] = {
        {"running", true, true, false, QString(), false},
        {"done", false, true, false, QString::fromUtf8("✓"), false},
        {"failed", false, false, false, QString::fromUtf8("✗"), true},
        {"stopped", false, false, true, QString::fromUtf8("⊘"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolCallView call;
        call.name = "export";
        call.text = "Couldn't export the video";
        call.running = c.running;
        call.ok = c.ok;
        call.interrupted = c.interrupted;
        // Only the failed case carries an error. A stopped run also has ok set to false, but
        // interrupted comes first: it gets its own mark and no failure line.
        if (!c.ok && !c.interrupted) call.error = "destination is busy";
        ToolCalls calls({call}, SummaryContext{});
        calls.show();
        EXPECT_EQ(calls.mark(), c.mark);
        EXPECT_EQ(calls.failureLabel()->isVisible(), c.failureLine);
        if (c.failureLine) {
            EXPECT_EQ(calls.failureLabel()->text(), "destination is busy");
        }
        // The failure line stands in for the details while they are folded, so unfolding has to
        // hide it.
        calls.setExpanded(true);
        EXPECT_FALSE(calls.failureLabel()->isVisible());
    }
}

TEST_F(ChatViewTest, AReasoningBlockStaysOpenWhileItStreamsAndFoldsWhenItLands) {
    MessagePart part(Json{{"kind", "reasoning"}, {"text", "Looking"}, {"partial", true}});
    part.show();
    EXPECT_TRUE(part.reasoningOpen());
    EXPECT_EQ(part.reasoningToggle()->text(), QString::fromUtf8("▾ 💭 thinking…"));
    part.setReasoningOpen(false);  // held open while partial
    EXPECT_TRUE(part.reasoningOpen());
    part.setPart(Json{{"kind", "reasoning"}, {"text", "Looking at clip a"}, {"partial", true}});
    EXPECT_EQ(part.textBlock()->text(), "Looking at clip a");
    // A part without the partial field counts as finished. That change alone folds the block, and
    // from here on the person decides whether it is open.
    part.setPart(Json{{"kind", "reasoning"}, {"text", "Looking at clip a."}});
    EXPECT_FALSE(part.reasoningOpen());
    EXPECT_EQ(part.reasoningToggle()->text(), QString::fromUtf8("▸ 💭 reasoning"));
    part.setReasoningOpen(true);
    EXPECT_TRUE(part.reasoningOpen());
}

TEST_F(ChatViewTest, AProjectSwitchOrANewerListingDropsAStaleListing) {
    files = {fileNode("a.mp4", "library/a.mp4")};
    // Held before mount(), because mounting starts the first listing.
    listingHold.emplace();
    mount();
    ASSERT_EQ(listed, (std::vector<std::string>{ID}));
    // The project changes while the listing runs.
    activeChat().set(std::nullopt);
    settle();
    // The fixture still holds a.mp4, so the late listing does return a file. An empty media list
    // can only mean that the view dropped the answer because its project is no longer the active
    // one.
    listingHold->resolve();
    settle();
    EXPECT_TRUE(view->media().empty());

    // The hold is still in place but already resolved, so the listing started by the switch back
    // passes straight through it.
    activeChat().set(std::string(ID));
    settle();
    ASSERT_TRUE(spinUntil([this] { return view->media().size() == 1u; }));

    // An older listing that ends after a newer one started never lands.
    listingHold.emplace();
    Deferred<void> older = *listingHold;
    // A listing waits on the hold that is in place when it starts, so each notification has to
    // follow its own emplace. This one takes the older hold, the next one the newer.
    notifyFilesChanged();
    files.push_back(fileNode("b.wav", "library/b.wav"));
    listingHold.emplace();
    Deferred<void> newer = *listingHold;
    notifyFilesChanged();
    newer.resolve();
    ASSERT_TRUE(spinUntil([this] { return view->media().size() == 2u; }));
    // Listings read the files when they resume, so the older one will answer with an empty list.
    // If it landed, the media would drop from 2 to 0, which makes the last check meaningful.
    files.clear();
    older.resolve();
    settle();
    EXPECT_EQ(view->media().size(), 2u);
}

TEST_F(ChatViewTest, Screenshot) {
    setState([this](EditorState& s) {
        s.timeline = liveTimeline();
        s.playhead = 1;
    });
    files = {fileNode("intro.png", "library/intro.png")};
    mount({400, 860});
    // The first call has proper entries and succeeds; the second passes a string where a list
    // belongs and fails. That gives the folded row its failure line and cross.
    Json reasoning = test::callsAnswer(
        {test::toolCall(
             "c1", "add_text_clips",
             {{"entries", {{{"timeline_in", 0}, {"timeline_out", 60}, {"content", "Summer"}}}}}),
         test::toolCall("c2", "add_text_clips", {{"entries", "none"}})});
    reasoning["pending_calls"][0]["reasoning_summary"] = {"The video needs a title up front."};
    reasoning["usage"] = {{"input_tokens", 250000}};
    server.enqueue("/inference/stream", test::round(reasoning));
    // The text clip calls run without asking and the model is called again. This second answer
    // asks for an image, which needs approval, so the turn stops with one bar on show.
    server.enqueue("/inference/stream",
                   test::round(test::callsAnswer({test::toolCall(
                       "g1", "generate_image", {{"prompt", "a sunlit title card"}})})));
    sendFromComposer(QStringLiteral("Make an opening title card, and an image for it."));
    ASSERT_EQ(view->approvalBars().size(), 1u);
    EventHub::instance().emit(EVENT_OS_DROP,
                              {{"paths", {"/media/sunset.mov"}}, {"target", "chat"}});
    ASSERT_TRUE(spinUntil([this] { return view->stagedAttachments().size() == 1u; }));
    chat->addMention(buildPlayheadMention(30, 30));
    view->field()->setFocus();
    // Typed but not sent, so the picture shows a filled composer with a chip for the file and one
    // for the mention next to the open approval.
    QTest::keyClicks(view->field(), QStringLiteral("then fade it in"));
    settle();
    const auto rows = view->transcript()->turnView(chat->state().turns[0].id)->rows();
    ToolCalls* calls = nullptr;
    // The turn has rows of several kinds, and the cast picks out the tool runs. With more than one
    // such row the last is kept.
    for (QWidget* row : rows)
        if (auto* found = qobject_cast<ToolCalls*>(row)) calls = found;
    ASSERT_TRUE(calls);
    EXPECT_TRUE(calls->failureLabel()->isVisible());
    EXPECT_EQ(calls->mark(), QString::fromUtf8("✗"));
    EXPECT_EQ(view->meterLabel()->text(), QString::fromUtf8("250K/400K · 63%"));
    // The whole frame is grabbed, header included. The picture is saved for a person to look at
    // and is not compared with anything; only a failed save fails the case.
    const QImage shot = frame->grab().toImage();
    ASSERT_TRUE(shot.save(test::artifactPath("assistant-pane.png")));
}

}  // namespace
}  // namespace reelmint
