// The chat's turns against the stand-in backend: a real document, gate, timeline session and
// tool host with the timeline tools over the in-memory file system, and the editor store as
// a small fake over the same project.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_base.h"
#include "api/api_errors.h"
#include "chat_fixture.h"
#include "lib/tovel_error.h"
#include "observability/error_reporting.h"
#include "project/transcript_file.h"
#include "store/chat/chat_store.h"
#include "support/error_receiver.h"
#include "tools/timeline/track_tools.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::runUntilDone;
using test::spinUntil;
using test::StreamStep;

using test::callsAnswer;
using test::round;
using test::textAnswer;
using test::toolCall;
using test::trackCount;
using test::withToken;

using ChatTurnsTest = test::ChatFixture;

// Two rounds make one turn: the first streams deltas and ends in an add_track call, the second
// closes with text and a token. Under Autopilot the call runs without waiting for an answer, so a
// single sendAndWait covers both rounds.
TEST_F(ChatTurnsTest, AMessageStreamsCommitsAndEndsDoneWithItsCheckpoints) {
    setMode(ApprovalMode::Autopilot);
    // The deltas build "Adding", the reset throws that away, and the full sentence then arrives as
    // one delta. If the reset were ignored, the partial text would read "AddingAdding a track".
    server.enqueue(
        "/inference/stream",
        Answer::events(
            {StreamStep::delta("text", "Add"), StreamStep::delta("text", "ing"),
             StreamStep::delta("reset", ""), StreamStep::delta("text", "Adding a track"),
             StreamStep::result(callsAnswer({toolCall("c1", "add_track", {{"kind", "video"}})}))}));
    server.enqueue("/inference/stream",
                   round(withToken(textAnswer("Added a track."), {{"chain", 2}})));

    // The session file as the first tool starts.
    std::optional<ClientSession> atFirstTool;
    // Opened before the send so that its registry can be changed first. The host is passed as a
    // coroutine parameter, which the coroutine frame copies, so it stays alive across the
    // co_await.
    const auto host = openToolHost(ID);
    runUntilDone(
        [](std::shared_ptr<ProjectToolHost> h) -> QCoro::Task<void> { co_await h->ready(); }(host));
    host->registry().registerTool("add_track",
                                  [this, &atFirstTool](Json args, ClientToolContextPtr ctx) {
                                      if (!atFirstTool) atFirstTool = saved();
                                      return addTrackTool(std::move(args), std::move(ctx));
                                  });

    // Held from before the send, as the value that the turn's checkpoint and the track counts are
    // compared with.
    const TimelinePtr before = liveTimeline();
    sendAndWait("add a video track");

    // Deltas grew one partial part; the reset took back what came before it.
    ASSERT_FALSE(partials.empty());
    // The fixture's changed handler appends the partial part of each published state, so the last
    // entry is the text as it stood just before the round's result came in.
    EXPECT_EQ(partials.back(),
              (Json{{"kind", "text"}, {"text", "Adding a track"}, {"partial", true}}));
    for (const Json& part : partials)
        EXPECT_NE(part["text"], "Adding a track" + std::string("Add"));

    const ChatState& s = chat->state();
    ASSERT_EQ(s.turns.size(), 1u);
    const Turn& turn = s.turns[0];
    EXPECT_EQ(turn.status, TurnStatus::Done);
    EXPECT_FALSE(s.streaming);
    EXPECT_EQ(s.providerSnapshot, (Json{{"chain", 2}}));
    // The streamed sentence leaves no part of its own, because the first round's result carried
    // calls and no text. What stays is the call, its result and the second round's text.
    std::vector<std::string> kinds;
    for (const Json& part : turn.parts) kinds.push_back(part.value("kind", ""));
    EXPECT_EQ(kinds, (std::vector<std::string>{"tool_call", "tool_result", "text"}));
    EXPECT_EQ(turn.parts[1].value("ok", false), true);
    ASSERT_TRUE(turn.checkpoint);
    // The timelines are compared by their JSON, so the checks hold even when the two sides are
    // different objects with equal content.
    EXPECT_EQ(turn.checkpoint->toJson(), before->toJson());
    EXPECT_EQ(trackCount(turn.timelineAfter), trackCount(before) + 1);
    EXPECT_EQ(turn.timelineAfter->toJson(), liveTimeline()->toJson());
    // The count comes from the fixture's reloadTimeline hook. Two rounds ran but only one edit was
    // committed, hence one reload.
    EXPECT_EQ(reloads, 1);

    // The checkpoint was on disk before the edit; every finished part is there after it.
    ASSERT_TRUE(atFirstTool);
    // The turn's request must already be saved when the tool starts. Otherwise a process that died
    // during the edit would leave no checkpoint to return to.
    ASSERT_EQ(atFirstTool->requests.size(), 1u);
    EXPECT_EQ(trackCount(atFirstTool->requests[0]->timeline()), trackCount(before));
    const ClientSession after = saved();
    ASSERT_EQ(after.requests.size(), 1u);
    // The three saved parts match the three kinds checked above. The token and the transcript id
    // have to reach the file as well, since a reopened chat takes up the conversation from there.
    EXPECT_EQ(after.requests[0]->fields()["response"].size(), 3u);
    EXPECT_EQ(trackCount(after.requests[0]->timelineAfter()), trackCount(before) + 1);
    EXPECT_EQ(after.providerSnapshot, (Json{{"chain", 2}}));
    EXPECT_EQ(after.transcriptId, s.transcriptId);
}

