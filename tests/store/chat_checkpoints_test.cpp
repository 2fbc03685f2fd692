// Undo, redo and restore of turns, the close fence and the job wake-ups, over the same real
// document, gate and tool host as the turns, with job notes on a timer the test fires.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "project/job_notes.h"

namespace reelmint {
namespace {

using test::Answer;
using test::runUntilDone;
using test::spinUntil;

// A commit that holds the document's lease until released, so whatever submits next waits.
class LeaseHold {
public:
    // Returns once the mutation is running and so holds the lease. The lambda's copies of the two
    // Deferreds share their state with the members, which is how release() reaches the waiting
    // coroutine.
    explicit LeaseHold(const ProjectDocumentPtr& doc) {
        MutationRequest request;
        request.operation = "test.hold";
        request.documentSessionId = doc->sessionId().value;
        const Deferred<void> gate = release_;
        const Deferred<void> taken = taken_;
        running_.emplace(
            doc->runMutation(request, [gate, taken](MutationContextPtr) -> QCoro::Task<void> {
                // Captures are const inside the lambda, so a local copy is taken to resolve.
                Deferred<void> held = taken;
                held.resolve();
                co_await gate;
            }));
        EXPECT_TRUE(spinUntil([taken] { return taken.settled(); }));
    }
    ~LeaseHold() { release(); }
    // Waits for the held commit to finish, not just for the signal. Emptying running_ lets the
    // destructor call this again after an explicit release without awaiting the same task twice.
    void release() {
        release_.resolve();
        if (running_) {
            runUntilDone(std::move(*running_));
            running_.reset();
        }
    }

private:
    Deferred<void> release_;
    Deferred<void> taken_;
    std::optional<QCoro::Task<void>> running_;
};

// Adds to the chat fixture a job notes object whose timer is a list of callbacks, so a test
// decides when a window of settled jobs ends.
class ChatCheckpointsTest : public test::ChatFixture {
protected:
    ChatCheckpointsTest() {
        // Autopilot lets the tool calls of a turn run without stopping for approval. The approval
        // test switches back to Default.
        setMode(ApprovalMode::Autopilot);
        notesOverride.emplace(chatJobNotesSeam().overrideForScope(&jobNotes));
        // The notes attach on a queued call after the load.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // A turn that adds one track and answers with the continuity token {chain: n}.
    void trackTurn(int n, std::vector<Attachment> attachments = {}) {
        // One turn takes two rounds: the model first calls the tool, then answers with text and
        // the token. Both must be queued before the send, and a test that counts rounds has to
        // count two for each call of this helper.
        server.enqueue("/inference/stream",
                       test::round(test::callsAnswer({test::toolCall(
                           "c" + std::to_string(n), "add_track", {{"kind", "video"}})})));
        server.enqueue("/inference/stream",
                       test::round(test::withToken(test::textAnswer("added"), {{"chain", n}})));
        auto sending = chat->send("turn " + std::to_string(n), std::move(attachments));
        runUntilDone(std::move(sending));
        // Without this the saved file could still lag behind the turn when a test reads it.
        settleSession();
    }

    std::size_t tracksNow() const { return test::trackCount(liveTimeline()); }

    std::vector<bool> undoneFlags() const {
        std::vector<bool> out;
        for (const Turn& turn : chat->state().turns) out.push_back(turn.undone);
        return out;
    }

    // Fires the oldest window. The callback is moved out and erased before it runs, so a new
    // window that it opens can't disturb the vector entry being executed.
    void fireJobWindow() {
        ASSERT_FALSE(windows.empty());
        auto fire = std::move(windows.front());
        windows.erase(windows.begin());
        fire();
    }

    // Declared before jobNotes, whose timer function pushes into it, and so destroyed after it.
    std::vector<std::function<void()>> windows;
    // The delay is ignored and the callback kept, so no real time has to pass.
    JobNotes jobNotes{[this](std::chrono::milliseconds, QObject*, std::function<void()> fire) {
        windows.push_back(std::move(fire));
    }};
    // Filled in the constructor body, once jobNotes exists, and declared last so that the override
    // ends before the object it points to is destroyed.
    std::optional<Seam<JobNotes*>::Override> notesOverride;
};

// Three turns add one track each, so the track count tells which checkpoint is live: start + 3
// after all of them, start + 1 after two undos, start + 2 after one redo, and start after
// restoring to the first.
TEST_F(ChatCheckpointsTest, UndoRedoAndRestoreWalkTheTurnsCheckpoints) {
    const std::size_t start = tracksNow();
    trackTurn(1, {{"library/a.png", "image", "a"}});
    trackTurn(2);
    trackTurn(3);
    ASSERT_EQ(tracksNow(), start + 3);
    EXPECT_EQ(saved().providerSnapshot, (Json{{"chain", 3}}));

    runUntilDone(chat->undo());
    runUntilDone(chat->undo());
    settleSession();
    EXPECT_EQ(undoneFlags(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(tracksNow(), start + 1);  // the second turn's checkpoint
    // Undo drops the continuity token. It neither keeps {chain: 3} nor goes back to {chain: 1}.
    EXPECT_TRUE(chat->state().providerSnapshot.is_null());
    EXPECT_TRUE(saved().providerSnapshot.is_null());

    runUntilDone(chat->redo());
    settleSession();
    EXPECT_EQ(undoneFlags(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(tracksNow(), start + 2);  // the second turn's timeline after, not the third's
    // Undone turns stay in the file, marked as undone, so a redo has something to return to.
    ASSERT_EQ(saved().requests.size(), 3u);
    EXPECT_EQ(saved().requests[2]->fields()["undone"], true);

    // Restoring to a turn undoes that turn as well, not just those after it, and hands back its
    // text and attachments.
    const auto restored = runUntilDone(chat->restoreTo(chat->state().turns[0].id));
    settleSession();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->text, "turn 1");
    ASSERT_EQ(restored->attachments.size(), 1u);
    EXPECT_EQ(restored->attachments[0].path, "library/a.png");
    EXPECT_EQ(undoneFlags(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(tracksNow(), start);
    EXPECT_EQ(chat->state().session["can_undo"], false);
    EXPECT_EQ(chat->state().session["can_redo"], true);
    EXPECT_TRUE(saved().providerSnapshot.is_null());
    // An unknown id gives an empty result instead of an error.
    EXPECT_EQ(runUntilDone(chat->restoreTo("no such turn")), std::nullopt);
}

// The three refusals are silent: the calls complete normally and the turn flags show that nothing
// moved.
TEST_F(ChatCheckpointsTest, CheckpointOperationsAreRefusedWhileTheyCannotBeWellDefined) {
    trackTurn(1);
    trackTurn(2);

    // While a turn streams.
    server.enqueue("/inference/stream", Answer::events({test::StreamStep::hold()}));
    auto streaming = chat->send("hold on");
    // The request must be held at the server before the operations are tried, so that the turn is
    // really streaming.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    // Taken during the stream, so the turn in progress is part of the comparison.
    const std::vector<bool> whileStreaming = undoneFlags();
    const std::size_t tracks = tracksNow();
    runUntilDone(chat->undo());
    runUntilDone(chat->redo());
    EXPECT_EQ(runUntilDone(chat->restoreTo(chat->state().turns[0].id)), std::nullopt);
    EXPECT_EQ(undoneFlags(), whileStreaming) << "while streaming";
    EXPECT_EQ(tracksNow(), tracks) << "while streaming";
    chat->stop();
    // The stopped turn's request is still held by the server and has to be let go. The turn itself
    // stays in the list, which is why three flags are expected from here on.
    server.release();
    runUntilDone(std::move(streaming));

    // During a close.
    quiesceChatProject(ID);
    runUntilDone(chat->undo());
    EXPECT_EQ(undoneFlags(), (std::vector<bool>{false, false, false})) << "during a close";
    resumeChatProject(ID);

    // A second undo while one is in flight.
    {
        LeaseHold hold(document);
        auto first = chat->undo();
        // This undo completes while the lease is still held, so it was turned away and not queued
        // behind the first. A queued one would wait here for a release that comes later.
        runUntilDone(chat->undo());
        hold.release();
        runUntilDone(std::move(first));
    }
    EXPECT_EQ(undoneFlags(), (std::vector<bool>{false, false, true})) << "one undo of two";
}

TEST_F(ChatCheckpointsTest, RestoreOnATurnAwaitingApprovalEndsItForGood) {
    // In Default mode the image call stops for approval, so the send completes with the turn
    // Awaiting and one round used.
    setMode(ApprovalMode::Default);
    server.enqueue("/inference/stream", test::round(test::callsAnswer({test::toolCall(
                                            "g1", "generate_image", {{"prompt", "a"}})})));
    runUntilDone(chat->send("make an image"));
    ASSERT_EQ(chat->state().turns[0].status, TurnStatus::Awaiting);
    const auto restored = runUntilDone(chat->restoreTo(chat->state().turns[0].id));
    ASSERT_TRUE(restored);
    EXPECT_EQ(chat->state().turns[0].status, TurnStatus::Done);
    EXPECT_TRUE(chat->state().pending.empty());
    // An approval arriving after the restore finds nothing pending. The event passes that follow
    // give any work it might have started time to show, and the round count stays at 1.
    runUntilDone(chat->approve());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(rounds(), 1u);
    EXPECT_EQ(chat->state().turns[0].status, TurnStatus::Done);
}

TEST_F(ChatCheckpointsTest, ACloseWaitsForTheUndoInFlightAndARefusedReplaceChangesNothing) {
    trackTurn(1);
    trackTurn(2);

    // The close begins while the undo waits for the lease: the save runs after it.
    {
        // The held lease keeps the undo in flight for as long as the test needs.
        LeaseHold hold(document);
        auto undoing = chat->undo();
        quiesceChatProject(ID);
        auto quiet = whenChatQuiescent(ID);
        bool quietened = false;
        // Turns the wait into a flag that can be read without blocking. The lambda captures
        // nothing, so the coroutine depends on its parameters alone, and the flag it refers to
        // outlives it.
        auto watch = [](QCoro::Task<void> t, bool& flag) -> QCoro::Task<void> {
            co_await std::move(t);
            flag = true;
        }(std::move(quiet), quietened);
        // Gives the quiescence every chance to complete too early before the flag is checked.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_FALSE(quietened);
        hold.release();
        runUntilDone(std::move(undoing));
        runUntilDone(std::move(watch));
        // Saving works while the chat is still quiesced, and the file it writes already has the
        // second turn undone.
        EXPECT_TRUE(runUntilDone(saveProjectSessionNow(ID)));
    }
    ASSERT_EQ(saved().requests.size(), 2u);
    EXPECT_EQ(saved().requests[1]->fields()["undone"], true);
    resumeChatProject(ID);

    // A replace the closing gate refuses leaves turns, token and file as they were.
    runUntilDone(chat->redo());
    settleSession();
    const std::string fileBefore = *memory->fileText(sessionFilePath(DIR));
    const Json tokenBefore = chat->state().providerSnapshot;
    {
        LeaseHold hold(document);
        auto undoing = chat->undo();
        // The gate begins to close while the undo is still waiting for the lease, so its replace
        // comes up for admission only after the close has begun.
        static_cast<void>(document->gate()->beginClose());
        hold.release();
        runUntilDone(std::move(undoing));
    }
    settleSession();
    EXPECT_EQ(undoneFlags(), (std::vector<bool>{false, false}));
    EXPECT_EQ(chat->state().providerSnapshot, tokenBefore);
    EXPECT_EQ(*memory->fileText(sessionFilePath(DIR)), fileBefore);
}

// The restore is started first and waits for the lease, and the send is made while it waits.
TEST_F(ChatCheckpointsTest, ASendDuringARestoreLandsAfterTheUndoneSuffix) {
    const std::size_t start = tracksNow();
    trackTurn(1);
    trackTurn(2);
    server.enqueue("/inference/stream", test::round(test::textAnswer("again")));
    {
        LeaseHold hold(document);
        auto restoring = chat->restoreTo(chat->state().turns[0].id);
        auto sending = chat->send("once more");
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // The chat already counts as streaming, but the new turn is not appended until the restore
        // is through.
        EXPECT_TRUE(chat->state().streaming);
        EXPECT_EQ(chat->state().turns.size(), 2u);
        hold.release();
        runUntilDone(std::move(restoring));
        runUntilDone(std::move(sending));
    }
    const auto& turns = chat->state().turns;
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(undoneFlags(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(turns[2].userText, "once more");
    // The new turn's checkpoint is taken after the restore, so it has the starting tracks and not
    // start + 2.
    EXPECT_EQ(test::trackCount(turns[2].checkpoint), start);
    EXPECT_EQ(turns[2].status, TurnStatus::Done);
}

// Covers three moments for a job to settle: while the agent is idle, during a turn, and during a
// close.
TEST_F(ChatCheckpointsTest, SettledJobsWakeTheAgentOnceItIsIdle) {
    trackTurn(1);
    const SettledJob image{"j1",
                           "generate_image",
                           "Image of a fox",
                           JobStatus::Done,
                           std::vector<std::string>{"lib_1"},
                           {},
                           {}};
    const SettledJob video{"j2", "generate_video", "Clip of a fox", JobStatus::Failed, {},
                           {},   "out of credit"};

    // Two jobs settling within one window wake the agent once, with both lines.
    server.enqueue("/inference/stream", test::round(test::textAnswer("both noted")));
    jobNotes.notifyJobSettled(DIR, image);
    jobNotes.notifyJobSettled(DIR, video);
    fireJobWindow();
    // The wake-up starts a turn on its own, so there is no task to await and the state is polled.
    ASSERT_TRUE(
        spinUntil([&] { return chat->state().turns.size() == 2 && !chat->state().streaming; }));
    EXPECT_TRUE(chat->state().turns[1].system);
    EXPECT_EQ(chat->state().turns[1].userText, jobWakePrompt({image, video}));
    // Two rounds from trackTurn and one for the wake-up, so the two jobs cost a single request.
    EXPECT_EQ(rounds(), 3u);

    // A job settling during a turn waits for its end.
    server.enqueue("/inference/stream",
                   Answer::events({test::StreamStep::hold(),
                                   test::StreamStep::result(test::textAnswer("busy"))}));
    auto busy = chat->send("a long one");
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    jobNotes.notifyJobSettled(DIR, image);
    fireJobWindow();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    // The turns are the track turn, the first wake-up and the busy one. The window has fired, but
    // no fourth turn appears while the third streams.
    EXPECT_EQ(chat->state().turns.size(), 3u);
    // Queued before the release, because the wake-up follows as soon as the busy turn ends.
    server.enqueue("/inference/stream", test::round(test::textAnswer("image noted")));
    server.release();
    runUntilDone(std::move(busy));
    ASSERT_TRUE(
        spinUntil([&] { return chat->state().turns.size() == 4 && !chat->state().streaming; }));
    EXPECT_EQ(chat->state().turns[3].userText, jobWakePrompt({image}));

    // Keep editing after a close: messages are admitted again, the turn that ran stays done,
    // and a job settled meanwhile wakes the agent.
    server.enqueue("/inference/stream", Answer::events({test::StreamStep::hold()}));
    auto cut = chat->send("cut short by a close");
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    quiesceChatProject(ID);
    jobNotes.notifyJobSettled(DIR, video);
    fireJobWindow();
    server.release();
    runUntilDone(std::move(cut));
    // The fifth turn is the one cut short. The job's window fired during the close, yet its
    // wake-up is held back until the chat resumes.
    EXPECT_EQ(chat->state().turns.size(), 5u);
    server.enqueue("/inference/stream", test::round(test::textAnswer("failure noted")));
    resumeChatProject(ID);
    ASSERT_TRUE(
        spinUntil([&] { return chat->state().turns.size() == 6 && !chat->state().streaming; }));
    EXPECT_EQ(chat->state().turns[4].status, TurnStatus::Done);
    EXPECT_EQ(chat->state().turns[5].userText, jobWakePrompt({video}));
}

// Checks the wording the agent receives, one job at a time. References go in brackets separated by
// commas, a detail follows a dash, and a failure without an error reads "unknown error".
TEST(ChatJobWakePrompt, NamesEveryJobAsTheAgentReadsIt) {
    const struct {
        const char* name;
        SettledJob job;
        std::string line;
    } cases[] = {
        {"ready with refs",
         {"1",
          "generate_image",
          "Fox",
          JobStatus::Done,
          std::vector<std::string>{"a", "b"},
          {},
          {}},
         "- Fox is ready (a, b)"},
        {"ready with a detail",
         {"2", "export", "Export", JobStatus::Done, {}, std::string("saved as a.mp4"), {}},
         "- Export is ready — saved as a.mp4"},
        {"plain", {"3", "generate_music", "Song", JobStatus::Done, {}, {}, {}}, "- Song is ready"},
        {"failed with an error",
         {"4", "generate_video", "Clip", JobStatus::Failed, {}, {}, std::string("timeout")},
         "- Clip FAILED: timeout"},
        {"failed without one",
         {"5", "generate_video", "Clip", JobStatus::Failed, {}, {}, {}},
         "- Clip FAILED: unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jobWakePrompt({c.job}),
                  "Background work you started earlier has finished:\n" + c.line +
                      "\n\nContinue what you were doing if there is more to do. If a job failed, "
                      "say so and offer a\nway forward instead of silently retrying anything "
                      "that costs money.")
            << c.name;

    // The first prompt is trimmed, a blank one counts as none, and taking it empties the slot, so
    // a second take finds nothing.
    setFirstPrompt("   ");
    EXPECT_EQ(takeFirstPrompt(), std::nullopt);
    setFirstPrompt("  cut the intro ");
    EXPECT_EQ(takeFirstPrompt(), "cut the intro");
    EXPECT_EQ(takeFirstPrompt(), std::nullopt);
}

// A failed write is reported as false and does not stick: the next save succeeds once writing
// works again. A project without an open chat has nothing to lose and reports true.
TEST_F(ChatCheckpointsTest, SaveNowReportsWhetherTheConversationReachedDisk) {
    trackTurn(1);
    faulty->failOperation("writeTextFile");
    EXPECT_FALSE(runUntilDone(saveProjectSessionNow(ID)));
    faulty->healOperation("writeTextFile");
    EXPECT_TRUE(runUntilDone(saveProjectSessionNow(ID)));
    EXPECT_TRUE(runUntilDone(saveProjectSessionNow("no-such-project")));
}

}  // namespace
}  // namespace reelmint
