/*
 * Checks how turns become stored requests and come back, and what a round or a resumed session
 * derives from them. buildRequests writes turns out and mapRequests reads them in; the round-trip
 * tests also pass through sessionFileText, parseJson and sessionFromJson, so they cover the file's
 * text as well as the objects. The other tests call unansweredCalls, transcriptForRound, undoFlags
 * and localSession directly on turns built in place. Most tests loop over a table of cases, with
 * SCOPED_TRACE naming the case that failed.
 */
#include "project/transcript_shaping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeline/model/timeline_file.h"

namespace reelmint::test {
namespace {

// Dereferences the result of parseJson without looking at it, so pass only well-formed JSON
// literals.
Json parsed(const char* text) {
    return *parseJson(text);
}

// Turns built here all share the id "t", so tests that use several of them tell them apart by
// position.
Turn turnWithParts(std::vector<Json> parts, bool undone = false) {
    Turn turn;
    turn.id = "t";
    turn.parts = std::move(parts);
    turn.undone = undone;
    return turn;
}

// Uses at, so a request without a response key fails the test instead of comparing as null.
Json responseOf(const TranscriptRequestPtr& request) {
    return request->fields().at("response");
}

// A part with partial set to true is left out of the response. A part with partial set to false
// stays but loses the key. When no part is left, the response is still written, as an empty list.
TEST(BuildRequests, DropsPartialPartsOnly) {
    struct Case {
        const char* name;
        const char* parts;
        const char* response;
    };
    const Case cases[] = {
        {"partial text before a call", R"([{"kind":"text","text":"Lo","partial":true},
             {"kind":"tool_call","call_id":"A","name":"trim","args":{}}])",
         R"([{"kind":"tool_call","call_id":"A","name":"trim","args":{}}])"},
        {"settled parts lose a false flag", R"([{"kind":"text","text":"ok","partial":false}])",
         R"([{"kind":"text","text":"ok"}])"},
        {"only partial", R"([{"kind":"reasoning","text":"h","partial":true}])", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json> parts;
        // The range-for keeps the temporary array from parsed alive until the loop ends, and each
        // part is copied out of it.
        for (const Json& part : parsed(c.parts)) parts.push_back(part);
        const auto requests = buildRequests({turnWithParts(parts)});
        EXPECT_EQ(responseOf(requests.at(0)), parsed(c.response));
    }
}

// Reading an attachment does not reject it for bad fields. A caption wins over a name, and the
// name serves as caption when there is none: "Mix" beats "older", while "Logo" is taken from name.
// A kind of the wrong type, such as 7, and a null caption read as nullopt, and a missing path
// reads as an empty string.
TEST(MapRequests, ReadsAttachmentsDefensively) {
    struct Case {
        const char* attachment;
        const char* path;
        std::optional<std::string> kind;
        std::optional<std::string> caption;
    };
    const Case cases[] = {
        {R"({"path":"library/a.mp4","kind":"video","caption":"Intro"})", "library/a.mp4", "video",
         "Intro"},
        {R"({"path":"library/b.png","kind":"image","name":"Logo"})", "library/b.png", "image",
         "Logo"},
        {R"({"path":"library/c.wav","caption":"Mix","name":"older"})", "library/c.wav",
         std::nullopt, "Mix"},
        {R"({"kind":7,"caption":null})", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attachment);
        Json request = {{"id", "r"}, {"message", {{"text", "hi"}, {"attachments", Json::array()}}}};
        request["message"]["attachments"].push_back(parsed(c.attachment));
        const auto turns = mapRequests({TranscriptRequest::fromJson(request)});
        // Fatal on purpose of the next line, which reads the first attachment.
        ASSERT_EQ(turns.at(0).attachments.size(), 1u);
        const Attachment& got = turns[0].attachments[0];
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.caption, c.caption);
    }
}

