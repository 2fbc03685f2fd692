// The one executor of commits to a project's authoritative state: through the open
// document's gate when there is one, else under the folder's lock. The final file write
// must still pass the writing store's session-liveness guard.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "project/mutation.h"
#include "storage/project_lock.h"

namespace reelmint {

struct MutationOptions {
    std::optional<MutationOrigin> origin;
    AbortSignalPtr signal;
};

namespace detail {
using ErasedCommit = std::function<QCoro::Task<void>(MutationAuthorityPtr, MutationContextPtr)>;
QCoro::Task<void> runErasedMutation(std::string projectDir, std::string label, ErasedCommit commit,
                                    MutationOptions opts);
}  // namespace detail

// `commit(doc, ctx)` (a MutationAuthorityPtr and a MutationContextPtr) gives a QCoro::Task.
// On the gated path it receives the document and the lease context, and must call
// ctx->markCommitted() after a real change; without a document both are null. Gives commit's own
// result or exception; a closing project without a document, and the gate's refusals, throw the
// typed errors of project/errors.h.
template <class F>
auto runProjectMutation(std::string projectDir, std::string label, F commit,
                        MutationOptions opts = {})
    -> QCoro::Task<TaskValue<std::invoke_result_t<F&, MutationAuthorityPtr, MutationContextPtr>>> {
    using T = TaskValue<std::invoke_result_t<F&, MutationAuthorityPtr, MutationContextPtr>>;
    // Bound to locals before awaiting; see withProjectLock.
    if constexpr (std::is_void_v<T>) {
        detail::ErasedCommit erased = std::move(commit);
        co_await detail::runErasedMutation(std::move(projectDir), std::move(label),
                                           std::move(erased), std::move(opts));
    } else {
        auto result = std::make_shared<std::optional<T>>();
        detail::ErasedCommit erased = [result, commit = std::move(commit)](
                                          MutationAuthorityPtr doc,
                                          MutationContextPtr ctx) mutable -> QCoro::Task<void> {
            result->emplace(co_await commit(std::move(doc), std::move(ctx)));
        };
        co_await detail::runErasedMutation(std::move(projectDir), std::move(label),
                                           std::move(erased), std::move(opts));
        co_return std::move(**result);
    }
}

}  // namespace reelmint
