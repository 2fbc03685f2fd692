// Whole turns: rounds streamed from the stand-in backend, tool calls run through a registry of
// doubles under real tool names.
#include "agent/turn_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/inference.h"
#include "contract/tool_classes.h"
#include "lib/abort.h"
#include "lib/async.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"
#include "timeline/model/op_error.h"
#include "tools/tool_registry.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::StreamStep;

// Builds one entry of a round's pending calls. Leaving out args gives an empty object rather than
// null, because the runner answers arguments that are not an object with an error instead of
// running the tool.
Json call(const std::string& id, const std::string& name, Json args = Json::object()) {
    return {{"call_id", id}, {"name", name}, {"arguments", std::move(args)}};
}

Json callsRound(Json calls) {
    return {{"kind", "tool_calls"}, {"pending_calls", std::move(calls)}};
}

Json textRound(const std::string& text) {
    return {{"kind", "text"}, {"final_text", text}};
}

// Wraps a round as a stream of one text delta followed by the result. The fixture's infer callback
// discards deltas, so only the result can influence what the tests see.
Answer streamed(const Json& round) {
    return Answer::events({StreamStep::delta("text", "…"), StreamStep::result(round)});
}

// Reads of the doubles overlap only one another; a write never overlaps anything.
struct Activity {
    // Doubles running right now. Each raises its count before its first suspension and lowers it
    // after, so a double that starts in between sees the other.
    int reads = 0;
    int writes = 0;
    // High-water mark of reads, never lowered while a case runs.
    int mostReads = 0;
    // Sticky: once set it stays set until the whole struct is replaced, so one check after the
    // turn covers every moment of it.
    bool overlapped = false;
};

