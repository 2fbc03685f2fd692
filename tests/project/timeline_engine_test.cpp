/*
 * Runs the timeline's opening, editing, undo, gesture and restore calls against an in-memory
 * project folder, then compares the returned receipt or error, the live document and the stored
 * file. Opening works from a store alone, while edits need a document, so those tests call open
 * first. An accepted edit changes the document's current snapshot, raises the gate's revision and
 * is recorded in changes; the write to disk follows later. That is why settle has to run before a
 * test reads the file or counts saves.
 */
#include "project/timeline_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine_fixture.h"
#include "project/errors.h"
#include "project/run_project_mutation.h"
#include "task_outcome.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::clips;
using test::clipStart;
using test::describe;
using test::doc;
using test::failureOf;
using test::moveTo;
using test::runUntilDone;
using test::track;
using test::video;

class TimelineOpen : public test::EngineTest {};

TEST_F(TimelineOpen, AMissingFileIsSeededWithTheStarterTimeline) {
    memory->addFile(std::string(DIR) + "/internals/timeline.tmp-ab12cd.json", "{\"half");
    // The seed has to reach the disk as well as the caller, so the loop below holds the returned
    // timeline and a fresh read of the file to the same expectations.
    const TimelinePtr opened = runUntilDone(ensureStarterTimeline(store));

    const TimelinePtr written = onDisk();
    for (const TimelinePtr& t : {opened, written}) {
        ASSERT_EQ(t->tracks().size(), 2u);
        EXPECT_EQ(t->tracks()[0]->id(), "v1");
        EXPECT_EQ(t->tracks()[0]->kind(), "video");
        EXPECT_EQ(t->tracks()[1]->id(), "a1");
        EXPECT_EQ(t->tracks()[1]->kind(), "audio");
        EXPECT_EQ(t->canvas(), Json::parse(R"({"width":1080,"height":1920,"fps":30})"));
    }
    EXPECT_EQ(sources(), std::vector<std::string>{"engine"});
    // The temp a killed save left behind is gone once the timeline is known good.
    EXPECT_EQ(memory->paths(std::string(DIR) + "/internals"),
              (std::vector<std::string>{std::string(DIR) + "/internals", file()}));
}

TEST_F(TimelineOpen, AValidTimelineWithoutTracksGetsTheStarterTracks) {
    // A rate of 25 differs from the starter canvas's 30, so finding 25 afterwards shows that
    // tracks were added to the existing timeline instead of a whole starter replacing it.
    memory->addFile(file(), serializeTimeline(*doc(Json::array(), 25)));
    const TimelinePtr opened = runUntilDone(ensureStarterTimeline(store));
    ASSERT_EQ(onDisk()->tracks().size(), 2u);
    EXPECT_EQ(onDisk()->tracks()[0]->id(), "v1");
    EXPECT_EQ(opened->canvas()["fps"], 25);

    // One with tracks is returned as read, and nothing is written.
    memory->addFile(file(), serializeTimeline(*clips(2)));
    // Counting is relative because the first half of the test has already written the file. A
    // rewrite with identical content would not show in the text, but it would raise this count.
    const std::size_t writes = faulty->pathsOf("writeTextFile").size();
    EXPECT_EQ(runUntilDone(ensureStarterTimeline(store))->tracks()[0]->clips().size(), 2u);
    EXPECT_EQ(faulty->pathsOf("writeTextFile").size(), writes);
}

TEST_F(TimelineOpen, ABrokenTimelineRefusesToOpenAndIsLeftAsItIs) {
    // The brackets balance, so this is well-formed JSON and its depth is the reason for the
    // refusal. Had it been parsed, it would have been reported as a list, like the last case.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Serialising does not check the timeline, which makes it possible to store a file that parses
    // well but breaks the rule that track ids are unique.
    const std::string duplicate = serializeTimeline(*doc(
        Json::array({track("v1", "video", Json::array()), track("v1", "audio", Json::array())})));
    const std::string temp = std::string(DIR) + "/internals/timeline.tmp-zz99zz.json";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // the refusal starts with this
    } cases[] = {
        {"duplicate track id", duplicate,
         "timeline.json is malformed; refusing to overwrite it — "},
        {"not JSON", "{\"units\": \"frames\", ", "timeline.json is not valid JSON"},
        {"nested 100,000 deep", deep, "timeline.json is not valid JSON"},
        {"a list", "[]", "timeline.json is not a timeline object; refusing to overwrite it"},
    };
    // Both files are written anew in every round, so no case depends on what the previous one left
    // behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory->addFile(file(), c.text);
        // A temp may hold the only whole copy when the file itself is broken: kept.
        memory->addFile(temp, "{}");
        const std::string error = describe(failureOf(ensureStarterTimeline(store)));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message is free to carry details.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(fileText(), c.text);
        EXPECT_EQ(memory->paths(std::string(DIR) + "/internals"),
                  (std::vector<std::string>{std::string(DIR) + "/internals", file(), temp}));
    }
    // The loop ended with the list on disk. The duplicate goes back so that the message can be
    // checked for the id of the track at fault.
    memory->addFile(file(), duplicate);
    EXPECT_NE(describe(failureOf(ensureStarterTimeline(store))).find("v1"), std::string::npos);
    // Covers all five refused openings, the four in the loop and the one just above: none of them
    // is announced.
    EXPECT_TRUE(changes.empty());
}

