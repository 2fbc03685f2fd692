/*
 * Runs jobs whose work the tests settle by hand and checks the state in which the scope reports
 * them ended. The work a test hands over mostly waits on a Deferred, which either the test settles
 * or, where the work honours its signal, an abort rejects. The scope's callback writes the end
 * state into a map by job id, and the tests compare that map after running the job's task to its
 * end.
 */
#include "project/project_job_scope.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "project/errors.h"
#include "support/run_until_done.h"
#include "task_outcome.h"

namespace reelmint::test {
namespace {

class JobScope : public ::testing::Test {
protected:
    // Work that waits for its Deferred, or for its signal when it honours it.
    ProjectJobScope::Work waiting(Deferred<void> done, bool honoursSignal = true) {
        return [done, honoursSignal](AbortSignalPtr signal) -> QCoro::Task<void> {
            // The captures belong to the lambda object, which may be gone once the coroutine has
            // suspended; this copy lives in the coroutine's own frame.
            Deferred<void> finished = done;
            Subscription stop;
            if (honoursSignal)
                stop = signal->onAbort([finished, signal]() mutable {
                    finished.reject(std::make_exception_ptr(AbortError(signal->reason())));
                });
            co_await finished;
        };
    }

    // Declared before the scope, so that it outlives the fixture's handle to it; the callback
    // writes here when a job ends.
    std::map<std::string, ProjectJobState> ended;
    ProjectJobScopePtr scope =
        ProjectJobScope::create([this](const ProjectJobInfo& job) { ended[job.id] = job.state; });
};

TEST_F(JobScope, JobsAreNumberedAndEndInTheirState) {
    Deferred<void> first, second, third;
    auto a = scope->run({"tool.download_video"}, waiting(first));
    auto b = scope->run({"tool.generate_image", ProjectJobPolicy::Resumable}, waiting(second));
    auto c = scope->run({"tool.import_media", ProjectJobPolicy::FinishBeforeClose}, waiting(third));
    EXPECT_EQ(
        scope->list(),
        (std::vector<ProjectJobInfo>{
            {"job-1", "tool.download_video", ProjectJobPolicy::CancelOnClose,
             ProjectJobState::Running},
            {"job-2", "tool.generate_image", ProjectJobPolicy::Resumable, ProjectJobState::Running},
            {"job-3", "tool.import_media", ProjectJobPolicy::FinishBeforeClose,
             ProjectJobState::Running}}));

    EXPECT_TRUE(scope->cancel("job-1"));
    EXPECT_FALSE(scope->cancel("job-9"));
    EXPECT_EQ(describe(failureOf(std::move(a))), "cancelled");
    third.reject(std::make_exception_ptr(std::runtime_error("probe failed")));
    EXPECT_EQ(describe(failureOf(std::move(c))), "probe failed");
    second.resolve();
    runUntilDone(std::move(b));
    EXPECT_EQ(ended, (std::map<std::string, ProjectJobState>{{"job-1", ProjectJobState::Cancelled},
                                                             {"job-2", ProjectJobState::Completed},
                                                             {"job-3", ProjectJobState::Failed}}));
    EXPECT_TRUE(scope->list().empty());

    // A job gives its work's value.
    auto valued = [](AbortSignalPtr) -> QCoro::Task<std::string> { co_return "a.mp4"; };
    EXPECT_EQ(runUntilDone(scope->run({"tool.export"}, valued)), "a.mp4");
    // rbegin is the largest key, so the numbering goes on from job-3 even though no job was left
    // running.
    EXPECT_EQ(ended.rbegin()->first, "job-4");
}

TEST_F(JobScope, CloseAbortsWhatMayNotHoldItUpAndWaitsForTheRest) {
    Deferred<void> download, generation, commit;
    auto a = scope->run({"tool.download_video"}, waiting(download));
    auto b = scope->run({"tool.generate_video", ProjectJobPolicy::Resumable}, waiting(generation));
    // This work ignores its signal, so only resolving commit can end it, and the close must wait
    // for that.
    auto c =
        scope->run({"library.commit", ProjectJobPolicy::FinishBeforeClose}, waiting(commit, false));

    Deferred<void> closed = scope->beginClose();
    // Both fail with the same text; the policy shows only in the recorded state, Cancelled for
    // job-1 and Resumable for job-2.
    EXPECT_EQ(describe(failureOf(std::move(a))), "the project is closing");
    EXPECT_EQ(describe(failureOf(std::move(b))), "the project is closing");
    EXPECT_FALSE(closed.settled());
    EXPECT_FALSE(scope->beginClose().settled());
    // A refused run reports nothing to the callback: the map at the end has no fourth job.
    EXPECT_EQ(describe(failureOf(scope->run({"tool.search"}, waiting(Deferred<void>())))),
              "ProjectClosingError: cannot start tool.search: the project is closing");

    commit.resolve();
    runUntilDone(std::move(c));
    EXPECT_TRUE(closed.settled());
    EXPECT_EQ(ended,
              (std::map<std::string, ProjectJobState>{{"job-1", ProjectJobState::Cancelled},
                                                      {"job-2", ProjectJobState::Resumable},
                                                      {"job-3", ProjectJobState::Completed}}));
}

TEST_F(JobScope, AnAbortedJobMayEndAfterItsScopeIsGone) {
    Deferred<void> slow;
    // Ignores the abort for a while, as a child process being killed does.
    auto job = scope->run({"tool.download_video"}, waiting(slow, false));
    scope->beginClose();
    scope.reset();
    spinUntil([] { return false; }, std::chrono::milliseconds(10));
    // The work now ends without an error, yet the job counts as Cancelled, because the abort came
    // first. The callback still runs although the fixture has dropped its scope.
    slow.resolve();
    runUntilDone(std::move(job));
    EXPECT_EQ(ended,
              (std::map<std::string, ProjectJobState>{{"job-1", ProjectJobState::Cancelled}}));
}

}  // namespace
}  // namespace reelmint::test
