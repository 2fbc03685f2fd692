/*
 * Runs each job in a coroutine that lists it, awaits its work, settles its final state, drops it
 * and then tells the listener. A close sets one flag, which refuses new jobs, and aborts the
 * signals of the jobs it need not wait for. The count of finishBeforeClose jobs drives idle_,
 * which is what a closing caller awaits.
 */
#include "project/project_job_scope.h"

#include <algorithm>
#include <exception>

#include "project/errors.h"

namespace reelmint {

const char* projectJobPolicyText(ProjectJobPolicy policy) {
    switch (policy) {
        case ProjectJobPolicy::CancelOnClose:
            return "cancelOnClose";
        case ProjectJobPolicy::FinishBeforeClose:
            return "finishBeforeClose";
        case ProjectJobPolicy::Resumable:
            return "resumable";
    }
    return "";
}

const char* projectJobStateText(ProjectJobState state) {
    switch (state) {
        case ProjectJobState::Running:
            return "running";
        case ProjectJobState::Completed:
            return "completed";
        case ProjectJobState::Failed:
            return "failed";
        case ProjectJobState::Cancelled:
            return "cancelled";
        case ProjectJobState::Resumable:
            return "resumable";
    }
    return "";
}

std::shared_ptr<ProjectJobScope> ProjectJobScope::create(JobEnded onEnded) {
    return std::shared_ptr<ProjectJobScope>(new ProjectJobScope(std::move(onEnded)));
}

ProjectJobScope::ProjectJobScope(JobEnded onEnded) : onEnded_(std::move(onEnded)) {
    // No job runs yet, so a wait on an unused scope settles at once.
    idle_.resolve();
}

QCoro::Task<void> ProjectJobScope::runErased(ProjectJobSpec jobSpec, Work work) {
    // Keeps the scope alive across the await, because the code after it still uses jobs_, idle_
    // and onEnded_.
    auto self = shared_from_this();
    if (closing_)
        throw ProjectClosingError("cannot start " + jobSpec.kind + ": the project is closing");
    auto job = std::make_shared<Job>();
    job->info = {"job-" + std::to_string(++started_), std::move(jobSpec.kind), jobSpec.policy,
                 ProjectJobState::Running};
    jobs_.push_back(job);
    // Going from 0 to 1 puts a pending Deferred in place; a second such job goes from 1 to 2 and
    // shares it. forget() counts down and resolves it at 0.
    if (jobSpec.policy == ProjectJobPolicy::FinishBeforeClose && finishing_++ == 0)
        idle_ = Deferred<void>();

    std::exception_ptr error;
    try {
        QCoro::Task<void> task = work(job->controller.signal());
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    // The signal decides before the error does: aborted work that returns normally still ends as
    // Cancelled or Resumable, and aborted work that throws is not Failed.
    if (job->controller.signal()->aborted())
        job->info.state = jobSpec.policy == ProjectJobPolicy::Resumable
                              ? ProjectJobState::Resumable
                              : ProjectJobState::Cancelled;
    else
        job->info.state = error ? ProjectJobState::Failed : ProjectJobState::Completed;
    // Dropped before the listener runs, so a list() call made from there no longer shows this job.
    forget(job);
    if (onEnded_) {
        // A throwing listener is reported on its own and cannot replace the job's result or
        // exception.
        try {
            onEnded_(job->info);
        } catch (...) {
            reportUnhandledException(std::current_exception());
        }
    }
    if (error) std::rethrow_exception(error);
}

void ProjectJobScope::forget(const std::shared_ptr<Job>& job) {
    std::erase(jobs_, job);
    if (job->info.policy == ProjectJobPolicy::FinishBeforeClose && --finishing_ == 0)
        idle_.resolve();
}

bool ProjectJobScope::cancel(const std::string& id) {
    for (const auto& job : jobs_) {
        if (job->info.id != id) continue;
        // Returning right after the abort matters, since its callbacks may change jobs_ and the
        // loop could not go on.
        job->controller.abort("cancelled");
        return true;
    }
    return false;
}

Deferred<void> ProjectJobScope::beginClose() {
    if (!closing_) {
        // Set before the aborts, so a callback that tries to start a job is refused.
        closing_ = true;
        // A copy: the abort callbacks run inside this loop and may start or cancel work.
        const std::vector<std::shared_ptr<Job>> running = jobs_;
        for (const auto& job : running)
            if (job->info.policy != ProjectJobPolicy::FinishBeforeClose)
                job->controller.abort(PROJECT_CLOSING_REASON);
    }
    return idle_;
}

std::vector<ProjectJobInfo> ProjectJobScope::list() const {
    std::vector<ProjectJobInfo> out;
    out.reserve(jobs_.size());
    for (const auto& job : jobs_) out.push_back(job->info);
    return out;
}

}  // namespace reelmint
