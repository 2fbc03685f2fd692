/*
 * Follows timelines between memory and disk while reads and writes are slow, failing or cut off.
 * An edit returns before its save is done, so tests hold or fail file operations through faulty
 * and then let settle run the remaining work. The order matters: a hold or failure has to be in
 * place before the edit that starts the save. Pauses between retries are recorded in sleeps, and
 * the later recovery rounds in shots, which fireRecovery sets off by hand.
 */
#include "project/timeline_persistence.h"

#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "storage/project_session.h"
#include "task_outcome.h"

namespace reelmint {
namespace {

using test::clips;
using test::clipStart;
using test::describe;
using test::failureOf;
using test::moveTo;
using test::runUntilDone;
using test::spinUntil;

class TimelineLoad : public test::EngineTest {};

TEST_F(TimelineLoad, TheFileIsCanonicalisedAndAFailedReadRetried) {
    memory->addFile(file(), R"({"canvas": {"width": 1080, "height": 1920, "fps": 30},
        "tracks": [{"id": "v1", "kind": "video", "clips": []},
                   {"id": "a1", "kind": "audio", "clips": [], "z": 7}],
        "failures": [], "x_custom": 1})");
    faulty->failOperation("readTextFile");
    int reads = 0;
    // The hook acts before the outcome of a call is decided. Reads one and two fail, the third is
    // healed just in time, and so only the pauses of 15 and 30 occur.
    faulty->onCall([&](const test::FsCall& call) {
        if (call.op == "readTextFile" && ++reads == 3) faulty->healOperation("readTextFile");
    });
    const TimelinePtr loaded = runUntilDone(loadTimeline(store));
    EXPECT_EQ(sleeps, (std::vector<int>{15, 30}));
    // The file has no units and its first track no z, so both are filled in on loading. The z of 7
    // and the unknown x_custom key are kept.
    EXPECT_EQ(*loaded->find("units"), "frames");
    EXPECT_EQ(*loaded->tracks()[0]->find("z"), 0);
    EXPECT_EQ(*loaded->tracks()[1]->find("z"), 7);
    EXPECT_EQ(*loaded->find("x_custom"), 1);

    faulty->failOperation("readTextFile");
    EXPECT_NE(describe(failureOf(loadTimeline(store))), "");
    // The hook still counts, but it heals only on the third read overall. The second load
    // therefore uses up all four tries, giving seven reads.
    EXPECT_EQ(reads, 3 + 4);
}

class TimelineSaves : public test::EngineTest {};

TEST_F(TimelineSaves, EditsDuringASaveCostOneMoreWriteOfTheLatestState) {
    open(clips(3));
    Deferred<void> held = faulty->hold("writeTextFile");
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)));
    // The first save must be under way before the next edits arrive. Otherwise all three edits
    // could share one write and the count would be 1.
    ASSERT_TRUE(spinUntil([&] { return saveAttempts() == 1; }));
    runUntilDone(applyOp(store, "move_clip", moveTo(1, 45)));
    runUntilDone(applyOp(store, "move_clip", moveTo(2, 85)));
    held.resolve();
    settle();

    // Three edits cost two writes, since the two made during the first save share the second.
    EXPECT_EQ(saveAttempts(), 2u);
    const TimelinePtr saved = onDisk();
    EXPECT_EQ(clipStart(saved, 0), 5);
    EXPECT_EQ(clipStart(saved, 2), 85);
    // The first save wrote an older revision: it never marks the timeline clean.
    std::vector<std::optional<bool>> savedDirty;
    for (const auto& c : changes)
        if (c.source == "saved") savedDirty.push_back(c.dirty);
    EXPECT_EQ(savedDirty, (std::vector<std::optional<bool>>{true, false}));
    EXPECT_FALSE(document->timeline()->isDirty());
}