// Drives a real ClientTurnRunner through callbacks that end in this fixture. A test queues the
// backend's rounds, runs the turn through runner(), then reads the recorded events, the request
// bodies the server received and the counters the doubles kept. One AbortController feeds the
// stream, the stopped callback and the held tool, so a single abort reaches all three. Cases that
// share a test clear the events and reset the runner between turns, while the server's request log
// keeps growing.
class TurnRunnerTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture and read its members when called, so a test can change
    // mode after deps is filled and the runner still sees the new value.
    TurnRunnerTest() {
        registerDoubles();
        deps.infer = [this](RoundInput input, std::vector<InferenceAttachment> attachments) {
            InferBody body;
            body.roundInput = std::move(input);
            // An empty list leaves the body's attachments as they were constructed instead of
            // assigning an empty list.
            if (!attachments.empty()) body.attachments = std::move(attachments);
            return inferRoundStreaming(
                std::move(body), [](RoundDelta) {}, stop.signal());
        };
        // There is no co_await or co_return here, so this is a plain function: its throws leave
        // the call itself before any task exists. The two names that throw are tested first
        // because neither is registered, and otherwise both would end in the "no client tool
        // registered" error.
        deps.runTool = [this](std::string name, Json args) -> QCoro::Task<Json> {
            if (name == "split_clips") throw OpError("the blade slipped");
            if (name == "add_track") throw std::runtime_error("plain failure");
            if (!registry.has(name)) throw std::runtime_error("no client tool registered: " + name);
            return registry.run(std::move(name), std::move(args));
        };
        // Keeps the raw value it is handed and answers with one fixed image, so a test can check
        // separately what was passed in and what was sent on.
        deps.collectAttachments =
            [this](Json raw) -> QCoro::Task<std::vector<InferenceAttachment>> {
            collected.push_back(raw);
            co_return std::vector<InferenceAttachment>{{"image", "QUJD", "frame", {}, ".png"}};
        };
        deps.emit = [this](std::string_view event, Json data) {
            events.emplace_back(std::string(event), std::move(data));
        };
        deps.mode = [this] { return mode; };
        deps.stopped = [this] { return stop.signal()->aborted(); };
        deps.onUsage = [this](const Usage&) { ++usages; };
        deps.session = [] { return Json{{"session", "s1"}}; };
        deps.onToolError = [this](const std::string& name, const Json&, const std::string& error) {
            toolErrors.push_back(name + " -> " + error);
        };
    }

    void registerDoubles() {
        // The sleep matters: it suspends the read while its count is raised, which gives the other
        // reads of its group time to start. Without it mostReads could not rise above one.
        auto read = [this](Json, ClientToolContextPtr) -> QCoro::Task<ToolResult> {
            if (activity.writes > 0) activity.overlapped = true;
            activity.mostReads = std::max(activity.mostReads, ++activity.reads);
            co_await sleepFor(5ms);
            --activity.reads;
            co_return Json{{"ok", true}};
        };
        // Looks for other activity before raising its own count, since afterwards it would find
        // itself. The result says "move_clips" whichever tool name the double is registered under.
        auto write = [this](Json, ClientToolContextPtr) -> QCoro::Task<ToolResult> {
            if (activity.reads > 0 || activity.writes > 0) activity.overlapped = true;
            ++activity.writes;
            co_await sleepFor(2ms);
            --activity.writes;
            co_return Json{{"ok", true}, {"op", "move_clips"}};
        };
        // Runs until the turn is stopped.
        auto held = [this](Json, ClientToolContextPtr) -> QCoro::Task<ToolResult> {
            // Tells the test that the write is under way, so that the abort lands in the middle of
            // it and not before.
            writeStarted = true;
            while (!stop.signal()->aborted()) co_await sleepFor(2ms);
            // An ordinary success even though the turn was stopped, which lets a test tell a write
            // that finished from calls that never ran.
            co_return Json{{"ok", true}, {"op", "remove_clips"}};
        };
        // Makes a tool that ignores its arguments and returns a copy of the same value on every
        // call.
        auto fixed = [](Json value) {
            return
                [value](Json, ClientToolContextPtr) -> QCoro::Task<ToolResult> { co_return value; };
        };
        // The names matter as much as the doubles: the tests expect grouping and approval to
        // follow from them. In default mode generate_image is held for approval while move_clips
        // is not, though both run the same double.
        registry.registerTool("get_timeline", read)
            .registerTool("probe_media", read)
            .registerTool("move_clips", write)
            .registerTool("generate_image", write)
            .registerTool("download_video", write)
            .registerTool("library_op", write)
            .registerTool("remove_clips", held)
            .registerTool("get_project_state", fixed(3))
            .registerTool("read_file", fixed({{"ok", true},
                                              {"path", "/home/ana/notes/brief.txt"},
                                              {"text", std::string(300000, 'w')}}))
            .registerTool("web_search",
                          [](Json, ClientToolContextPtr) -> QCoro::Task<ToolResult> {
                              // A result too large to send whole: 50,000 small objects, which the
                              // cleaning test expects to see replaced by a preview.
                              Json rows = Json::array();
                              for (int i = 0; i < 50000; ++i)
                                  rows.push_back({{"n", i}, {"title", "row"}});
                              co_return Json{{"ok", true}, {"rows", std::move(rows)}};
                          })
            .registerTool("inspect_timeline",
                          fixed({{"ok", true}, {"_attachments", {{{"path", "library/f.png"}}}}}));
    }

    // Creates the runner on first use and then returns the same one, so approve, deny, continueRun
    // and takeUnsentResults act on the turn that start began. After turn.reset() the next call
    // builds a new runner that holds nothing from the last turn.
    std::shared_ptr<ClientTurnRunner> runner() {
        if (!turn) turn = ClientTurnRunner::create(deps);
        return turn;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, data] : events) out.push_back(name);
        return out;
    }
    std::vector<Json> eventsNamed(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& [event, data] : events)
            if (event == name) out.push_back(data);
        return out;
    }
    // The sizes of the runs of consecutive "tool_call" events: the groups as they started.
    std::vector<int> groups() const {
        std::vector<int> out;
        bool inRun = false;
        // Any other event closes a run, so this relies on a group announcing all its calls before
        // its first result. Four calls, their results, one call, its result and one more call give
        // {4, 1, 1}.
        for (const auto& [name, data] : events) {
            if (name == "tool_call") {
                if (!inRun) out.push_back(0);
                ++out.back();
                inRun = true;
            } else {
                inRun = false;
            }
        }
        return out;
    }
    // Throws when fewer requests have arrived, which is why the tests assert the count before they
    // read a body.
    Json request(std::size_t index) const {
        return server.requestsTo("/inference/stream").at(index).json();
    }
    std::size_t requests() const { return server.count("/inference/stream"); }

    // Declared before env, which needs the server's base address when it is constructed.
    test::BackendServer server;
    test::BackendClientEnv env{server.base()};
    test::ScopedAuthHeaders auth{{{"Authorization", "Bearer token-1"}}};
    // The factory hands out a null context, which works because no double touches its context
    // parameter.
    ClientToolRegistry registry{[] { return ClientToolContextPtr(); }};
    // An abort cannot be taken back. Each test gets its own fixture and therefore starts with a
    // signal that has not fired.
    AbortController stop;
    ApprovalMode mode = ApprovalMode::Default;
    LoopDeps deps;
    std::shared_ptr<ClientTurnRunner> turn;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> toolErrors;
    std::vector<Json> collected;
    Activity activity;
    bool writeStarted = false;
    int usages = 0;
};