TEST_F(ChatTurnsTest, SupersededTurnsRunNothingAndWriteNothing) {
    // Two quick sends: the second is refused while the first's host warms up.
    closeToolHost();
    // With the host closed, the next send has to build a new one, and that build parks in the
    // fixture's context factory until buildHold resolves. This keeps the first turn in its warm-up
    // for as long as the test needs.
    buildHold.emplace();
    auto first = chat->send("first");
    auto second = chat->send("second");
    // The second send must finish while the build is still parked. It is turned away at once, adds
    // no turn and does not queue behind the first.
    runUntilDone(std::move(second));
    EXPECT_EQ(chat->state().turns.size(), 1u);
    // No answer is queued for this round, so the test counts the request and says nothing about
    // how the first turn ends.
    buildHold->resolve();
    runUntilDone(std::move(first));
    EXPECT_EQ(rounds(), 1u);
    EXPECT_EQ(chat->state().turns.size(), 1u);

    // A switch during the warm-up: the turn runs nothing and writes nothing into the new
    // project's state.
    closeToolHost();
    // A fresh Deferred replaces the resolved one, which would let the new build straight through.
    buildHold.emplace();
    auto late = chat->send("late");
    // The load completes while "late" is still parked, so the store already belongs to "other"
    // when that turn wakes up.
    runUntilDone(chat->load("other"));
    buildHold->resolve();
    runUntilDone(std::move(late));
    // Still the one round from the first half: the late turn noticed the switch after its warm-up
    // and sent nothing. The checks below show that it left no turn, no streaming flag and no error
    // in the new state either.
    EXPECT_EQ(rounds(), 1u);
    EXPECT_EQ(chat->state().projectId, "other");
    EXPECT_TRUE(chat->state().turns.empty());
    EXPECT_FALSE(chat->state().streaming);
    EXPECT_FALSE(chat->state().error);
}

// The mode is left at its default here, so both calls wait for an answer. The turn stops running
// in Awaiting, which is what lets sendAndWait return with the calls still open.
TEST_F(ChatTurnsTest, AMessageWhileAwaitingApprovalCarriesTheUnansweredCalls) {
    server.enqueue("/inference/stream",
                   round(callsAnswer({toolCall("g1", "generate_image", {{"prompt", "a"}}),
                                      toolCall("g2", "generate_image", {{"prompt", "b"}})})));
    sendAndWait("make two images");
    ASSERT_EQ(chat->state().pending.size(), 2u);
    EXPECT_EQ(chat->state().turns[0].status, TurnStatus::Awaiting);
    EXPECT_FALSE(chat->state().streaming);

    // A plain message takes the place of approving or denying. It closes the waiting turn and
    // starts a second one, whose round must also settle the calls left open by the first.
    server.enqueue("/inference/stream", round(textAnswer("Fine.")));
    sendAndWait("never mind, no images");
    ASSERT_EQ(chat->state().turns.size(), 2u);
    EXPECT_EQ(chat->state().turns[0].status, TurnStatus::Done);
    EXPECT_EQ(chat->state().turns[1].status, TurnStatus::Done);
    ASSERT_EQ(rounds(), 2u);
    // Requests are counted from zero, so this is the second round. Each of the two calls gets a
    // result with the NOT_RUN_STOPPED error, in the order they were announced, and the new message
    // travels beside them in extra_texts.
    const Json input = body(1)["round_input"];
    ASSERT_EQ(input["tool_results"].size(), 2u);
    for (const Json& result : input["tool_results"])
        EXPECT_EQ(result["result"]["error"], std::string(NOT_RUN_STOPPED));
    EXPECT_EQ(input["tool_results"][0]["call_id"], "g1");
    EXPECT_EQ(input["extra_texts"], Json::array({"never mind, no images"}));
}