TEST_F(TimelineOpen, AnUnreadableFileIsRetriedAndNeverSeededOver) {
    const std::string text = serializeTimeline(*clips(1));
    memory->addFile(file(), text);
    faulty->makeUnreadable(file());
    EXPECT_NE(describe(failureOf(ensureStarterTimeline(store))), "");
    // One first try and three retries make four reads. A pause precedes each retry and grows by
    // 15, hence three entries in sleeps for four reads.
    EXPECT_EQ(faulty->pathsOf("readTextFile").size(), 4u);
    EXPECT_EQ(sleeps, (std::vector<int>{15, 30, 45}));
    EXPECT_EQ(fileText(), text);
    // A failed read must not be taken for a missing file, because seeding would then replace a
    // timeline that still exists.
    EXPECT_TRUE(faulty->pathsOf("writeTextFile").empty());
}

TEST_F(TimelineOpen, ASupersededActivationWritesNothing) {
    // The callback says whether the activation is still current. With false the caller still gets
    // a usable starter timeline, but the file is not created.
    const TimelinePtr opened = runUntilDone(ensureStarterTimeline(store, [] { return false; }));
    EXPECT_EQ(opened->tracks().size(), 2u);
    EXPECT_FALSE(memory->fileText(file()));
}

TEST_F(TimelineOpen, EnsureTimelineCreatesAnEmptyFileOnlyWhenThereIsNone) {
    runUntilDone(ensureTimeline(store));
    EXPECT_TRUE(onDisk()->tracks().empty());
    // This text is not a timeline at all, yet it survives. Existence alone decides here, unlike
    // ensureStarterTimeline, which reads the content and refuses a broken file.
    memory->addFile(file(), "keep");
    runUntilDone(ensureTimeline(store));
    EXPECT_EQ(fileText(), "keep");

    // A store of an ended session writes nothing.
    runUntilDone(memory->remove(file()));
    runUntilDone(test::awaited(closeProjectSession(DIR)));
    EXPECT_EQ(describe(failureOf(ensureTimeline(store))),
              "could not create timeline.json — the project was closed");
}

class TimelineEntryPoints : public test::EngineTest {};

TEST_F(TimelineEntryPoints, AnEditLandsInMemoryIsAnnouncedAndSaved) {
    open(clips(3));
    // The clips start 40 frames apart, at 0, 40 and 80, so this moves the second one, c1, from 40
    // to 45 without changing their order.
    const Json receipt = runUntilDone(applyOp(store, "move_clip", moveTo(1, 45)));
    EXPECT_EQ(receipt["ok"], true);
    EXPECT_EQ(receipt["op"], "move_clip");
    EXPECT_EQ(receipt["clips"][0]["id"], "c1");
    EXPECT_EQ(document->gate()->currentRevision(), 1u);
    // Checked before settle: the first announcement comes from the edit itself and reports unsaved
    // work, while the last one, after settle, comes from the save.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0].source, "engine");
    EXPECT_EQ(changes[0].dirty, true);
    settle();
    EXPECT_EQ(clipStart(onDisk(), 1), 45);
    EXPECT_EQ(changes.back().source, "saved");
    EXPECT_EQ(changes.back().dirty, false);

    // Readers get the live snapshot itself.
    EXPECT_EQ(runUntilDone(loadTimeline(newStore())), document->timeline()->current());
}