// Five reads and a write must start as {4, 1, 1}: four reads fill the first group, the fifth runs
// alone because the write may not join it, and the write follows. In the second case a write
// between two reads keeps them apart.
TEST_F(TurnRunnerTest, ReadsRunFourAtATimeAndWritesAlone) {
    const struct {
        const char* name;
        std::vector<std::string> tools;
        std::vector<int> groups;
    } cases[] = {
        {"five reads then a write",
         {"get_timeline", "probe_media", "get_timeline", "probe_media", "get_timeline",
          "move_clips"},
         {4, 1, 1}},
        {"read, write, read", {"get_timeline", "move_clips", "probe_media"}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        turn.reset();
        activity = {};
        Json calls = Json::array();
        for (std::size_t i = 0; i < c.tools.size(); ++i)
            calls.push_back(call("c" + std::to_string(i), c.tools[i]));
        // The server's log spans all the cases, so request indexes are taken relative to this
        // count.
        const std::size_t before = requests();
        server.enqueue("/inference/stream", streamed(callsRound(calls)));
        server.enqueue("/inference/stream", streamed(textRound("done")));
        test::runUntilDone(runner()->start("tidy up"));

        EXPECT_EQ(groups(), c.groups);
        EXPECT_FALSE(activity.overlapped);
        // Only an upper bound, as the real overlap depends on timing; the exact grouping is
        // checked through the events.
        EXPECT_LE(activity.mostReads, MAX_CONCURRENT_READS);
        EXPECT_EQ(names().back(), "turn_done");
        // The first text event holds the round's final text, not the streamed delta.
        EXPECT_EQ(eventsNamed("text").at(0)["text"], "done");
        ASSERT_EQ(requests(), before + 2);
        EXPECT_EQ(request(before)["round_input"]["user_text"], "tidy up");
        // The next round carries every call's result.
        EXPECT_EQ(request(before + 1)["round_input"]["tool_results"].size(), c.tools.size());
        EXPECT_EQ(runner()->pending(), nullptr);
    }
}

TEST_F(TurnRunnerTest, GatedCallsWaitForEveryAnswerOfTheRound) {
    // Three of the four calls need an answer: p1 and p2 because of their tool, and d1 because of
    // its action, which must be recognised despite the leading space. e1 needs none but still
    // waits with its round.
    server.enqueue("/inference/stream",
                   streamed(callsRound({call("p1", "generate_image"), call("p2", "generate_image"),
                                        call("e1", "move_clips"),
                                        call("d1", "library_op", {{"action", " delete"}})})));
    server.enqueue("/inference/stream", streamed(textRound("done")));
    test::runUntilDone(runner()->start("make art"));

    // One interruption listing every gated call, the padded delete among them.
    ASSERT_EQ(eventsNamed("awaiting_approval").size(), 1u);
    const Json asked = eventsNamed("awaiting_approval")[0]["calls"];
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0]["call_id"], "p1");
    // The call carried neither a rationale nor a reasoning summary, so the event fills in an empty
    // string and an empty array.
    EXPECT_EQ(asked[0]["rationale"], "");
    EXPECT_EQ(asked[0]["reasoning_summary"], Json::array());
    // The padding is ignored for the decision only; the user is shown the arguments exactly as
    // they came.
    EXPECT_EQ(asked[2]["arguments"], (Json{{"action", " delete"}}));
    EXPECT_EQ(names().back(), "turn_paused");
    EXPECT_EQ(runner()->pending()->callId, "p1");

    test::runUntilDone(runner()->approve());  // p1
    // Answers may come out of order when an id is given; without one, as just above, the first
    // pending call is answered.
    test::runUntilDone(runner()->approve("d1"));
    EXPECT_TRUE(eventsNamed("tool_call").empty());  // p2 is still open
    EXPECT_EQ(requests(), 1u);

    // The last open answer releases the whole round: p1, e1 and d1 run, and the next request goes
    // out.
    test::runUntilDone(runner()->deny("", "p2"));
    ASSERT_EQ(requests(), 2u);
    const Json results = request(1)["round_input"]["tool_results"];
    ASSERT_EQ(results.size(), 4u);
    // Results keep the order of the calls, p1, p2, e1, d1, so the denied call is at index 1
    // although it was answered last. A denial goes back as a failed result and does not end the
    // turn.
    EXPECT_EQ(results[1]["call_id"], "p2");
    EXPECT_EQ(results[1]["result"], (Json{{"ok", false}, {"error", "user denied this tool call"}}));
    EXPECT_EQ(results[2]["result"]["op"], "move_clips");
    EXPECT_EQ(names().back(), "turn_done");

    // In autopilot nothing is asked.
    events.clear();
    turn.reset();
    mode = ApprovalMode::Autopilot;
    server.enqueue("/inference/stream", streamed(callsRound({call("p3", "download_video")})));
    server.enqueue("/inference/stream", streamed(textRound("fetched")));
    test::runUntilDone(runner()->start("fetch"));
    EXPECT_TRUE(eventsNamed("awaiting_approval").empty());
    EXPECT_EQ(names().back(), "turn_done");
}