TEST_F(ChatTurnsTest, AnsweringOneOfTwoPendingCallsKeepsTheOtherWaiting) {
    server.enqueue("/inference/stream",
                   round(callsAnswer({toolCall("g1", "generate_image", {{"prompt", "a"}}),
                                      toolCall("g2", "generate_image", {{"prompt", "b"}})})));
    sendAndWait("make two images");
    // The call id limits the denial to g1. The turn stays Awaiting and the round count stays at 1,
    // because results go back only when no call of the round is left open.
    runUntilDone(chat->deny("not this one", std::string("g1")));
    ASSERT_EQ(chat->state().pending.size(), 1u);
    EXPECT_EQ(chat->state().pending[0]["call_id"], "g2");
    EXPECT_EQ(chat->state().turns[0].status, TurnStatus::Awaiting);
    EXPECT_EQ(rounds(), 1u);
}

TEST_F(ChatTurnsTest, StopMidStreamEndsTheTurnAtOnceAndDropsTheToken) {
    runUntilDone(chat->load(ID));
    // The hold stalls the stream after the first delta, which fixes the moment of the stop: some
    // text has been shown, and the result with its token has not been sent yet.
    server.enqueue(
        "/inference/stream",
        Answer::events({StreamStep::delta("text", "Half a sen"), StreamStep::hold(),
                        StreamStep::delta("text", "tence"),
                        StreamStep::result(withToken(textAnswer("never shown"), {{"chain", 9}}))}));
    auto sending = chat->send("talk");
    // Waits until the first delta has reached the chat's state. Stopping earlier would test a turn
    // that had streamed nothing.
    ASSERT_TRUE(spinUntil([&] { return !partials.empty(); }));
    chat->stop();
    // Nothing runs the event loop between stop() and these checks, so the whole change has to
    // happen inside the call: streaming off, turn Done, half sentence gone, token null.
    const ChatState& s = chat->state();
    EXPECT_FALSE(s.streaming);
    EXPECT_EQ(s.turns[0].status, TurnStatus::Done);
    EXPECT_TRUE(s.turns[0].parts.empty());
    EXPECT_TRUE(s.providerSnapshot.is_null());
    // Now the server sends the rest, including a complete result with a token. The stopped turn
    // must take none of it.
    server.release();
    runUntilDone(std::move(sending));
    // A few extra passes of the event loop give late events a chance to arrive, so the checks
    // below don't succeed merely by being early.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(chat->state().turns[0].parts.empty());
    EXPECT_EQ(chat->state().turns[0].status, TurnStatus::Done);
    EXPECT_TRUE(chat->state().providerSnapshot.is_null());
    EXPECT_FALSE(chat->state().error);
}

TEST_F(ChatTurnsTest, StopDuringAWriteToolLeavesTheWholeEditOrNothing) {
    setMode(ApprovalMode::Autopilot);
    const auto host = openToolHost(ID);
    runUntilDone(
        [](std::shared_ptr<ProjectToolHost> h) -> QCoro::Task<void> { co_await h->ready(); }(host));
    // The flag places the stop before or after the real tool's work, and addedTracks is the
    // outcome that has to follow: nothing at all, or the complete edit.
    const struct {
        const char* name;
        bool stopAfterCommit;
        std::size_t addedTracks;
    } cases[] = {
        {"Stop reaches the tool before its commit", false, 0},
        {"Stop lands once the commit is in", true, 1},
    };
    for (const auto& c : cases) {
        // Each case registers its own wrapper under the same name. It refers to the case by
        // reference, which holds because the array outlives the loop and the wrapper is called
        // within this iteration's sendAndWait.
        host->registry().registerTool(
            "add_track",
            [this, &c](Json args, ClientToolContextPtr ctx) -> QCoro::Task<ToolResult> {
                // The tool still runs after this early stop, so it is the commit itself that has
                // to be refused for the timeline to stay as it was.
                if (!c.stopAfterCommit) chat->stop();
                auto adding = addTrackTool(std::move(args), std::move(ctx));
                ToolResult result = co_await std::move(adding);
                if (c.stopAfterCommit) chat->stop();
                co_return result;
            });
        const TimelinePtr before = liveTimeline();
        // There may be no timeline session before the first edit, which counts as having nothing
        // to undo.
        const bool hadUndo = document->timeline() && document->timeline()->canUndo();
        // Earlier cases have already added to the count, so the check below is made against this
        // starting value.
        const std::size_t roundsBefore = rounds();
        server.enqueue("/inference/stream",
                       round(callsAnswer({toolCall("w1", "add_track", {{"kind", "audio"}})})));
        sendAndWait("add an audio track");
        EXPECT_EQ(trackCount(liveTimeline()), trackCount(before) + c.addedTracks) << c.name;
        EXPECT_EQ(chat->state().turns.back().status, TurnStatus::Done) << c.name;
        // The stopped turn sends no round after the tool.
        EXPECT_EQ(rounds(), roundsBefore + 1) << c.name;
        if (c.addedTracks == 0) {
            EXPECT_EQ(liveTimeline()->toJson(), before->toJson()) << c.name;
            EXPECT_EQ(document->timeline() && document->timeline()->canUndo(), hadUndo) << c.name;
        } else {
            // One undo entry takes the whole edit back.
            const auto undone = document->timeline()->undo();
            EXPECT_TRUE(undone.ok) << c.name;
            EXPECT_EQ(trackCount(liveTimeline()), trackCount(before)) << c.name;
        }
    }
}