TEST_F(TimelineEntryPoints, ARefusedEditChangesNothing) {
    open(clips(2));
    const Json receipt = runUntilDone(applyOp(store, "move_clip", test::overlapping()));
    EXPECT_EQ(receipt["ok"], false);
    EXPECT_NE(receipt["error"].get<std::string>().find(
                  "move_clip: rejected by validation; timeline left unchanged"),
              std::string::npos);
    EXPECT_TRUE(receipt.contains("validation_errors"));
    EXPECT_EQ(document->gate()->currentRevision(), 0u);
    EXPECT_TRUE(changes.empty());
    // Pending work is run first, so that a save wrongly started by the refused edit would show up
    // in the count.
    settle();
    EXPECT_EQ(saveAttempts(), 0u);
}

TEST_F(TimelineEntryPoints, WithoutADocumentOrATimelineTheEditIsRefused) {
    // Nothing has been opened yet, so the store has no document. Edits, undo and redo answer with
    // an error in the receipt, while a replace answers false.
    EXPECT_EQ(runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)))["error"],
              "move_clip: no open project for this store");
    EXPECT_EQ(runUntilDone(doUndo(store))["error"], "nothing to undo");
    EXPECT_EQ(runUntilDone(doRedo(store))["error"], "nothing to redo");
    EXPECT_FALSE(runUntilDone(replaceTimeline(store, clips(1))));

    open(clips(1));
    // Opening a project does not read its timeline; the first edit does. Removing the file in
    // between therefore makes that read fail inside applyOp.
    runUntilDone(memory->remove(file()));
    const std::string error = runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)))["error"];
    EXPECT_EQ(error.rfind("move_clip: could not read timeline.json: ", 0), 0u) << error;
}

TEST_F(TimelineEntryPoints, AGestureIsOneUndoEntryOrNothingAtAll) {
    open(clips(3));
    // A refused step leaves the work function at once, so the overlapping third step ends the
    // gesture and the return after it is not reached.
    const GestureWork threeSteps = [](const GestureApply& apply) {
        apply("step1", moveTo(0, 5));
        apply("step2", moveTo(1, 45));
        apply("step3", test::overlapping());
        return Json("unreached");
    };
    const Json refused = runUntilDone(runGesture(store, "drag", threeSteps));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("step3: rejected by validation"),
              std::string::npos);
    const auto& session = *document->timeline();
    // The first two steps had moved these clips to 5 and 45. Both are back at 0 and 40, with no
    // undo entry and no new revision.
    EXPECT_EQ(clipStart(session.current(), 0), 0);
    EXPECT_EQ(clipStart(session.current(), 1), 40);
    EXPECT_FALSE(session.canUndo());
    EXPECT_EQ(document->gate()->currentRevision(), 0u);
    // The restored timeline is announced so the editor drops the steps it showed.
    ASSERT_EQ(sources(), std::vector<std::string>{"engine"});
    EXPECT_EQ(clipStart(changes[0].timeline, 1), 40);

    changes.clear();
    // The receipt of the gesture is whatever the work returns, here that of its last step, so op
    // reads step2 and not drag.
    const GestureWork twoSteps = [](const GestureApply& apply) {
        apply("step1", moveTo(0, 5));
        return apply("step2", moveTo(1, 45));
    };
    const Json done = runUntilDone(runGesture(store, "drag", twoSteps));
    EXPECT_EQ(done["op"], "step2");
    // Two applied steps still give one undo entry, one revision, one announcement and one save,
    // because the gesture is committed as a whole.
    EXPECT_EQ(session.undoStack().size(), 1u);
    EXPECT_EQ(document->gate()->currentRevision(), 1u);
    EXPECT_EQ(sources(), std::vector<std::string>{"engine"});
    settle();
    EXPECT_EQ(saveAttempts(), 1u);
    EXPECT_EQ(clipStart(onDisk(), 0), 5);
}

TEST_F(TimelineEntryPoints, UndoAndRedoTellWhatCameBack) {
    open(clips(3));
    // The third clip goes from 80 to 85, so the undo receipt must show 80 and the redo receipt 85.
    runUntilDone(applyOp(store, "move_clip", moveTo(2, 85)));
    const Json undone = runUntilDone(doUndo(store));
    EXPECT_EQ(undone["ok"], true);
    EXPECT_EQ(undone["undone"], true);
    EXPECT_EQ(undone["remaining_undo"], 0);
    EXPECT_EQ(undone["clips"][0]["id"], "c2");
    EXPECT_EQ(undone["clips"][0]["timeline_in"], 80);
    const Json redone = runUntilDone(doRedo(store));
    EXPECT_EQ(redone["redone"], true);
    EXPECT_EQ(redone["remaining_redo"], 0);
    EXPECT_EQ(redone["clips"][0]["timeline_in"], 85);
    EXPECT_EQ(runUntilDone(doRedo(store))["error"], "nothing to redo");
    // The edit, the undo and the redo each raise the revision by one, since undoing is a change
    // too. The refused second redo adds nothing.
    EXPECT_EQ(document->gate()->currentRevision(), 3u);
}

