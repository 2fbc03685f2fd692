// The export queue with scripted encodes: order and positions, cancelling queued and running
// jobs, failures that never stop the next job, and the staging rename.
#include "export/export_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/async.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"

namespace reelmint::export_queue_test {
namespace {

using test::FaultyFs;
using test::MemoryFs;
using test::runUntilDone;
using test::spinUntil;

class Queue : public ::testing::Test {
protected:
    Queue() {
        memory->addDir("/p/demo/internals");
        memory->addDir("/out");
    }
    ~Queue() override {
        // A job that is still finishing reaches back into this fixture through `this`, and the
        // members are still alive in the destructor's body.
        spinUntil([this] { return !queue.busy(); });
    }

    // An encode that writes its staging file and waits for the test to finish it.
    ExportSpec request(const std::string& name) {
        // The gate is kept in `gates` and copied into the closure. Copies share one state, so
        // resolving or rejecting the one in the map ends the encode waiting on the other.
        ExportSpec s;
        s.store = store;
        s.destPath = "/out/" + name + ".mp4";
        s.stagePath = "/out/" + name + ".part-abcdef.mp4";
        s.filename = name + ".mp4";
        Deferred<void> gate;
        gates[name] = gate;
        // The captures live in the closure and not in the coroutine's frame, so `run` must be kept
        // alive until its task ends. `stage` is a copy because the request itself is moved into
        // the queue.
        s.run = [this, name, gate, stage = s.stagePath](
                    AbortSignalPtr signal, ExportProgressFn) -> QCoro::Task<ExportRunOutcome> {
            // The signal is only recorded, never obeyed: after a cancel the encode still hangs
            // until the test ends it through its gate.
            started.push_back(name);
            signals[name] = signal;
            memory->addFile(stage, "new " + name);
            co_await gate;
            co_return ExportRunOutcome{warnings[name]};
        };
        return s;
    }

    // One ledger per folder, as the application's cache keeps it.
    QCoro::Task<JobLedgerPtr> sharedLedger(ProjectStorePtr s) {
        if (!ledger) ledger = co_await JobLedger::open(std::move(s));
        co_return JobLedgerPtr(ledger);  // a copy: QCoro would move from the member
    }

    // Returns when the queue has accepted the job, and passes on an exception thrown while
    // submitting.
    ExportSubmission submit(ExportSpec s) { return runUntilDone(queue.submitExport(std::move(s))); }