TEST_F(ChatTurnsTest, FailedRoundsShowTheirSentence) {
    // Reports go to a local receiver, so the test can count the ones each failure sends.
    test::ErrorReceiver receiver;
    ErrorReportingOptions options;
    options.address = receiver.address();
    options.developmentBuild = false;
    ASSERT_TRUE(initErrorReporting(options));
    // The state's error is set in all three cases. Only the credit limit also leaves an error part
    // in the turn, and only the 500 is reported.
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string message;
        bool errorPart;
        std::size_t reports;
    };
    const Case cases[] = {
        {"credit limit",
         [this] {
             server.failNext("/inference/stream",
                             test::Fault::status(402, R"({"detail":{"used":5,"limit":5}})",
                                                 "application/json"));
         },
         CREDIT_LIMIT_MESSAGE, true, 0},
        {"server down", [] { setApiBase(test::unreachableBase()); }, NETWORK_FAILURE_MESSAGE, false,
         0},
        {"500", [this] { server.failNext("/inference/stream", test::Fault::status(500, "boom")); },
         GENERIC_FAILURE_MESSAGE, false, 1},
    };
    for (const Case& c : cases) {
        runUntilDone(chat->load(ID));
        receiver.clear();
        c.fault();
        sendAndWait("go");
        setApiBase(server.base());
        const ChatState& s = chat->state();
        ASSERT_EQ(s.turns.size(), 1u) << c.name;
        EXPECT_EQ(s.error, c.message) << c.name;
        EXPECT_EQ(s.turns[0].status, TurnStatus::Error) << c.name;
        const bool hasErrorPart =
            !s.turns[0].parts.empty() && s.turns[0].parts.back()["kind"] == "error";
        EXPECT_EQ(hasErrorPart, c.errorPart) << c.name;
        if (c.errorPart) {
            EXPECT_EQ(s.turns[0].parts.back()["error"], c.message) << c.name;
        }
        // Reports leave in the background. Waiting for the queue to empty makes the count final,
        // both where one is expected and where none is.
        spinUntil([&] { return pendingReports() == 0; });
        EXPECT_EQ(receiver.postCount(), c.reports) << c.name;
        runUntilDone(chat->load(ID));
        // The next case loads the project again and expects exactly one turn, so the file saved by
        // this one has to go.
        runUntilDone(memory->remove(sessionFilePath(DIR)));
    }
    // Ends reporting before the receiver goes out of scope, so that later tests don't post to an
    // address nobody listens on.
    shutdownErrorReporting();
}