// A call is owed when the last turn holds no tool_result with the same call_id. For callA, callB,
// resultA, the id A is matched and only B comes back.
TEST(UnansweredCalls, AnswersOnlyTheLastTurnsOpenCalls) {
    const Json callA = {{"kind", "tool_call"}, {"call_id", "A"}, {"name", "trim"}};
    const Json callB = {{"kind", "tool_call"}, {"call_id", "B"}, {"name", "split"}};
    const Json resultA = {
        {"kind", "tool_result"}, {"call_id", "A"}, {"name", "trim"}, {"ok", true}};
    // The call carries the number 7 and its result the string "7". They must match, or an answered
    // call would be answered a second time.
    const Json numericCall = {{"kind", "tool_call"}, {"call_id", 7}, {"name", "move"}};
    const Json textResult7 = {{"kind", "tool_result"}, {"call_id", "7"}, {"ok", true}};
    const Json emptyCall = {{"kind", "tool_call"}, {"call_id", ""}, {"name", "x"}};
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        std::vector<std::string> owed;
    };
    // In the third case callB has no result, yet nothing is owed: it sits in the first of two
    // turns, and the last turn's only call is answered. In the last case a call with an empty id
    // is skipped without stopping the search, so A is still found.
    const Case cases[] = {
        {"no turns", {}, {}},
        {"A answered, B owed", {turnWithParts({callA, callB, resultA})}, {"B"}},
        {"earlier turns never looked at",
         {turnWithParts({callB}), turnWithParts({callA, resultA})},
         {}},
        {"ids compared as text", {turnWithParts({numericCall, textResult7})}, {}},
        {"empty id dropped", {turnWithParts({emptyCall, callA})}, {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Json> owed = unansweredCalls(c.turns);
        // Must be fatal, because the loop indexes c.owed by positions in owed.
        ASSERT_EQ(owed.size(), c.owed.size());
        for (std::size_t i = 0; i < owed.size(); ++i) {
            EXPECT_EQ(owed[i].at("call_id"), c.owed[i]);
            // Each owed entry already holds a failed result with this exact error text, so
            // changing the wording in the code means changing it here.
            EXPECT_EQ(owed[i].at("result"),
                      Json({{"ok", false},
                            {"error", "not run — the app closed before this tool call finished"}}));
        }
    }
    // The entry also takes over the name of its call, here that of callB.
    EXPECT_EQ(unansweredCalls({turnWithParts({callA, callB, resultA})}).at(0).at("name"), "split");
}

// The user_text key decides, not its content: an empty text still sends the base, and so does a
// text that comes with tool_results. Without the key, the requests are rebuilt from the turns, and
// the results that the input itself carries are taken out of the last turn so that they are not
// sent twice.
TEST(TranscriptForRound, UserTextSendsBaseToolResultsSendTheTurnsLessCarriedResults) {
    const Json callA = {{"kind", "tool_call"}, {"call_id", "A"}, {"name", "trim"}};
    const Json resultA = {{"kind", "tool_result"}, {"call_id", "A"}, {"ok", true}, {"frames", 3}};
    const Json callB = {{"kind", "tool_call"}, {"call_id", "B"}, {"name", "split"}};
    const Json resultB = {{"kind", "tool_result"}, {"call_id", "B"}, {"ok", false}};
    // Both turns hold a result for call A. That shows whether the removal stays within the last
    // turn: the first one must keep its resultA in every rebuilt case.
    const std::vector<Turn> turns = {turnWithParts({callA, resultA}),
                                     turnWithParts({callA, resultA, callB, resultB})};
    // Built from the first turn alone, so the base has one request and a rebuilt transcript has
    // two.
    const std::vector<TranscriptRequestPtr> base = buildRequests({turns[0]});
    struct Case {
        const char* input;
        std::vector<std::size_t> lastParts;  // indices into the last turn's parts; empty: base
    };
    // The last turn's parts are callA at 0, resultA at 1, callB at 2 and resultB at 3. An input
    // carrying A drops index 1 and leaves 0, 2, 3; carrying A and B also drops 3. The calls
    // themselves stay, and an empty tool_results list drops nothing.
    const Case cases[] = {
        {R"({"user_text":""})", {}},
        {R"({"user_text":"go on","tool_results":[{"call_id":"A"}]})", {}},
        {R"({"tool_results":[{"call_id":"A"}]})", {0, 2, 3}},
        {R"({"tool_results":[{"call_id":"A"},{"call_id":"B"}]})", {0, 2}},
        {R"({"tool_results":[]})", {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RoundTranscript round = transcriptForRound(base, parsed(c.input), turns);
        if (c.lastParts.empty()) {
            // The elements are pointers, so this asks for the very same request objects and not
            // for equal copies.
            EXPECT_EQ(round.requests, base);
            continue;
        }
        ASSERT_EQ(round.requests.size(), 2u);
        EXPECT_EQ(responseOf(round.requests[0]), Json({callA, resultA}));
        Json expected = Json::array();
        for (std::size_t i : c.lastParts) expected.push_back(turns[1].parts[i]);
        EXPECT_EQ(responseOf(round.requests[1]), expected);
    }
}

// The first flag needs at least one turn that is not undone. The second follows the last turn: an
// undone turn with a done one after it gives {true, false}, so it can no longer be redone.
TEST(UndoFlags, FollowTheUndoneMarks) {
    struct Case {
        const char* name;
        std::vector<bool> undone;
        UndoFlags flags;
    };
    const Case cases[] = {
        {"no turns", {}, {false, false}},
        {"done, undone", {false, true}, {true, true}},
        {"all undone", {true, true}, {false, true}},
        {"undone, done", {true, false}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Turn> turns;
        for (bool undone : c.undone) turns.push_back(turnWithParts({}, undone));
        EXPECT_EQ(undoFlags(turns), c.flags);
    }
}

TEST(LocalSession, TakesFiguresFromBaseAndFlagsFromTurns) {
    // One done turn followed by an undone one, which makes both can_undo and can_redo true.
    const std::vector<Turn> turns = {turnWithParts({}), turnWithParts({}, true)};
    // Without a base the figures are zero, the session counts as finished with nothing pending,
    // and the approval mode is the one passed in.
    const SessionState fresh = localSession(turns, ApprovalMode::Autopilot);
    EXPECT_EQ(fresh.toJson(), parsed(R"({"cost_usd":0,"input_tokens":0,"context_tokens":0,
        "output_tokens":0,"reasoning_tokens":0,"approval_mode":"autopilot","finished":true,
        "pending":false,"can_undo":true,"can_redo":true})"));

    const Json base = parsed(R"({"cost_usd":0.25,"input_tokens":1200,"output_tokens":"many",
        "approval_mode":"default","finished":false,"pending":true,"final_mp4":"exports/cut.mp4",
        "can_undo":false,"can_redo":false})");
    // With a base, its approval mode "default" wins over the argument, and finished, pending and
    // final_mp4 are taken from it. The output_tokens value "many" is not a number and reads as 0,
    // as does the missing context_tokens. The base's can_undo and can_redo are ignored, since the
    // turns decide them.
    const SessionState resumed = localSession(turns, ApprovalMode::Autopilot, base);
    EXPECT_EQ(resumed.toJson(), parsed(R"({"cost_usd":0.25,"input_tokens":1200,
        "context_tokens":0,"output_tokens":0,"reasoning_tokens":0,"approval_mode":"default",
        "finished":false,"pending":true,"final_mp4":"exports/cut.mp4","can_undo":true,
        "can_redo":true})"));
}

// Id, text, attachments, settled parts, both timelines and the undone mark survive a save.
// Mentions, the system flag, the status and partial parts do not.
TEST(TranscriptShaping, RoundTripKeepsWhatTheFileHolds) {
    // The keys future_clip_key and future_key stand for data this code has no field for; they must
    // come back unchanged at both clip and document level.
    const TimelinePtr before = parseTimeline(R"({"canvas":{"width":1080,"height":1920,"fps":30},
        "tracks":[{"id":"v1","kind":"video","clips":[{"id":"c1","kind":"video","src":"a.mp4",
        "timeline_in":0,"timeline_out":30,"future_clip_key":{"x":[1]}}]}],"future_key":true})");
    // Differs from before in one key only, so the later comparisons would notice if checkpoint and
    // timelineAfter were swapped.
    const TimelinePtr after = before->with("future_key", false);

    Turn first;
    first.id = "6f1c";
    first.userText = "tighten the intro";
    first.attachments = {{"library/a.mp4", "video", "Intro"},
                         {"library/b.wav", std::nullopt, std::nullopt}};
    first.mentions = std::vector<Mention>{PlayheadMention{}};
    // The second part has a numeric call_id and an extra key. It is later compared whole, so
    // neither may be converted or dropped.
    first.parts = {Json{{"kind", "text"}, {"text", "partly"}, {"partial", true}},
                   Json{{"kind", "tool_result"}, {"call_id", 7}, {"ok", true}, {"extra", {1, 2}}}};
    first.status = TurnStatus::Streaming;
    first.system = true;
    first.checkpoint = before;
    first.timelineAfter = after;
    // This turn has no timelines, which must read back as null pointers and not as empty
    // documents.
    Turn second;
    second.id = "77aa";
    second.status = TurnStatus::Error;
    second.undone = true;

    // Through the file's text and back, as a save and a reopen do.
    ClientSession session;
    session.requests = buildRequests({first, second});
    const ClientSession reopened = sessionFromJson(*parseJson(sessionFileText(session)));
    const std::vector<Turn> turns = mapRequests(reopened.requests);

    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].id, "6f1c");
    EXPECT_EQ(turns[0].userText, "tighten the intro");
    ASSERT_EQ(turns[0].attachments.size(), 2u);
    EXPECT_EQ(turns[0].attachments[0].caption, "Intro");
    // Absent values must stay absent; an empty string here would count as a change.
    EXPECT_EQ(turns[0].attachments[1].kind, std::nullopt);
    EXPECT_EQ(turns[0].attachments[1].caption, std::nullopt);
    EXPECT_EQ(Json(turns[0].parts), Json({first.parts[1]}));
    // Fatal, because both pointers are dereferenced below.
    ASSERT_TRUE(turns[0].checkpoint && turns[0].timelineAfter);
    EXPECT_EQ(turns[0].checkpoint->toJson(), before->toJson());
    EXPECT_EQ(turns[0].timelineAfter->toJson(), after->toJson());
    EXPECT_FALSE(turns[0].undone);
    EXPECT_FALSE(turns[0].mentions);
    EXPECT_FALSE(turns[0].system);
    EXPECT_EQ(turns[1].checkpoint, nullptr);
    EXPECT_EQ(turns[1].timelineAfter, nullptr);
    EXPECT_TRUE(turns[1].undone);
    // Neither Streaming nor Error comes back: a turn read from a file counts as Done.
    for (const Turn& turn : turns) EXPECT_EQ(turn.status, TurnStatus::Done);
    // A second save writes the same bytes.
    ClientSession again;
    again.requests = buildRequests(turns);
    // Whatever a save leaves out is gone after the first one, so saving what was loaded must not
    // alter the file again.
    EXPECT_EQ(sessionFileText(again), sessionFileText(session));
}

