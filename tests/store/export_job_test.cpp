/*
 * Drives the export job's state directly, with no queue or tool behind it. An export begins with
 * its abort function, takes progress patches made from render records and the total duration, and
 * ends through finish, which drops the abort function. After that, updates are ignored until a
 * reset brings back the idle state. The tests count change signals along the way and check which
 * phases count as running.
 */
#include "store/export_job.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

TEST(ExportJob, FollowsOneExportToItsEnd) {
    ExportJobStore store;
    int changes = 0;
    QObject::connect(&store, &ExportJobStore::changed, [&] { ++changes; });
    EXPECT_FALSE(store.exportRunning());
    EXPECT_EQ(exportPhaseName(store.job().phase), "idle");

    int aborted = 0;
    store.begin([&] { ++aborted; });
    EXPECT_EQ(store.job().phase, ExportPhase::Preparing);
    EXPECT_GT(store.job().startedAt, 0);
    EXPECT_FALSE(store.job().fraction.has_value());
    EXPECT_TRUE(store.exportRunning());
    ASSERT_TRUE(store.abort());
    store.abort()();
    EXPECT_EQ(aborted, 1);

    store.update(progressPatch({30, 60, 2500, 2, false}, 5000));
    EXPECT_EQ(store.job().phase, ExportPhase::Rendering);
    // 2500 of 5000 ms are done, which is half. The remaining 2500 ms at speed 2 take 1.25 s.
    EXPECT_EQ(store.job().fraction, 0.5);
    EXPECT_EQ(store.job().etaSec, 1.25);
    EXPECT_EQ(store.job().speed, 2);
    EXPECT_EQ(store.job().frame, 30);
    EXPECT_TRUE(store.exportRunning());

    ExportJobPatch done;
    done.phase = ExportPhase::Done;
    done.fraction = 1.0;
    done.etaSec = 0.0;
    done.savedTo = std::string("/out/x.mp4");
    store.finish(done);
    EXPECT_FALSE(store.abort());
    EXPECT_FALSE(store.exportRunning());

    // Progress that arrives after the end never brings the job back.
    store.update(progressPatch({31, 60, 2600, 2, false}, 5000));
    EXPECT_EQ(store.job().phase, ExportPhase::Done);
    EXPECT_EQ(store.job().fraction, 1.0);
    EXPECT_EQ(store.job().savedTo, "/out/x.mp4");

    store.reset();
    EXPECT_EQ(store.job().phase, ExportPhase::Idle);
    EXPECT_FALSE(store.job().savedTo.has_value());
    EXPECT_EQ(store.job().startedAt, 0);
    // One signal each for begin, the first update, finish and reset. The late update changed
    // nothing, so it sent none.
    EXPECT_EQ(changes, 4);
}

TEST(ExportJob, RunningOnlyWhilePreparingOrRendering) {
    const std::pair<ExportPhase, bool> phases[] = {
        {ExportPhase::Preparing, true}, {ExportPhase::Rendering, true},  {ExportPhase::Done, false},
        {ExportPhase::Failed, false},   {ExportPhase::Cancelled, false}, {ExportPhase::Idle, false},
    };
    for (const auto& [phase, running] : phases) {
        ExportJobStore store;
        store.begin(nullptr);
        ExportJobPatch patch;
        patch.phase = phase;
        // finish() takes whatever phase the patch holds, which lets the loop put the store into
        // each one, even those that are no end.
        store.finish(patch);
        EXPECT_EQ(store.exportRunning(), running) << exportPhaseName(phase);
    }
    ExportJobStore failed;
    failed.begin(nullptr);
    ExportJobPatch refusal;
    refusal.phase = ExportPhase::Failed;
    refusal.error = std::string("unknown error");
    failed.finish(refusal);
    EXPECT_EQ(failed.job().error, "unknown error");
    // Before ffmpeg reports a speed there is no time left to show.
    const ExportJobPatch first = progressPatch({0, 0, 0, 0, false}, 5000);
    EXPECT_EQ(first.fraction, 0.0);
    ASSERT_TRUE(first.etaSec.has_value());
    // The outer optional says that the patch sets the field, the inner one that no value is known.
    // Applying it therefore clears an older estimate instead of leaving it in place.
    EXPECT_FALSE(first.etaSec->has_value());
}

}  // namespace
}  // namespace reelmint
