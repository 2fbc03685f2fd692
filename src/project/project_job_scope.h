// The long-running work of an open document (downloads, model calls, probing, proxying,
// transcription), tracked so that closing the project can cancel it or wait for it.
//
// A scope lives in a shared_ptr that its running jobs hold: a job aborted at close may end
// after a cancelled close replaced the scope, or after the document is gone. Callers reach
// the scope through the document each time. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/abort.h"
#include "lib/async.h"

namespace reelmint {

enum class ProjectJobPolicy {
    // Aborted at close; the close does not wait. Downloads, model calls, probing, proxying,
    // transcription, indexing.
    CancelOnClose,
    // Not aborted; the close waits. Only a short commit already admitted, never unbounded
    // network or render work.
    FinishBeforeClose,
    // Aborted at close after the caller stored a durable resume id; the close does not wait.
    Resumable,
};

enum class ProjectJobState { Running, Completed, Failed, Cancelled, Resumable };

// "cancelOnClose", "finishBeforeClose", "resumable".
const char* projectJobPolicyText(ProjectJobPolicy policy);
// "running", "completed", "failed", "cancelled", "resumable".
const char* projectJobStateText(ProjectJobState state);

// The reason a job's signal carries when the close aborts it.
inline constexpr const char* PROJECT_CLOSING_REASON = "the project is closing";

struct ProjectJobSpec {
    std::string kind;  // a stable kind name ("tool.<name>" from the tool host)
    ProjectJobPolicy policy = ProjectJobPolicy::CancelOnClose;
};

struct ProjectJobInfo {
    std::string id;  // "job-1", "job-2", ... in start order, per scope
    std::string kind;
    ProjectJobPolicy policy = ProjectJobPolicy::CancelOnClose;
    ProjectJobState state = ProjectJobState::Running;
    bool operator==(const ProjectJobInfo&) const = default;
};

class ProjectJobScope : public std::enable_shared_from_this<ProjectJobScope> {
public:
    // Told the final state of each job as it is forgotten.
    using JobEnded = std::function<void(const ProjectJobInfo&)>;
    using Work = std::function<QCoro::Task<void>(AbortSignalPtr)>;

    static std::shared_ptr<ProjectJobScope> create(JobEnded onEnded = {});

    // Runs `work(signal)` (a callable giving a QCoro::Task) as a tracked job and gives its
    // result or exception; `work` must honour the signal for cancellation to be real. A
    // closing scope refuses with ProjectClosingError "cannot start <kind>: the project is
    // closing", before anything runs.
    template <class F>
    auto run(ProjectJobSpec jobSpec, F work)
        -> QCoro::Task<TaskValue<std::invoke_result_t<F&, AbortSignalPtr>>> {
        using T = TaskValue<std::invoke_result_t<F&, AbortSignalPtr>>;
        // Bound to locals before awaiting; see withProjectLock.
        if constexpr (std::is_void_v<T>) {
            Work erased = std::move(work);
            co_await runErased(std::move(jobSpec), std::move(erased));
        } else {
            auto result = std::make_shared<std::optional<T>>();
            Work erased = [result, work = std::move(work)](
                              AbortSignalPtr signal) mutable -> QCoro::Task<void> {
                result->emplace(co_await work(std::move(signal)));
            };
            co_await runErased(std::move(jobSpec), std::move(erased));
            co_return std::move(**result);
        }
    }

    // Aborts one running job; false when no such job runs.
    bool cancel(const std::string& id);

    // Closes admission for good, aborts every running job that must not hold up the close
    // (with PROJECT_CLOSING_REASON) and gives waitForIdle(). Calling it again only waits.
    Deferred<void> beginClose();

    // Settles once no "finishBeforeClose" job runs.
    Deferred<void> waitForIdle() const { return idle_; }

    // Every job still tracked, in start order.
    std::vector<ProjectJobInfo> list() const;

    bool isClosing() const { return closing_; }

    ProjectJobScope(const ProjectJobScope&) = delete;
    ProjectJobScope& operator=(const ProjectJobScope&) = delete;

private:
    struct Job {
        ProjectJobInfo info;
        AbortController controller;
    };

    explicit ProjectJobScope(JobEnded onEnded);
    QCoro::Task<void> runErased(ProjectJobSpec jobSpec, Work work);
    void forget(const std::shared_ptr<Job>& job);

    JobEnded onEnded_;
    std::vector<std::shared_ptr<Job>> jobs_;
    std::uint64_t started_ = 0;
    int finishing_ = 0;  // running "finishBeforeClose" jobs
    bool closing_ = false;
    Deferred<void> idle_;
};

using ProjectJobScopePtr = std::shared_ptr<ProjectJobScope>;

}  // namespace reelmint