TEST_F(TimelineSaves, AnUnreachableFolderRetriesThenRecoversOnItsOwn) {
    open(clips(2));
    faulty->failOperation("writeTextFile");
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)));
    settle();

    // A round is one try and three retries, with pauses of 20, 40 and 60 between them. Each failed
    // try is announced, and after the round a single recovery timer of 5000 ms is left waiting.
    EXPECT_EQ(saveAttempts(), 4u);
    EXPECT_EQ(sleeps, (std::vector<int>{20, 40, 60}));
    const std::vector<std::string> seen = sources();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "save-failed"), 4);
    EXPECT_EQ(changes.back().dirty, true);
    EXPECT_EQ(notice, WRITE_RECOVERY_NOTICE);
    ASSERT_EQ(pendingShots(), 1u);
    EXPECT_EQ(shots.back().delay, std::chrono::milliseconds(5000));
    EXPECT_TRUE(hasWriteRecovery(DIR));

    // Still gone: another round, and the loop goes on.
    fireRecovery();
    settle();
    EXPECT_EQ(saveAttempts(), 8u);
    EXPECT_EQ(pendingShots(), 1u);

    // The drive is back: the next round saves, the Unsaved flag and the notice clear.
    faulty->healOperation("writeTextFile");
    fireRecovery();
    settle();
    // Eight tries were used by the two failed rounds. The third round succeeds at its first try
    // and so adds just one.
    EXPECT_EQ(saveAttempts(), 9u);
    EXPECT_EQ(changes.back().source, "saved");
    EXPECT_EQ(changes.back().dirty, false);
    EXPECT_EQ(clipStart(onDisk(), 0), 5);
    EXPECT_FALSE(notice);
    EXPECT_EQ(pendingShots(), 0u);
    EXPECT_FALSE(hasWriteRecovery(DIR));
}

TEST_F(TimelineSaves, ClosingTheProjectStopsTheRecoveryLoop) {
    open(clips(2));
    faulty->failOperation("writeTextFile");
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)));
    settle();
    ASSERT_EQ(pendingShots(), 1u);
    // The trailing slash is deliberate: the folder must be recognised as the same one however its
    // path is written.
    cancelWriteRecovery(std::string(DIR) + "/");
    EXPECT_EQ(pendingShots(), 0u);
    EXPECT_FALSE(hasWriteRecovery(DIR));
}

TEST_F(TimelineSaves, ACloseWaitsForASaveInItsRetryPause) {
    open(clips(2));
    faulty->failOperation("writeTextFile");
    // Keeps the pause after the first failed write open, so the close below arrives while the save
    // is neither writing nor finished.
    holdSleeps = true;
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)));
    ASSERT_TRUE(spinUntil([&] { return heldSleeps.size() == 1; }));
    auto closed = std::make_shared<test::Pending<CloseOutcome>>();
    auto closing = test::collect(registry->close(ID), closed);
    faulty->healOperation("writeTextFile");
    // Gives the close twenty turns of the event loop to finish too early. The disk already works
    // again, so only the open pause can be holding it back.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(closed->result);
    EXPECT_EQ(document->phase(), ProjectPhase::Saving);

    heldSleeps[0].resolve();
    ASSERT_TRUE(spinUntil([&] { return closed->result.has_value(); }));
    EXPECT_EQ(*closed->result, CloseOutcome{true});
    EXPECT_EQ(document->phase(), ProjectPhase::Closed);
    EXPECT_EQ(clipStart(onDisk(), 0), 5);
}