TEST_F(ChatTurnsTest, ATurnCutShortOnDiskIsOwedAtTheNextMessage) {
    // What a process killed during a tool leaves: the turn, its checkpoint and the call
    // announced without its result.
    Turn cut;
    cut.id = "t1";
    cut.userText = "add a track";
    // The status says Done although the call never finished. What shows the debt is the parts
    // list, where k1 has a tool_call and no tool_result.
    cut.status = TurnStatus::Done;
    cut.checkpoint = liveTimeline();
    cut.parts = {{{"kind", "tool_call"}, {"call_id", "k1"}, {"name", "add_track"}}};
    ClientSession session;
    // Built with the same functions that turn chat turns into file text, so the load below reads
    // an ordinary session file.
    session.requests = buildRequests({cut});
    session.transcriptId = "transcript-1";
    memory->addFile(sessionFilePath(DIR), sessionFileText(session));

    runUntilDone(chat->load(ID));
    ASSERT_EQ(chat->state().turns.size(), 1u);
    EXPECT_EQ(chat->state().transcriptId, "transcript-1");
    // Loading adds nothing to the turn. The missing result is supplied only when the next message
    // goes out, as the request body below shows.
    EXPECT_EQ(chat->state().turns[0].parts.size(), 1u);
    ASSERT_TRUE(chat->state().turns[0].checkpoint);
    EXPECT_EQ(chat->state().turns[0].checkpoint->toJson(), liveTimeline()->toJson());

    server.enqueue("/inference/stream", round(textAnswer("ok")));
    sendAndWait("go on");
    const Json input = body(0)["round_input"];
    // The first round after the reload answers k1 with an error before the model sees the new
    // text. The call is not run again.
    ASSERT_EQ(input["tool_results"].size(), 1u);
    EXPECT_EQ(input["tool_results"][0]["call_id"], "k1");
    EXPECT_EQ(input["tool_results"][0]["result"]["error"],
              "not run — the app closed before this tool call finished");
    EXPECT_EQ(input["extra_texts"], Json::array({"go on"}));
}

TEST_F(ChatTurnsTest, ExecutionIdentityAndReopenDefaults) {
    chat->setControls({.model = "gpt-5.4", .effort = "low", .mode = ApprovalMode::Autopilot});
    server.enqueue("/inference/stream", round(textAnswer("one")));
    sendAndWait("one");
    // Copies the identity of the first turn's execution before the second send replaces the token.
    // The two origins differ in nothing but that token.
    const MutationOrigin first{*chat->state().transcriptId, 0, *chat->state().execToken};
    server.enqueue("/inference/stream", round(textAnswer("two")));
    sendAndWait("two");
    const MutationOrigin current{*chat->state().transcriptId, 0, *chat->state().execToken};
    EXPECT_EQ(body(0)["model"], "gpt-5.4");
    EXPECT_EQ(body(0)["effort"], "low");

    // Each refused case changes one thing from the accepted one: the execution, the transcript or
    // the project. All of them must match for an edit to count as the chat's own.
    const struct {
        const char* name;
        std::string project;
        MutationOrigin origin;
        bool current;
    } cases[] = {
        {"the current execution", ID, current, true},
        {"an earlier execution", ID, first, false},
        {"another transcript", ID, {"another", 0, current.executionId}, false},
        {"a project without an instance", "elsewhere", current, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isChatExecutionCurrent(c.project, c.origin), c.current) << c.name;

    // Reopening gives the default controls again, and the saved conversation.
    deactivateChatProject(std::string(ID));
    settleSession();
    // Activation makes a new instance, so the store has to be fetched again; the old pointer would
    // still show the old controls. The two turns come back from the session file that was just
    // flushed.
    runUntilDone(activateChatProject(ID));
    chat = getChatStore(ID);
    EXPECT_EQ(chat->state().model, DEFAULT_CHAT_MODEL);
    EXPECT_EQ(chat->state().effort, DEFAULT_CHAT_EFFORT);
    EXPECT_EQ(chat->state().mode, ApprovalMode::Default);
    EXPECT_EQ(chat->state().turns.size(), 2u);
    // The same origin that was current above no longer is, so an edit left over from the closed
    // instance can't pass as one of the new instance's.
    EXPECT_FALSE(isChatExecutionCurrent(ID, current));
}

TEST_F(ChatTurnsTest, AnUnreadableSessionFileIsNeverOverwritten) {
    memory->addFile(sessionFilePath(DIR), R"({"requests":[]})");
    // The file exists with valid content but reads fail, which is not the same as a missing file.
    // Treating it as an empty chat would let the next save wipe out a conversation that is still
    // there.
    faulty->makeUnreadable(sessionFilePath(DIR));
    runUntilDone(chat->load(ID));
    EXPECT_EQ(chat->state().error, GENERIC_FAILURE_MESSAGE);
    // The send is turned away before it makes a turn or a request. The last check reads the text
    // through the in-memory file system, below the injected fault, to show that the bytes are the
    // same.
    sendAndWait("hello");
    EXPECT_TRUE(chat->state().turns.empty());
    EXPECT_EQ(rounds(), 0u);
    EXPECT_EQ(memory->fileText(sessionFilePath(DIR)), R"({"requests":[]})");
}

}  // namespace
}  // namespace reelmint
