/*
 * Runs cases against the process-wide import job store and checks which jobs it lists, with what
 * name, fraction and phase. Jobs are entered either directly with begin() or by withImportJob()
 * around a coroutine; progress arrives directly or through the progress seam. Since the store
 * outlives a case, TearDown() finishes whatever is still listed, and the case that connects to the
 * store's signal ends that connection itself.
 */
#include "store/import_jobs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lib/abort.h"
#include "lib/async.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::runUntilDone;

class ImportJobs : public ::testing::Test {
protected:
    void TearDown() override {
        // The store is process-wide: nothing a case began may reach the next one.
        const std::vector<ImportJob> left = useImportJobs().jobs();
        // Iterates the copy because finish() takes jobs out of the store's own list.
        for (const ImportJob& job : left) useImportJobs().finish(job.path);
    }
};

TEST_F(ImportJobs, ProgressChangesOnlyABegunJob) {
    struct Case {
        const char* name;
        std::uint64_t read;
        std::uint64_t total;
        std::optional<double> fraction;
        const char* phase;
    };
    // The fraction is read over total, capped at 1: 25 of 100 gives 0.25, 150 of 100 gives 1.0. A
    // total of 0 means the size is unknown, so there is no fraction and the phase stays at
    // reading. Reaching the total moves the phase to analysing.
    const Case cases[] = {
        {"part read", 25, 100, 0.25, IMPORT_PHASE_READING},
        {"size unknown", 10, 0, std::nullopt, IMPORT_PHASE_READING},
        {"everything read", 100, 100, 1.0, IMPORT_PHASE_ANALYSING},
        {"more than the size", 150, 100, 1.0, IMPORT_PHASE_ANALYSING},
    };
    ImportJobsStore& jobs = useImportJobs();
    int changes = 0;
    QObject watching;  // ends the connection with the case
    QObject::connect(&jobs, &ImportJobsStore::changed, &watching, [&] { ++changes; });

    // Progress for a path that was not begun must neither create a job nor emit changed().
    jobs.progress("/m/never.mp4", 5, 10);
    EXPECT_TRUE(jobs.jobs().empty());
    EXPECT_EQ(changes, 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jobs.begin("/m/a.mp4");
        ASSERT_EQ(jobs.jobs().size(), 1u);
        EXPECT_EQ(jobs.jobs()[0], (ImportJob{"/m/a.mp4", "a.mp4", std::nullopt, "reading"}));
        jobs.progress("/m/a.mp4", c.read, c.total);
        EXPECT_EQ(jobs.jobs()[0].fraction, c.fraction);
        EXPECT_EQ(jobs.jobs()[0].phase, c.phase);
        jobs.finish("/m/a.mp4");
        EXPECT_TRUE(jobs.jobs().empty());
    }
}

TEST_F(ImportJobs, KeysAreOnePathWhateverItsSlashes) {
    ImportJobsStore& jobs = useImportJobs();
    jobs.begin("C:\\m\\a.mp4");
    jobs.begin("C:/m/a.mp4");  // the same file: not a second job
    jobs.begin("/m/b.mov", std::string("Holiday"));
    jobs.begin("/m/dir/");
    ASSERT_EQ(jobs.jobs().size(), 3u);
    EXPECT_EQ(jobs.jobs()[0].path, "C:/m/a.mp4");
    EXPECT_EQ(jobs.jobs()[0].name, "a.mp4");
    EXPECT_EQ(jobs.jobs()[1].name, "Holiday");
    EXPECT_EQ(jobs.jobs()[2].name, "/m/dir/");  // no last segment: the path itself

    jobs.progress("C:\\m\\a.mp4", 1, 2);
    EXPECT_EQ(jobs.jobs()[0].fraction, 0.5);
    jobs.finish("C:\\m\\a.mp4");
    EXPECT_EQ(jobs.jobs().size(), 2u);
}

TEST_F(ImportJobs, ProbeReportsReachTheBegunJob) {
    const auto sink = importProgressSeam().overrideForScope(importJobsProgressSink());
    useImportJobs().begin("/m/a.mp4");
    importProgressSeam().get()("/m/a.mp4", 3, 4);
    // No job was begun for this path, so the report has to be dropped; 3 of 4 on the other one
    // gives 0.75.
    importProgressSeam().get()("/m/other.mp4", 3, 4);
    ASSERT_EQ(useImportJobs().jobs().size(), 1u);
    EXPECT_EQ(useImportJobs().jobs()[0].fraction, 0.75);
}

TEST_F(ImportJobs, AJobLastsExactlyAsLongAsItsWork) {
    enum class End { Succeed, Throw, Cancel };
    for (const End end : {End::Succeed, End::Throw, End::Cancel}) {
        SCOPED_TRACE(int(end));
        Deferred<int> gate;
        // The task runs up to the gate before withImportJob() returns, which is why the job is
        // already listed below. The gate is captured by copy and shares its state with the outer
        // one, so settling it there resumes the coroutine.
        auto task = withImportJob("/m\\clip.mov", [gate]() -> QCoro::Task<int> {
            const int value = co_await gate;
            co_return value + 1;
        });
        ASSERT_EQ(useImportJobs().jobs().size(), 1u);
        EXPECT_EQ(useImportJobs().jobs()[0].path, "/m/clip.mov");
        EXPECT_EQ(useImportJobs().jobs()[0].name, "clip.mov");

        if (end == End::Succeed) gate.resolve(41);
        if (end == End::Throw) gate.reject(std::make_exception_ptr(std::runtime_error("bad")));
        if (end == End::Cancel) gate.reject(std::make_exception_ptr(AbortError("stopped")));
        if (end == End::Succeed) {
            EXPECT_EQ(runUntilDone(std::move(task)), 42);
        } else {
            EXPECT_ANY_THROW(runUntilDone(std::move(task)));
        }
        EXPECT_TRUE(useImportJobs().jobs().empty());
    }
}

}  // namespace
}  // namespace reelmint