// The limit is checked against a whole group before it starts. After 19 writes a group of four
// reads would make 23 steps, so none of them runs and 19 results stand. In autopilot each write is
// its own group, so 40 run and the 41st pauses the turn.
TEST_F(TurnRunnerTest, TheStepLimitPausesBeforeTheGroupThatPassesIt) {
    const struct {
        const char* name;
        ApprovalMode mode;
        int writes;
        int reads;
        std::size_t beforePause;
    } cases[] = {
        {"default: 19 writes, then 4 reads", ApprovalMode::Default, 19, 4, 19},
        {"autopilot: 45 writes", ApprovalMode::Autopilot, 45, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        turn.reset();
        mode = c.mode;
        Json calls = Json::array();
        for (int i = 0; i < c.writes; ++i)
            calls.push_back(call("w" + std::to_string(i), "move_clips"));
        for (int i = 0; i < c.reads; ++i)
            calls.push_back(call("r" + std::to_string(i), "get_timeline"));
        const std::size_t before = requests();
        server.enqueue("/inference/stream", streamed(callsRound(calls)));
        server.enqueue("/inference/stream", streamed(textRound("done")));
        test::runUntilDone(runner()->start("go"));

        const std::vector<Json> paused = eventsNamed("turn_paused");
        ASSERT_EQ(paused.size(), 1u);
        EXPECT_EQ(paused[0], (Json{{"session", "s1"}, {"can_continue", true}}));
        EXPECT_EQ(eventsNamed("tool_result").size(), c.beforePause);
        // Results of a paused round are held back, so the second queued answer is still unused
        // here.
        EXPECT_EQ(requests(), before + 1);

        // Picks up at the call where the turn paused: the four reads in the first case, the last
        // five writes in the second.
        test::runUntilDone(runner()->continueRun());
        ASSERT_EQ(requests(), before + 2);
        // The paused round's earlier results ride along with the rest.
        EXPECT_EQ(request(before + 1)["round_input"]["tool_results"].size(),
                  static_cast<std::size_t>(c.writes + c.reads));
        EXPECT_EQ(names().back(), "turn_done");
    }
}

TEST_F(TurnRunnerTest, EndlessEmptyRoundsPauseAtTheStepLimit) {
    // A responder answers every request alike, so the number of rounds is decided by the runner
    // and not by the length of a queue.
    server.setResponder("/inference/stream", [](const test::RecordedRequest&) {
        return streamed(callsRound(Json::array()));
    });
    test::runUntilDone(runner()->start("hm"));
    // An empty round has to count as a step, or this turn would never end. The round that passes
    // the limit has already been received when the pause comes, hence one request more than the
    // cap.
    EXPECT_EQ(requests(), static_cast<std::size_t>(CONTINUE_CAP_DEFAULT + 1));
    EXPECT_EQ(names().back(), "turn_paused");
    EXPECT_EQ(eventsNamed("turn_paused")[0]["can_continue"], true);
}

TEST_F(TurnRunnerTest, StopDuringAWriteLetsItFinishAndSendsNothingMore) {
    server.enqueue("/inference/stream",
                   streamed(callsRound({call("w1", "remove_clips"), call("w2", "move_clips"),
                                        call("r1", "get_timeline")})));
    // The test has to act in the middle of the turn, so the coroutine reports into this object
    // while the test spins, instead of being run to its end in one call.
    auto pending = std::make_shared<test::Pending<bool>>();
    // The runner is passed by value so that the coroutine's own frame keeps it alive across
    // suspensions.
    auto done = [](std::shared_ptr<ClientTurnRunner> r) -> QCoro::Task<bool> {
        co_await r->start("clean up");
        co_return true;
    };
    auto running = test::collect(done(runner()), pending);
    ASSERT_TRUE(test::spinUntil([&] { return writeStarted; }));
    stop.abort("stop");
    ASSERT_TRUE(test::spinUntil([&] { return pending->result.has_value(); }));

    // A stop between tool calls ends the turn normally, unlike a stop inside a stream, where start
    // throws AbortError.
    EXPECT_EQ(names().back(), "turn_done");
    // Only w1 ran, so only w1 is announced; w2 and r1 appear solely among the unsent results.
    EXPECT_EQ(eventsNamed("tool_result").size(), 1u);
    EXPECT_EQ(requests(), 1u);
    // The backend asked for three calls and got no reply, so a result for each is still owed to
    // it: the real one for w1 and a "not run" error for the other two. Taking them empties the
    // store, as the last check shows.
    const std::vector<ToolResultItem> owed = runner()->takeUnsentResults();
    ASSERT_EQ(owed.size(), 3u);
    EXPECT_EQ(owed[0].callId, "w1");
    EXPECT_EQ(owed[0].result["op"], "remove_clips");
    for (std::size_t i : {1u, 2u})
        EXPECT_EQ(owed[i].result,
                  (Json{{"ok", false},
                        {"error", "not run — the turn was stopped before this tool call"}}));
    EXPECT_TRUE(runner()->takeUnsentResults().empty());
}

// Nothing but the abort can end this stream: the server sends one delta and then holds the
// connection open.
TEST_F(TurnRunnerTest, StopInAStalledStreamEndsTheTurnAtOnce) {
    server.enqueue("/inference/stream",
                   Answer::events({StreamStep::delta("text", "thinking"), StreamStep::hold()}));
    auto failure = std::make_shared<test::Pending<bool>>();
    // True only when start throws AbortError; a turn that ended normally would give false.
    auto watch = [](std::shared_ptr<ClientTurnRunner> r) -> QCoro::Task<bool> {
        try {
            co_await r->start("long one");
        } catch (const AbortError&) {
            co_return true;
        }
        co_return false;
    };
    auto running = test::collect(watch(runner()), failure);
    // Waits until the server is really holding the stream, so the abort cannot arrive before the
    // request does.
    ASSERT_TRUE(test::spinUntil([&] { return server.heldCount() == 1; }));
    stop.abort("stop");
    // The short limit is part of the test: the abort has to break the wait for the stream.
    ASSERT_TRUE(test::spinUntil([&] { return failure->result.has_value(); }, 1000ms));
    EXPECT_TRUE(*failure->result);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(names(), std::vector<std::string>{"turn_start"});
}

TEST_F(TurnRunnerTest, MalformedRoundsAndFailingToolsNeverEndTheTurn) {
    // The unparsable delta must be skipped without losing the result behind it. Calls a1 to a3
    // carry a string, a null and an array as arguments, a4 has no name, a5 names an unknown tool,
    // a6 and a7 throw, and a8 returns a bare number.
    server.enqueue(
        "/inference/stream",
        Answer::events({StreamStep::raw("event: delta\ndata: {not json\n\n"),
                        StreamStep::result(callsRound(
                            {{{"call_id", "a1"}, {"name", "get_timeline"}, {"arguments", "{}"}},
                             {{"call_id", "a2"}, {"name", "get_timeline"}, {"arguments", nullptr}},
                             {{"call_id", "a3"}, {"name", "get_timeline"}, {"arguments", {1, 2}}},
                             {{"call_id", "a4"}, {"arguments", Json::object()}},
                             call("a5", "zap"),
                             call("a6", "split_clips"),
                             call("a7", "add_track"),
                             call("a8", "get_project_state")}))}));
    server.enqueue("/inference/stream",
                   streamed({{"kind", "error"}, {"error", "model overloaded"}}));
    test::runUntilDone(runner()->start("try"));

    ASSERT_EQ(requests(), 2u);
    const Json results = request(1)["round_input"]["tool_results"];
    ASSERT_EQ(results.size(), 8u);
    // In call order. The prefix tells an OpError from any other exception, the missing name of a4
    // leaves the end of its message blank, and the bare 3 is wrapped in an object under "result".
    const std::vector<Json> expected = {
        {{"ok", false}, {"error", "get_timeline: arguments must be an object."}},
        {{"ok", false}, {"error", "get_timeline: arguments must be an object."}},
        {{"ok", false}, {"error", "get_timeline: arguments must be an object."}},
        {{"ok", false}, {"error", "Error: no client tool registered: "}},
        {{"ok", false}, {"error", "Error: no client tool registered: zap"}},
        {{"ok", false}, {"error", "OpError: the blade slipped"}},
        {{"ok", false}, {"error", "Error: plain failure"}},
        {{"result", 3}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(results[i]["result"], expected[i]) << i;
    // Calls a4 to a7. The three with bad arguments get their error without a report to
    // onToolError, which puts split_clips at index 2.
    EXPECT_EQ(toolErrors.size(), 4u);
    EXPECT_EQ(toolErrors[2], "split_clips -> OpError: the blade slipped");
    // A failed round ends the turn with the error alone.
    EXPECT_EQ(names().back(), "error");
    EXPECT_EQ(eventsNamed("error")[0], (Json{{"error", "model overloaded"}}));
    EXPECT_TRUE(eventsNamed("turn_done").empty());
    // Usage is reported for both rounds, including the one that came back as an error.
    EXPECT_EQ(usages, 2);

    // A stream that ends without a result propagates.
    turn.reset();
    server.enqueue("/inference/stream", Answer::events({StreamStep::delta("text", "hm")}));
    std::string error;
    try {
        test::runUntilDone(runner()->start("again"));
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "the inference stream ended without a result");
}

// When the request itself fails, start throws and the caller has to deal with it: no error or
// turn_done event follows turn_start. An error round is different, as it arrives as a result and
// ends the turn with an event.
TEST_F(TurnRunnerTest, FailedRequestsPropagateWithoutAnEnd) {
    const struct { int status; } cases[] = {{402}, {500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        events.clear();
        turn.reset();
        server.failNext("/inference/stream",
                        test::Fault::status(c.status, "{\"error\":\"no\"}", "application/json"));
        EXPECT_ANY_THROW(test::runUntilDone(runner()->start("x")));
        EXPECT_EQ(names(), std::vector<std::string>{"turn_start"});
    }
    // A 429 is waited out and the round goes through.
    events.clear();
    turn.reset();
    server.failNext("/inference/stream", test::Fault::rateLimited("1"));
    server.enqueue("/inference/stream", streamed(textRound("ok")));
    test::runUntilDone(runner()->start("x"));
    EXPECT_EQ(names().back(), "turn_done");
    // The wait was recorded once, so the retry happened below the runner, which saw a single
    // successful round.
    EXPECT_EQ(env.waits().size(), 1u);
}

// Follows three results that cannot be sent as they are: a long text with a full local path, a
// huge list, and one that refers to a media file.
TEST_F(TurnRunnerTest, ResultsAreCleanedAndMediaRidesTheNextRound) {
    server.enqueue("/inference/stream",
                   streamed(callsRound({call("f1", "read_file", {{"path_or_key", "brief"}}),
                                        call("s1", "web_search", {{"query", "cats"}}),
                                        call("i1", "inspect_timeline")})));
    server.enqueue("/inference/stream", streamed(textRound("seen")));
    // Five megabytes of rows cleaned and sent under the sanitizers: a generous wait.
    test::runUntilDone(runner()->start("look"), 60s);

    ASSERT_EQ(requests(), 2u);
    const Json sent = request(1);
    // Reads finish in any order: results by call id.
    std::map<std::string, Json> results;
    for (const Json& item : sent["round_input"]["tool_results"])
        results[item["call_id"].get<std::string>()] = item["result"];
    const Json file = results["f1"];
    // The directories are cut off, so the local path with the user's folder does not leave the
    // machine.
    EXPECT_EQ(file["path"], "brief.txt");
    // The 300,000 characters are cut to fewer than 200,000, and the flag tells the model that text
    // is missing.
    EXPECT_EQ(file["_truncated"], true);
    EXPECT_LT(file["text"].get<std::string>().size(), 200000u);
    const Json rows = results["s1"];
    EXPECT_TRUE(rows.contains("_preview"));
    EXPECT_FALSE(rows.contains("rows"));
    // The _attachments key is taken out of the result and its value handed to collectAttachments,
    // once, since no other result has one. The image that callback returns then travels beside
    // round_input in the same request.
    EXPECT_EQ(results["i1"], (Json{{"ok", true}}));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0], (Json{{{"path", "library/f.png"}}}));
    ASSERT_EQ(sent["attachments"].size(), 1u);
    EXPECT_EQ(sent["attachments"][0]["b64"], "QUJD");
    // The events carry the cleaned result after the call's id and name.
    for (const Json& shown : eventsNamed("tool_result")) {
        // Holds only while objects keep insertion order: sorted by key, "_truncated" would come
        // before "call_id".
        EXPECT_EQ(shown.begin().key(), "call_id");
        if (shown["call_id"] == "f1") {
            EXPECT_EQ(shown["path"], "brief.txt");
        }
    }
}

}  // namespace
}  // namespace reelmint