// Timelines, tracks and clips with equal content are the same object after loading, even when they
// were stored in different requests. The checks therefore compare pointers, not JSON.
TEST(TranscriptShaping, LoadedCheckpointsShareIdenticalTracksAndClips) {
    const TimelinePtr first = parseTimeline(R"({"tracks":[
        {"id":"v1","kind":"video","clips":[{"id":"c1","src":"a.mp4"},{"id":"c2","src":"b.mp4"}]},
        {"id":"a1","kind":"audio","clips":[{"id":"c3","src":"c.wav"}]}]})");
    // Replaces only the clip c2 in the first track; clip c1 and the audio track are carried over.
    const TimelinePtr second = first->withTrack(
        0, first->tracks()[0]->withClips(
               {first->tracks()[0]->clips()[0], first->tracks()[0]->clips()[1]->with("gain", 2)}));
    // Changes only a document key, so the tracks of third equal those of second.
    const TimelinePtr third = second->with("fps", 25);
    Turn a;
    a.checkpoint = first;
    a.timelineAfter = second;
    Turn b;
    b.checkpoint = second;
    b.timelineAfter = third;
    ClientSession session;
    session.requests = buildRequests({a, b});
    const std::vector<Turn> turns =
        mapRequests(sessionFromJson(*parseJson(sessionFileText(session))).requests);

    ASSERT_EQ(turns.size(), 2u);
    // The same timeline was stored twice, once as the end of one turn and once as the start of the
    // next, and is loaded as one object.
    EXPECT_EQ(turns[0].timelineAfter, turns[1].checkpoint);
    EXPECT_EQ(turns[1].checkpoint->toJson(), second->toJson());
    // Compares the earliest timeline with the latest. The audio track is shared, the video track
    // is not because c2 gained a key, and within the two video tracks c1 is still shared.
    const auto& before = turns[0].checkpoint->tracks();
    const auto& after = turns[1].timelineAfter->tracks();
    EXPECT_EQ(before[1], after[1]);
    EXPECT_NE(before[0], after[0]);
    EXPECT_EQ(before[0]->clips()[0], after[0]->clips()[0]);
    EXPECT_NE(before[0]->clips()[1], after[0]->clips()[1]);
}

