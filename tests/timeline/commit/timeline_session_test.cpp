/*
 * Exercises one editing session from the outside: edits, undo and redo, transactions, reverts,
 * restores and the unsaved flag. A session holds one live snapshot, an undo and a redo stack of
 * snapshots, and a revision number. An edit that applies pushes the previous snapshot for undo and
 * installs a new one, while undo and redo move snapshots between the stacks. The revision goes up
 * on each of these moves, never back, so the tests count it to prove that a refusal did nothing.
 * Snapshots are mostly compared by pointer, which shows that the very same object came back.
 */
#include "timeline/commit/timeline_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>

#include "commit_fixture.h"
#include "lib/async.h"
#include "support/run_until_done.h"
#include "timeline/model/op_error.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

using test::doc;
using test::media;
using test::track;

TimelinePtr oneClipDocument() {
    return doc(Json::array({track("v1", "video", {media("c", "m.mp4", 0, 30)})}));
}

// Sets the one clip's end: each value is a distinct valid edit.
Mutate endAt(double out) {
    // The clip is swapped for a changed one instead of being altered in place, so snapshots
    // already on a stack keep their old end. A negative value ends the clip before its start at 0,
    // which the tests use to make validation fail.
    return [out](TimelineDraft& d) {
        d.setClip(0, 0, d.track(0).clips()[0]->with("timeline_out", jsonNumber(out)));
    };
}

// Dereferences without checks, so the live document must have a clip on its first track and that
// clip must have an end.
double clipEnd(const TimelineSession& s) {
    return *s.current()->tracks()[0]->clips()[0]->timelineOut();
}

// Long enough to make a coroutine really suspend, short enough not to slow the tests.
constexpr std::chrono::milliseconds PAUSE{1};

// Stands for an operation that turns itself down: apply catches the OpError and returns its text
// as the error, so the caller sees a failed result and no exception.
const Mutate REFUSED = [](TimelineDraft&) { throw OpError("no"); };

TEST(TimelineSession, AppliesEditsWithOneUndoEntryEach) {
    TimelineSession session(oneClipDocument());
    EXPECT_EQ(session.revision(), 0u);
    EXPECT_FALSE(session.isDirty());
    EXPECT_FALSE(session.canUndo());

    // Held so that the undo entry can be checked to carry this very snapshot, not an equal copy.
    const TimelinePtr first = session.current();
    const auto result = session.apply("trim", endAt(40), "t1");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(session.current(), result.next);
    EXPECT_EQ(session.revision(), 1u);
    EXPECT_TRUE(session.isDirty());
    ASSERT_EQ(session.undoStack().size(), 1u);
    EXPECT_EQ(session.undoStack().back().timeline, first);
    EXPECT_EQ(session.undoStack().back().tag, "t1");
}

TEST(TimelineSession, ARefusedEditLeavesEverythingAsItWas) {
    TimelineSession session(oneClipDocument());
    // An edit followed by its undo leaves one redo entry. Without it the test could not show that
    // a refused edit spares the redo stack, which a successful edit clears.
    ASSERT_TRUE(session.apply("trim", endAt(40)).ok);
    ASSERT_TRUE(session.undo().ok);
    const TimelinePtr live = session.current();

    const auto refused = session.apply("trim", REFUSED);
    EXPECT_EQ(refused.toJson(), Json({{"ok", false}, {"error", "no"}}));
    // This edit runs to its end and fails in validation afterwards, so the result carries
    // validation messages as well.
    const auto invalid = session.apply("trim", endAt(-5));
    EXPECT_FALSE(invalid.ok);
    EXPECT_TRUE(invalid.validationErrors.has_value());

    EXPECT_EQ(session.current(), live);
    // One for the edit and one for its undo; the two refusals add nothing.
    EXPECT_EQ(session.revision(), 2u);
    EXPECT_FALSE(session.canUndo());
    EXPECT_TRUE(session.canRedo());
}