    std::shared_ptr<MemoryFs> memory = std::make_shared<MemoryFs>();
    // Injected faults hit only what goes through `store`. The scripted encodes and the test setup
    // write to `memory` directly and are not affected.
    std::shared_ptr<FaultyFs> faulty = std::make_shared<FaultyFs>(memory);
    ProjectStorePtr store = ProjectStoreAccess::create("/p/demo", faulty);
    std::vector<SettledJob> notes;
    JobLedgerPtr ledger;
    // Declared after `notes` and `ledger`, which its callbacks use, so it is destroyed before
    // them.
    ExportQueue queue{ExportQueueDeps{
        [this](ProjectStorePtr s) { return sharedLedger(std::move(s)); },
        [this](std::string_view, SettledJob job) { notes.push_back(std::move(job)); }}};
    std::map<std::string, Deferred<void>> gates;
    std::map<std::string, AbortSignalPtr> signals;
    std::map<std::string, std::vector<std::string>> warnings;
    std::vector<std::string> started;
};

TEST_F(Queue, RunsOneAtATimeInOrder) {
    memory->addFile("/out/a.mp4", "old a");
    warnings["b"] = {"w1", "w2"};
    const ExportSubmission a = submit(request("a"));
    const ExportSubmission b = submit(request("b"));
    // The position is the number of jobs ahead: none for a, one for b.
    EXPECT_EQ(a.queuePosition, 0);
    EXPECT_EQ(b.queuePosition, 1);
    ASSERT_TRUE(spinUntil([&] { return started.size() == 1; }));
    EXPECT_EQ(queue.listExports().size(), 2u);
    EXPECT_EQ(queue.listExports()[0].state, "running");
    EXPECT_EQ(queue.listExports()[1].state, "queued");
    // Reservations ignore letter case and a trailing slash, so this spelling matches "/out/b.mp4".
    EXPECT_TRUE(queue.isDestinationReserved("/OUT/B.mp4/"));

    gates["a"].resolve();
    ASSERT_TRUE(spinUntil([&] { return started.size() == 2; }));
    EXPECT_EQ(notes.size(), 1u);  // b started only once a had settled
    gates["b"].resolve();
    ASSERT_TRUE(spinUntil([&] { return notes.size() == 2; }));

    // The rename replaces the file that was already there.
    EXPECT_EQ(runUntilDone(store->readText("/out/a.mp4")), "new a");
    EXPECT_FALSE(runUntilDone(store->exists("/out/a.part-abcdef.mp4")));
    EXPECT_EQ(notes[0].detail, "saved as a.mp4");
    EXPECT_EQ(notes[1].detail, "saved as b.mp4 (2 warnings: w1; w2)");
    EXPECT_EQ(notes[0].label, "the export a.mp4");
    EXPECT_FALSE(queue.isDestinationReserved("/out/b.mp4"));
    // A ledger opened separately from the fixture's shared one, so the rows must have reached the
    // store.
    const auto reread = runUntilDone(JobLedger::open(store));
    ASSERT_EQ(reread->list().size(), 2u);
    for (const JobRecord& record : reread->list()) EXPECT_EQ(record.status, JobStatus::Done);
}

TEST_F(Queue, CancelledJobsLeaveTheDestinationAlone) {
    memory->addFile("/out/a.mp4", "old a");
    const ExportSubmission a = submit(request("a"));
    const ExportSubmission b = submit(request("b"));
    ASSERT_TRUE(spinUntil([&] { return started.size() == 1; }));

    // b is cancelled while it waits and a while it runs. For a this only raises the signal; the
    // job settles once its encode ends, which the rejection below brings about.
    EXPECT_TRUE(queue.cancelExport(b.jobId));
    EXPECT_TRUE(queue.cancelExport(a.jobId));
    EXPECT_TRUE(signals["a"]->aborted());
    EXPECT_EQ(queue.listExports()[0].state, "queued");
    gates["a"].reject(std::make_exception_ptr(std::runtime_error("ffmpeg killed")));
    ASSERT_TRUE(spinUntil([&] { return notes.size() == 2; }));

    EXPECT_EQ(started, std::vector<std::string>{"a"});  // b never ran
    // The encode's own "ffmpeg killed" gives way to the cancel message, and b gets a note although
    // its encode never started.
    for (const SettledJob& note : notes) {
        EXPECT_EQ(note.status, JobStatus::Failed);
        EXPECT_EQ(note.error, "export cancelled");
    }
    EXPECT_EQ(runUntilDone(store->readText("/out/a.mp4")), "old a");
    EXPECT_FALSE(runUntilDone(store->exists("/out/a.part-abcdef.mp4")));
    // A job that has settled can no longer be cancelled.
    EXPECT_FALSE(queue.cancelExport(a.jobId));
    EXPECT_TRUE(queue.listExports().empty());
}

TEST_F(Queue, FailuresNeverStopTheNextJob) {
    memory->addFile("/out/a.mp4", "old a");
    submit(request("a"));
    submit(request("b"));
    submit(request("c"));
    ASSERT_TRUE(spinUntil([&] { return started.size() == 1; }));
    gates["a"].reject(std::make_exception_ptr(std::runtime_error("ffmpeg render failed")));
    ASSERT_TRUE(spinUntil([&] { return started.size() == 2; }));
    // b's rename and every ledger write from here on fail.
    faulty->failOperation("rename");
    // The ledger stays unwritable to the end of the test, yet c must still be reported as done: a
    // failed ledger write does not change a job's outcome.
    faulty->failOperation("writeTextFile");
    gates["b"].resolve();
    ASSERT_TRUE(spinUntil([&] { return started.size() == 3; }));
    // c needs a working rename to reach its destination, so this is healed before its gate opens.
    faulty->healOperation("rename");
    gates["c"].resolve();
    ASSERT_TRUE(spinUntil([&] { return notes.size() == 3; }));

    EXPECT_EQ(notes[0].error, "ffmpeg render failed");
    EXPECT_EQ(notes[1].status, JobStatus::Failed);
    EXPECT_EQ(notes[2].status, JobStatus::Done);
    EXPECT_EQ(runUntilDone(store->readText("/out/a.mp4")), "old a");
    EXPECT_FALSE(runUntilDone(store->exists("/out/a.part-abcdef.mp4")));
    // A finished encode whose rename failed is removed as well, and nothing appears under its
    // final name.
    EXPECT_FALSE(runUntilDone(store->exists("/out/b.part-abcdef.mp4")));
    EXPECT_FALSE(runUntilDone(store->exists("/out/b.mp4")));
    EXPECT_EQ(runUntilDone(store->readText("/out/c.mp4")), "new c");
}

TEST_F(Queue, ALedgerThatCannotOpenReleasesTheDestination) {
    memory->addFile("/p/demo/internals/jobs.json", "{}");
    // The file exists but cannot be read, so opening the ledger throws inside the submission. The
    // destination must be free again afterwards, or a later export to it would be blocked.
    faulty->makeUnreadable("/p/demo/internals/jobs.json");
    EXPECT_ANY_THROW(submit(request("a")));
    EXPECT_FALSE(queue.isDestinationReserved("/out/a.mp4"));
    EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace reelmint::export_queue_test
