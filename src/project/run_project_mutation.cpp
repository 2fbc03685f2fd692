/*
 * Sends a commit down one of two routes. With an authority for the folder it goes through
 * runMutation and receives the document and a context; without one it runs under the folder lock
 * and receives two nulls.
 */
#include "project/run_project_mutation.h"

#include "project/errors.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "storage/project_session.h"

namespace reelmint {

Seam<MutationAuthorityLookup>& mutationAuthoritySeam() {
    static Seam<MutationAuthorityLookup> seam;
    return seam;
}

MutationAuthorityPtr findMutationAuthority(const std::string& projectDir) {
    // An installed lookup decides alone: when it gives null, the open documents are not searched.
    if (const MutationAuthorityLookup lookup = mutationAuthoritySeam().get())
        return lookup(projectDir);
    return openDocumentByDir(projectDir);
}

namespace detail {

QCoro::Task<void> runErasedMutation(std::string projectDir, std::string label, ErasedCommit commit,
                                    MutationOptions opts) {
    // Operations are bound to locals before awaiting; see withProjectLock.
    if (MutationAuthorityPtr doc = findMutationAuthority(projectDir)) {
        // The session id is read here, so the request names the open of the project that was found
        // by this lookup.
        MutationRequest request{label, doc->documentSessionId(), std::move(opts.origin),
                                std::move(opts.signal)};
        std::function<QCoro::Task<void>(MutationContextPtr)> gated =
            [doc, commit](MutationContextPtr ctx) -> QCoro::Task<void> {
            co_await commit(doc, std::move(ctx));
        };
        co_await doc->runMutation(std::move(request), std::move(gated));
        co_return;
    }
    // Tested before the lock is taken: having no authority does not mean the project is closed,
    // and a commit under the lock could otherwise run beside its close.
    if (isProjectClosing(projectDir))
        throw ProjectClosingError("cannot " + label + ": the project is closing");
    std::function<QCoro::Task<void>()> locked = [commit]() -> QCoro::Task<void> {
        co_await commit(nullptr, nullptr);
    };
    co_await withProjectLock(std::move(projectDir), std::move(locked));
}

}  // namespace detail

}  // namespace reelmint