TEST(TimelineSession, UndoAndRedoMoveWholeSnapshotsBetweenTheStacks) {
    TimelineSession session(oneClipDocument());
    const TimelinePtr s0 = session.current();
    session.apply("a", endAt(40));
    const TimelinePtr s1 = session.current();
    session.apply("b", endAt(50), "lib");
    const TimelinePtr s2 = session.current();

    // The remaining counts are taken after the move: of two undo entries one is left, and the
    // undone edit now waits for redo. The tag belongs to the edit that was undone, here "b".
    auto undone = session.undo();
    EXPECT_TRUE(undone.ok);
    EXPECT_EQ(undone.remainingUndo, 1u);
    EXPECT_EQ(undone.remainingRedo, 1u);
    EXPECT_EQ(undone.tag, "lib");
    EXPECT_EQ(session.current(), s1);
    undone = session.undo();
    // Edit "a" was applied without a tag, and that comes back as an empty optional.
    EXPECT_EQ(undone.tag, std::nullopt);
    EXPECT_EQ(session.current(), s0);
    EXPECT_EQ(session.undo().error, "nothing to undo");

    const auto redone = session.redo();
    EXPECT_TRUE(redone.ok);
    EXPECT_EQ(redone.remainingUndo, 1u);
    EXPECT_EQ(redone.remainingRedo, 1u);
    EXPECT_EQ(session.current(), s1);
    EXPECT_EQ(session.redo().tag, "lib");
    EXPECT_EQ(session.current(), s2);
    EXPECT_EQ(session.redo().error, "nothing to redo");
    // Two edits, two undos and two redos make 6. The undo and the redo that found an empty stack
    // did not count.
    EXPECT_EQ(session.revision(), 6u);

    // A fresh edit after an undo starts a new branch.
    session.undo();
    // The undo left the state ending at 50 waiting for redo. This edit starts from the state
    // ending at 40, so that entry no longer follows from the live document and is dropped.
    session.apply("c", endAt(60));
    EXPECT_FALSE(session.canRedo());
}

TEST(TimelineSession, KeepsFiftyEntriesPerStack) {
    TimelineSession session(oneClipDocument());
    // The ends run from 31 to 81, and each entry holds the state before its edit, so the entries
    // would be 30, 31 and so on to 80. That is 51, one over the cap, and the one ending at 30 is
    // dropped.
    for (int i = 1; i <= 51; ++i) ASSERT_TRUE(session.apply("trim", endAt(30 + i)).ok);
    EXPECT_EQ(session.undoStack().size(), TimelineSession::HISTORY_CAP);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(session.undo().ok);
    EXPECT_FALSE(session.canUndo());
    // The oldest state fell off: undo stops at the first edit's result.
    EXPECT_EQ(clipEnd(session), 31);
    EXPECT_EQ(session.redoStack().size(), 50u);
}

TEST(TimelineSession, RefusesAnInvalidSnapshotAndKeepsTheStacks) {
    // Two clips overlapping on disk; the first edit removes one.
    TimelineSession session(doc(Json::array(
        {track("v1", "video", {media("a", "m.mp4", 0, 30), media("b", "m.mp4", 20, 40)})})));
    // Clip b starts at 20 while a runs to 30, so the session opens on an invalid document.
    // Removing b makes the result valid, which lets the edit through and leaves the invalid
    // snapshot as the undo entry.
    ASSERT_TRUE(session.apply("remove", [](TimelineDraft& d) { d.editClips(0).pop_back(); }).ok);
    const TimelinePtr live = session.current();
    // A snapshot is validated before it goes live. On failure the entry stays on the stack and the
    // revision stays at 1, so the user keeps both the live document and the history.
    const auto undone = session.undo();
    EXPECT_FALSE(undone.ok);
    EXPECT_EQ(undone.error,
              "undo: invalid timeline snapshot — v1.clips[1]: timeline_in=20 overlaps previous "
              "clip (prev timeline_out=30).");
    EXPECT_EQ(session.current(), live);
    EXPECT_EQ(session.undoStack().size(), 1u);
    EXPECT_EQ(session.revision(), 1u);
}