TEST_F(TimelineEntryPoints, AFailingCompanionKeepsTheChangeAndWarns) {
    open(clips(2));
    int restores = 0;
    // The first function runs on undo and fails; the second runs on redo and counts its calls. The
    // tag lib-1 ties them to the undo entry made below.
    document->registerComposite(
        "lib-1", CompositeCompanion{[](MutationContextPtr) -> QCoro::Task<void> {
                                        throw std::runtime_error("disk gone");
                                        // Never reached, but it makes the lambda a coroutine.
                                        // Without it the exception would leave the call itself
                                        // instead of being delivered through the awaited task.
                                        co_return;
                                    },
                                    [&restores](MutationContextPtr) -> QCoro::Task<void> {
                                        ++restores;
                                        co_return;
                                    }});
    // Captures live in the lambda object and not in the coroutine frame, so this object has to
    // outlive the task it returns. As a named local it lasts until the test ends.
    const auto tagged = [this]() -> QCoro::Task<Json> {
        auto commit = [this](MutationAuthorityPtr authority,
                             MutationContextPtr ctx) -> QCoro::Task<Json> {
            const TimelineTransitionResult result = co_await applyTaggedInGate(
                store, asProjectDocument(authority), "remove_media", moveTo(1, 45), "lib-1");
            // The work itself reports that it committed. The reverting test below leaves this call
            // out, and its revision stays at 0.
            ctx->markCommitted();
            co_return result.receipt;
        };
        Json receipt = co_await runProjectMutation(DIR, "library.remove", std::move(commit));
        co_return receipt;
    };
    EXPECT_EQ(runUntilDone(tagged())["ok"], true);
    EXPECT_EQ(document->timeline()->undoStack().back().tag, "lib-1");

    const Json undone = runUntilDone(doUndo(store));
    EXPECT_EQ(undone["ok"], true);
    EXPECT_EQ(undone["warning"],
              "undo: timeline reverted but the coupled library restore failed (disk gone) — "
              "retry or save to reconcile");
    EXPECT_EQ(clipStart(document->timeline()->current(), 1), 40);
    // The failed companion did not block the redo: it moves the clip back to 45 and runs the
    // second function once.
    runUntilDone(doRedo(store));
    EXPECT_EQ(restores, 1);
    settle();
    EXPECT_EQ(clipStart(onDisk(), 1), 45);
}

TEST_F(TimelineEntryPoints, ARevertedTaggedStepLeavesNoTrace) {
    open(clips(2));
    const auto applyThenRevert = [this]() -> QCoro::Task<bool> {
        auto commit = [this](MutationAuthorityPtr authority,
                             MutationContextPtr) -> QCoro::Task<bool> {
            const ProjectDocumentPtr doc = asProjectDocument(authority);
            co_await applyTaggedInGate(store, doc, "remove_media", moveTo(1, 45), "lib-1");
            // The operands run from left to right. The first revert finds the tagged step and
            // removes it, the second finds nothing and returns false, so the whole is true only if
            // a revert works exactly once.
            co_return revertTaggedInGate(store, doc, "lib-1") &&
                !revertTaggedInGate(store, doc, "lib-1");
        };
        const bool reverted = co_await runProjectMutation(DIR, "library.remove", std::move(commit));
        co_return reverted;
    };
    EXPECT_TRUE(runUntilDone(applyThenRevert()));
    EXPECT_FALSE(document->timeline()->canUndo());
    // An ordinary undo would leave an entry to redo. Here both directions are empty, so the step
    // was taken out of the history.
    EXPECT_FALSE(document->timeline()->canRedo());
    EXPECT_EQ(clipStart(document->timeline()->current(), 1), 40);
    EXPECT_EQ(document->gate()->currentRevision(), 0u);
}