TEST_F(TimelineSaves, AFailedCloseTriesTheDiskAfreshAndARetrySaves) {
    open(clips(2));
    faulty->failOperation("writeTextFile");
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)));
    settle();
    ASSERT_EQ(saveAttempts(), 4u);

    // The autosave spent its retries: the close re-arms a full budget of its own.
    EXPECT_EQ(runUntilDone(registry->close(ID)), CloseOutcome{false});
    EXPECT_EQ(saveAttempts(), 8u);
    EXPECT_EQ(document->phase(), ProjectPhase::CloseFailed);
    // A failed close does not drop the document. It stays registered with its unsaved edit, which
    // is what makes retryClose possible.
    EXPECT_EQ(registry->firstCloseFailed(), document);
    EXPECT_TRUE(document->timeline()->isDirty());
    EXPECT_EQ(clipStart(document->timeline()->current(), 0), 5);

    faulty->healOperation("writeTextFile");
    EXPECT_EQ(runUntilDone(registry->retryClose(ID)), CloseOutcome{true});
    EXPECT_EQ(saveAttempts(), 9u);
    EXPECT_EQ(clipStart(onDisk(), 0), 5);
    EXPECT_EQ(document->phase(), ProjectPhase::Closed);
}

TEST_F(TimelineSaves, AWriteOfAnEndedSessionIsAbandonedForGood) {
    open(clips(2));
    const std::string before = fileText();
    Deferred<void> held = faulty->hold("writeTextFile");
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)));
    ASSERT_TRUE(spinUntil([&] { return saveAttempts() == 1; }));
    // The session ends while the write is held, so the save finds itself without a session when it
    // continues.
    runUntilDone(test::awaited(closeProjectSession(DIR)));
    held.resolve();
    settle();

    EXPECT_EQ(fileText(), before);
    // An ended session is no disk fault: the save is neither retried nor handed to the recovery
    // loop, and the user gets no notice.
    EXPECT_EQ(saveAttempts(), 1u);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(pendingShots(), 0u);
    EXPECT_FALSE(notice);
    EXPECT_EQ(changes.back().source, "save-failed");
}

// Discarding a project while its autosave is renaming into place on a slow disk, then opening
// it again at once: the rename in flight lands before the reopen reads the file, and the save
// queued behind it never starts, so nothing of the discarded document lands over the file
// the reopened project writes.
TEST_F(TimelineSaves, ADiscardedDocumentsSaveNeverLandsOverAReopen) {
    open(clips(2));
    Deferred<void> held = faulty->hold("rename");
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 5)));
    // The first save, with the clip at 5, is now stuck in its rename. The next edit to 6 can
    // therefore only wait behind it.
    ASSERT_TRUE(spinUntil([&] { return faulty->pathsOf("rename").size() == 1; }));
    runUntilDone(applyOp(store, "move_clip", moveTo(0, 6)));  // queued behind the held save

    auto discarded = std::make_shared<test::Pending<CloseOutcome>>();
    auto discarding = test::collect(registry->discardClose(ID), discarded);
    auto reopened = std::make_shared<test::Pending<ProjectDocumentPtr>>();
    auto reopening = test::collect(registry->open(ID), reopened);
    // Remembers whether the reopened project was already edited while the rename was held, so that
    // the edit is made once on either path.
    bool edited = false;
    const auto editReopened = [&] {
        document = *reopened->result;
        ASSERT_TRUE(runUntilDone(applyOp(store, "move_clip", moveTo(1, 50)))["ok"]);
        settle();
        edited = true;
    };
    // Whatever is let through before the held rename ends, the reopened project edits.
    if (spinUntil([&] { return reopened->result.has_value(); }, std::chrono::milliseconds(200)))
        editReopened();
    // If the reopen had not waited, its edit would be on disk by now and this rename would replace
    // it, putting the second clip back at 40.
    held.resolve();
    ASSERT_TRUE(spinUntil([&] { return reopened->result && discarded->result; }));
    if (!edited) editReopened();
    settle();

    EXPECT_EQ(*discarded->result, CloseOutcome{true});
    const TimelinePtr saved = onDisk();
    // The 50 comes from the reopened project. The 5 shows that it read the file after the held
    // rename, and the absence of 6 that the queued save never ran.
    EXPECT_EQ(clipStart(saved, 1), 50);
    EXPECT_EQ(clipStart(saved, 0), 5);
}

}  // namespace
}  // namespace reelmint