TEST(TimelineSession, TransactionsRecordOneEntryOrNone) {
    TimelineSession session(oneClipDocument());
    const TimelinePtr start = session.current();

    // The callback's return value is passed through. Steps go live at once, but history gets a
    // single entry when the outermost transaction ends.
    const int answer = session.transaction("gesture", [&] {
        EXPECT_TRUE(session.inTransaction());
        session.apply("one", endAt(40));
        // A nested transaction joins the outer one.
        session.transaction("inner", [&] { session.apply("two", endAt(50)); });
        // The inner transaction has ended by now, yet history is still closed because the outer
        // one is open. Undo, redo and replace would all swap the snapshot under the running
        // gesture.
        EXPECT_EQ(session.undo().error, "undo: an edit is still in progress");
        EXPECT_EQ(session.redo().error, "redo: an edit is still in progress");
        EXPECT_EQ(session.replace(oneClipDocument()).error,
                  "restore: an edit is still in progress");
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_FALSE(session.inTransaction());
    EXPECT_EQ(clipEnd(session), 50);
    ASSERT_EQ(session.undoStack().size(), 1u);
    EXPECT_EQ(session.undoStack().back().timeline, start);
    // Each step raises the revision although the two share one undo entry.
    EXPECT_EQ(session.revision(), 2u);

    // A refused step whose work throws puts back the state before the first step.
    const TimelinePtr before = session.current();
    // The exception reaches the caller after the session has restored the starting snapshot. A
    // refused step does not throw by itself, so the callback has to check the result and decide to
    // abandon the gesture.
    EXPECT_THROW(session.transaction("gesture",
                                     [&] {
                                         session.apply("one", endAt(60));
                                         if (!session.apply("two", REFUSED).ok)
                                             throw std::runtime_error("step refused");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(session.current(), before);
    EXPECT_EQ(session.undoStack().size(), 1u);
    // From 2, the step that applied makes 3 and putting the old state back makes 4. The number
    // does not return to 2, so a rolled back state is never taken for the revision seen before it.
    EXPECT_EQ(session.revision(), 4u);

    // Every step refused: no entry, no revision.
    session.transaction("gesture", [&] { session.apply("one", REFUSED); });
    EXPECT_EQ(session.undoStack().size(), 1u);
    EXPECT_EQ(session.revision(), 4u);
}

// A step that applies counts whether or not it changed anything: alone or inside a
// transaction it costs one entry, like the revision and the unsaved flag it raises.
TEST(TimelineSession, AnAppliedStepThatChangesNothingIsStillAnEntry) {
    // Succeeds without touching the draft, unlike REFUSED, which throws.
    const Mutate nothing = [](TimelineDraft&) {};
    struct Case {
        const char* name;
        std::function<void(TimelineSession&)> run;
        // How many undo entries the run must add to the one already there.
        std::size_t entries;
    };
    const Case cases[] = {
        {"alone", [&](TimelineSession& s) { ASSERT_TRUE(s.apply("noop", nothing).ok); }, 1},
        {"the only step of a transaction",
         [&](TimelineSession& s) {
             s.transaction("gesture", [&] { ASSERT_TRUE(s.apply("noop", nothing).ok); });
         },
         1},
        {"beside a refused step",
         [&](TimelineSession& s) {
             s.transaction("gesture", [&] {
                 s.apply("noop", nothing);
                 // The refusal neither cancels the step before it nor adds an entry of its own.
                 s.apply("no", REFUSED);
             });
         },
         1},
        {"reverted inside its transaction",
         [&](TimelineSession& s) {
             s.transaction("gesture", [&] {
                 s.apply("noop", nothing, "t1");
                 // Takes back the transaction's one applied step, so nothing is left to record
                 // when it ends.
                 s.revertLastApply("t1");
             });
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineSession session(oneClipDocument());
        // Gives the stack a first entry, so that reading its top is valid even in the case that
        // adds none.
        ASSERT_TRUE(session.apply("trim", endAt(40)).ok);
        // Clears the unsaved flag, so the check at the end proves that the run itself raised it.
        session.markSaved(session.revision());
        const TimelinePtr live = session.current();
        const TimelinePtr start = session.undoStack().back().timeline;
        const std::uint64_t revision = session.revision();
        c.run(session);
        EXPECT_EQ(session.current(), live);
        EXPECT_EQ(session.undoStack().size(), 1 + c.entries);
        // A new entry holds the state before the empty edit, which is the live snapshot itself.
        // With no new entry the top is still the trim's, holding the state before the trim.
        EXPECT_EQ(session.undoStack().back().timeline, c.entries ? live : start);
        // The exact step differs by case: a revert counts on top of the edit it takes back, so the
        // revision moves even where no entry is added.
        EXPECT_GT(session.revision(), revision);
        EXPECT_TRUE(session.isDirty());
    }
}

TEST(TimelineSession, ATransactionHoldsAtMostOneCompositeEdit) {
    TimelineSession session(oneClipDocument());
    const TimelinePtr before = session.current();
    // Caught by hand because the text of the message matters: it names the transaction and the
    // number of tagged edits.
    try {
        session.transaction("delete", [&] {
            session.apply("one", endAt(40), "libdel:a");
            session.apply("two", endAt(50), "libdel:b");
        });
        FAIL() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "delete: a transaction may contain at most one composite (library-coupled) "
                     "edit, got 2");
    }
    EXPECT_EQ(session.current(), before);
    // Two steps and the return to the starting snapshot: 1 + 1 + 1.
    EXPECT_EQ(session.revision(), 3u);
    EXPECT_FALSE(session.canUndo());

    // One tagged edit is allowed, and its tag becomes the tag of the transaction's entry, so a
    // later undo can report it.
    session.transaction("delete", [&] { session.apply("one", endAt(40), "libdel:a"); });
    EXPECT_EQ(session.undoStack().back().tag, "libdel:a");
}

TEST(TimelineSession, AnAwaitedTransactionHoldsAcrossTheWait) {
    TimelineSession session(oneClipDocument());
    const TimelinePtr start = session.current();
    // The callback is a coroutine here, so the transaction has to stay open until the task
    // finishes, not just until the call returns. The task captures the session by reference, so
    // the session must outlive it.
    auto gesture = session.transaction("drag", [&]() -> QCoro::Task<int> {
        session.apply("one", endAt(40));
        co_await sleepFor(PAUSE);
        EXPECT_TRUE(session.inTransaction());
        session.apply("two", endAt(50));
        co_return 7;
    });
    // The call has returned with the task still waiting, and the transaction is open.
    EXPECT_TRUE(session.inTransaction());
    EXPECT_EQ(test::runUntilDone(std::move(gesture)), 7);
    EXPECT_FALSE(session.inTransaction());
    ASSERT_EQ(session.undoStack().size(), 1u);
    EXPECT_EQ(session.undoStack().back().timeline, start);

    const TimelinePtr before = session.current();
    auto failing = session.transaction("drag", [&]() -> QCoro::Task<void> {
        session.apply("one", endAt(60));
        co_await sleepFor(PAUSE);
        // Thrown after the wait, so the rollback has to happen when the task ends, long after the
        // transaction call itself returned.
        throw std::runtime_error("cancelled");
    });
    EXPECT_THROW(test::runUntilDone(std::move(failing)), std::runtime_error);
    EXPECT_EQ(session.current(), before);
    EXPECT_EQ(session.undoStack().size(), 1u);
}

TEST(TimelineSession, RevertLastApplyErasesOnlyItsOwnTaggedEdit) {
    TimelineSession session(oneClipDocument());
    session.apply("plain", endAt(40));
    // The newest edit has no tag, so there is no match: the call returns false and changes neither
    // the document nor the revision.
    EXPECT_FALSE(session.revertLastApply("t1"));
    EXPECT_EQ(session.revision(), 1u);

    const TimelinePtr before = session.current();
    session.apply("delete", endAt(50), "t1");
    EXPECT_TRUE(session.revertLastApply("t1"));
    EXPECT_EQ(session.current(), before);
    // The edits make 2 and the revert makes 3.
    EXPECT_EQ(session.revision(), 3u);
    // This is where a revert differs from an undo: the edit is erased, not set aside for redo.
    EXPECT_FALSE(session.canRedo());
    EXPECT_EQ(session.undoStack().size(), 1u);

    session.transaction("delete", [&] {
        session.apply("one", endAt(60), "t2");
        // The tag must match the latest edit, so "t3" leaves the "t2" step in place for the next
        // call to take back.
        EXPECT_FALSE(session.revertLastApply("t3"));
        EXPECT_TRUE(session.revertLastApply("t2"));
    });
    EXPECT_EQ(session.current(), before);
    EXPECT_EQ(session.undoStack().size(), 1u);
}

TEST(TimelineSession, ReplaceInstallsAValidSnapshotAndClearsHistory) {
    TimelineSession session(oneClipDocument());
    session.apply("a", endAt(40));
    session.apply("b", endAt(50));
    // Two edits and one undo leave an entry on each stack, so the test can see both being cleared.
    session.undo();

    // The clip ends at 10 but starts at 30, so its source length comes out as 10 - 30 = -20. One
    // bad clip therefore gives two messages, joined by a semicolon.
    TimelinePtr broken = doc(Json::array({track("v1", "video", {media("c", "m.mp4", 30, 10)})}));
    EXPECT_EQ(session.replace(broken).error,
              "restore: invalid timeline snapshot — v1.clips[0]: timeline_out=10 must be > "
              "timeline_in=30; v1.clips[0]: source_out=-20 must be > source_in=0");
    EXPECT_EQ(session.replace(nullptr).error,
              "restore: invalid timeline snapshot — snapshot is not a timeline object");
    // A refused replacement leaves the history usable; it is cleared only once the new snapshot
    // has been accepted.
    EXPECT_TRUE(session.canUndo());

    const auto restored = session.replace(oneClipDocument());
    EXPECT_TRUE(restored.ok);
    EXPECT_EQ(restored.remainingUndo, 0u);
    EXPECT_EQ(restored.remainingRedo, 0u);
    EXPECT_FALSE(session.canUndo());
    EXPECT_FALSE(session.canRedo());
    // Two edits, one undo and one accepted replacement; the two refused ones do not count.
    EXPECT_EQ(session.revision(), 4u);
    EXPECT_TRUE(session.isDirty());
}

// A legacy document counts seconds; the session edits it in frames from the start, and a
// restored checkpoint of one goes live in frames too.
TEST(TimelineSession, EditsALegacySecondsDocumentInFrames) {
    const TimelinePtr legacy = parseTimeline(R"({
      "units": "seconds",
      "canvas": {"width": 1080, "height": 1920, "fps": 30},
      "tracks": [
        {"id": "v1", "kind": "video", "z": 0, "clips": [
          {"id": "c", "kind": "video", "media_ref": "m.mp4", "source_in": 1.5,
           "source_out": 4.25, "timeline_in": 0, "timeline_out": 2.75}]},
        {"id": "a1", "kind": "audio", "z": 0, "clips": []}],
      "failures": []
    })");
    // At 30 frames a second, 1.5 s is frame 45, 4.25 s is 127.5 and rounds to 128, and 2.75 s is
    // 82.5 and rounds to 83. Source and timeline lengths still agree: 128 - 45 = 83.
    const Json framesClip = {{"id", "c"},         {"kind", "video"},   {"media_ref", "m.mp4"},
                             {"source_in", 45},   {"source_out", 128}, {"timeline_in", 0},
                             {"timeline_out", 83}};
    const Mutate addSound = [](TimelineDraft& d) {
        d.editClips(1).push_back(Clip::make(media("s", "s.wav", 0, 30, {{"kind", "audio"}})));
    };

    TimelineSession session(legacy);
    // Converting on opening is not an edit: it costs no revision and leaves nothing to save.
    EXPECT_EQ(session.revision(), 0u);
    EXPECT_FALSE(session.isDirty());
    const TimelinePtr loaded = session.current();
    EXPECT_EQ(loaded->toJson()["units"], "frames");
    EXPECT_EQ(loaded->tracks()[0]->clips()[0]->json(), framesClip);

    // An edit of another track leaves the converted clip as it is.
    const auto result = session.apply("add", addSound);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(session.current()->tracks()[0]->clips()[0]->json(), framesClip);
    ASSERT_TRUE(session.undo().ok);
    // Undo returns to the converted snapshot, never to the document in seconds.
    EXPECT_EQ(session.current(), loaded);

    // The replacement is converted anew, so the result is compared by content and not by pointer.
    ASSERT_TRUE(session.replace(legacy).ok);
    EXPECT_EQ(session.current()->toJson(), loaded->toJson());
    EXPECT_TRUE(session.apply("add", addSound).ok);
}

TEST(TimelineSession, MarkSavedCleansOnlyTheRevisionThatIsLive) {
    TimelineSession session(oneClipDocument());
    for (int i = 0; i < 6; ++i) session.apply("trim", endAt(31 + i));
    // Revision 6 is live, so a save of revision 5 is already out of date and must not hide the
    // sixth edit.
    session.markSaved(5);
    EXPECT_TRUE(session.isDirty());
    session.markSaved(6);
    EXPECT_FALSE(session.isDirty());
    // Undo makes revision 7. The saved number is 6, so the document counts as unsaved again.
    session.undo();
    EXPECT_TRUE(session.isDirty());
}

// state -> edit -> state2 -> undo -> state -> redo -> state2, over random edit sequences,
// with identical documents at every step. Every third session opens the document's legacy
// seconds form, times a little off the frames, and must edit the frames document.
TEST(TimelineSession, UndoAndRedoRoundTripRandomEdits) {
    int applied = 0;
    for (unsigned seed = 1; seed <= 15; ++seed) {
        // Seeded by the loop counter, so a failure can be repeated from the seed printed with it.
        std::mt19937 rng(seed);
        const TimelinePtr frames = test::randomDoc(rng);
        const bool legacy = seed % 3 == 0;
        TimelineSession session(legacy ? test::legacySeconds(frames, &rng) : frames);
        ASSERT_EQ(session.current()->toJson(), frames->toJson()) << "seed " << seed;
        // Entry 0 is the opened document and entry k the document after the k-th applied edit.
        std::vector<Json> states{session.current()->toJson()};
        std::vector<TimelinePtr> snapshots{session.current()};
        const int start = applied;
        // Random edits may be refused, so up to 60 tries are made for at most 20 applied edits.
        // Staying at 20 also keeps the history below its cap of 50, so the walk back can reach the
        // first state.
        for (int step = 0; step < 60 && applied - start < 20; ++step) {
            const Json before = session.current()->toJson();
            const auto result =
                session.apply("edit", [&](TimelineDraft& d) { test::randomEdit(d, rng); });
            if (!result.ok) {
                ASSERT_EQ(session.current()->toJson(), before);
                continue;
            }
            ++applied;
            const Json after = session.current()->toJson();
            ASSERT_TRUE(session.undo().ok);
            ASSERT_EQ(session.current()->toJson(), before) << "seed " << seed;
            // The redo also puts the session back on the newest state, with an empty redo stack,
            // before the next edit.
            ASSERT_TRUE(session.redo().ok);
            ASSERT_EQ(session.current()->toJson(), after) << "seed " << seed;
            states.push_back(after);
        }
        // All the way back and forth again.
        for (std::size_t k = states.size() - 1; k > 0; --k) {
            ASSERT_TRUE(session.undo().ok);
            ASSERT_EQ(session.current()->toJson(), states[k - 1]) << "seed " << seed;
        }
        for (std::size_t k = 1; k < states.size(); ++k) {
            ASSERT_TRUE(session.redo().ok);
            ASSERT_EQ(session.current()->toJson(), states[k]) << "seed " << seed;
        }
    }
    // The edits landed rather than bouncing off validation.
    EXPECT_GT(applied, 200);
}

}  // namespace
}  // namespace reelmint