TEST_F(TimelineEntryPoints, ARestoreStartsANewHistory) {
    open(clips(3));
    // Moves the clips to 5, 45 and 85 in turn, leaving three undo entries for the restore to
    // discard.
    for (int i = 0; i < 3; ++i) runUntilDone(applyOp(store, "move_clip", moveTo(i, i * 40 + 5)));
    EXPECT_TRUE(runUntilDone(replaceTimeline(store, clips(2))));
    EXPECT_FALSE(document->timeline()->canUndo());
    EXPECT_EQ(document->timeline()->current()->tracks()[0]->clips().size(), 2u);
    settle();
    EXPECT_EQ(onDisk()->tracks()[0]->clips().size(), 2u);

    // Two tracks share the id v1. An invalid snapshot makes the restore throw, whereas a project
    // that is closing makes it return false.
    const TimelinePtr invalid =
        doc(Json::array({track("v1", "video", Json::array({video("x", 0, 30)})),
                         track("v1", "video", Json::array())}));
    const std::string error = describe(failureOf(replaceTimeline(store, invalid)));
    EXPECT_EQ(error.rfind("refusing to restore an invalid timeline snapshot — restore: invalid "
                          "timeline snapshot — ",
                          0),
              0u)
        << error;
}

TEST_F(TimelineEntryPoints, ARefusedAdmissionIsNotWritten) {
    struct Case {
        const char* name;
        // Runs after the project is open and before the edit, so a case can close the gate, stop
        // the turn or leave both alone.
        std::function<void(ProjectDocument&, AbortController&)> refuse;
        std::optional<MutationOrigin> origin;
    } cases[] = {
        {"closing", [](ProjectDocument& d, AbortController&) { d.gate()->beginClose(); }, {}},
        {"stopped turn", [](ProjectDocument&, AbortController& a) { a.abort("stop"); }, {}},
        {"superseded turn", [](ProjectDocument&, AbortController&) {},
         MutationOrigin{"chat-1", 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changes.clear();
        // The check refuses execution 1, which only the superseded case carries. The other two
        // cases pass no origin and are turned away by their own hook.
        open(clips(2), [](const MutationOrigin& o) { return o.executionId != 1; });
        AbortController stop;
        c.refuse(*document, stop);
        // All three reasons give the same text, so a caller cannot tell a stopped turn from a
        // closing project by the message.
        EXPECT_EQ(runUntilDone(
                      applyOp(store, "move_clip", moveTo(0, 5), c.origin, stop.signal()))["error"],
                  "move_clip: not written — the project was closed");
        EXPECT_EQ(runUntilDone(runGesture(
                      store, "drag", [](const GestureApply&) { return Json(); }, c.origin,
                      stop.signal()))["error"],
                  "drag: not written — the project was closed");
        EXPECT_TRUE(changes.empty());
    }
    // Undo, redo and restore know only the closing refusal.
    document->gate()->beginClose();
    EXPECT_EQ(runUntilDone(doUndo(store))["error"], "undo: not written — the project was closed");
    EXPECT_EQ(runUntilDone(doRedo(store))["error"], "redo: not written — the project was closed");
    EXPECT_FALSE(runUntilDone(replaceTimeline(store, clips(1))));
}

TEST_F(TimelineEntryPoints, AStopThatLandsDuringTheFirstLoadStillRefuses) {
    open(clips(2));
    AbortController stop;
    // The signal is still live when the edit is called and fires only while the file is being
    // read. A check made just at the start would let the edit through.
    faulty->onCall([&stop](const test::FsCall& call) {
        if (call.op == "readTextFile") stop.abort("stop");
    });
    EXPECT_EQ(runUntilDone(
                  applyOp(store, "move_clip", moveTo(0, 5), std::nullopt, stop.signal()))["error"],
              "move_clip: not written — the project was closed");
    EXPECT_EQ(clipStart(document->timeline()->current(), 0), 0);
}

TEST_F(TimelineEntryPoints, AnOverwriteWithoutADocumentIsValidatedFirst) {
    memory->addFile(file(), serializeTimeline(*clips(1)));
    const TimelinePtr invalid = doc(
        Json::array({track("v1", "video", Json::array()), track("v1", "audio", Json::array())}));
    // With no open document the timeline goes straight to the file, so it must be validated before
    // writing. The stored timeline keeps its single clip.
    const std::string error = describe(failureOf(overwriteTimeline(store, invalid)));
    EXPECT_EQ(error.rfind("refusing to write an invalid timeline — ", 0), 0u) << error;
    EXPECT_EQ(onDisk()->tracks()[0]->clips().size(), 1u);

    EXPECT_TRUE(runUntilDone(overwriteTimeline(store, clips(2))));
    EXPECT_EQ(onDisk()->tracks()[0]->clips().size(), 2u);
    // One announcement for two calls: the refused overwrite stayed silent.
    EXPECT_EQ(sources(), std::vector<std::string>{"engine"});
}

}  // namespace
}  // namespace reelmint