// Damage costs as little as possible: a request that is not an object is skipped, while a bad
// field inside a request is ignored and the turn is kept.
TEST(TranscriptShaping, DamagedFileKeepsTheReadableTurns) {
    struct Case {
        const char* name;
        const char* requests;
        std::vector<std::string> ids;
        // The first turn's checkpoint as written back; null when not checked.
        const char* checkpoint = nullptr;
    };
    const Case cases[] = {
        {"requests not a list", R"({"first":{"id":"a"}})", {}},
        {"a request that is a string", R"(["oops", {"id":"b"}, 4])", {"b"}},
        {"attachments an object, message a string",
         R"([{"id":"c","message":{"text":"t","attachments":{"path":"x"}}},{"id":"d","message":"hi"}])",
         {"c", "d"}},
        {"a part that is a number, a response that is an object",
         R"([{"id":"e","response":[3,{"kind":"text","text":"x"}]},{"id":"f","response":{}}])",
         {"e", "f"}},
        {"a checkpoint that is a number", R"([{"id":"g","checkpoint":5}])", {"g"}, "5"},
        {"a checkpoint timeline that is no document",
         R"([{"id":"h","checkpoint":{"note":1,"timeline":"lost","timeline_after":[]}}])",
         {"h"},
         R"({"note":1,"timeline":"lost","timeline_after":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json file = {{"version", 1}, {"requests", parsed(c.requests)}};
        std::vector<Turn> turns;
        // turns is declared outside the macro so that the result of the assignment can be checked
        // after it.
        ASSERT_NO_THROW(turns = mapRequests(sessionFromJson(file).requests));
        std::vector<std::string> ids;
        for (const Turn& turn : turns) ids.push_back(turn.id);
        EXPECT_EQ(ids, c.ids);
        for (const Turn& turn : turns) {
            EXPECT_EQ(turn.status, TurnStatus::Done);
            EXPECT_FALSE(turn.undone);
            EXPECT_EQ(turn.checkpoint, nullptr);
        }
        if (c.checkpoint) {
            // The turn has no usable checkpoint, yet the stored value is written back as it was,
            // the note included. Opening and saving a file therefore does not erase data that
            // could not be read.
            EXPECT_EQ(buildRequests(turns).at(0)->toJson().at("checkpoint"), parsed(c.checkpoint));
        }
    }
    // The readable fields of a damaged request still come through.
    const Json file = {{"requests", parsed(R"([{"id":"c","message":{"text":"t","attachments":
        {"path":"x"}},"response":[3,{"kind":"text","text":"x"}],"undone":"yes"}])")}};
    // The attachments object is not a list and gives no attachments, and the number 3 is skipped
    // while the text part after it is kept.
    const std::vector<Turn> turns = mapRequests(sessionFromJson(file).requests);
    EXPECT_EQ(turns.at(0).userText, "t");
    EXPECT_TRUE(turns[0].attachments.empty());
    EXPECT_EQ(Json(turns[0].parts), parsed(R"([{"kind":"text","text":"x"}])"));
}

}  // namespace
}  // namespace reelmint::test
