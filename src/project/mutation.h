// The vocabulary of a commit to a project's authoritative state (timeline, library
// catalogue, project settings), and the seam through which the mutation executor finds the
// open document that must admit it.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/abort.h"
#include "lib/seam.h"

namespace reelmint {

// The agent execution that asked for a change; absent for the user's own edits and for
// outside (MCP) calls.
struct MutationOrigin {
    std::string chatSessionId;
    std::int64_t branchId = 0;
    std::int64_t executionId = 0;
};

struct MutationRequest {
    std::string operation;  // a stable name used in messages ("project.settings", ...)
    std::string documentSessionId;
    std::optional<MutationOrigin> origin;
    AbortSignalPtr signal;
};

// What an operation holding the document's lease is handed.
struct MutationContext {
    std::string projectId;
    std::string sessionId;
    std::uint64_t baseRevision = 0;
    // Throws the gate's refusal when the commit may no longer land; call it right before
    // the synchronous commit.
    std::function<void()> assertCanCommit;
    // Call when the operation really changed state.
    std::function<void()> markCommitted;
};

using MutationContextPtr = std::shared_ptr<MutationContext>;

// An open project document as the mutation executor sees it: the one that admits commits
// to its project while it is open, retained after a failed close, or closing.
class MutationAuthority {
public:
    virtual ~MutationAuthority() = default;
    virtual std::string documentSessionId() const = 0;
    // Admits, queues and runs `operation` under the document's lease; gives its outcome or
    // the admission's refusal. Keeps `operation` alive until it has settled.
    virtual QCoro::Task<void> runMutation(
        MutationRequest request,
        std::function<QCoro::Task<void>(MutationContextPtr)> operation) = 0;
};

using MutationAuthorityPtr = std::shared_ptr<MutationAuthority>;

// Finds the authority document of a project folder, or null when none is open.
using MutationAuthorityLookup = std::function<MutationAuthorityPtr(const std::string& projectDir)>;

// A lookup that stands in for the open documents (a bare gate, in tests of commits that need
// no document). Without one, the executor asks openDocumentByDir (project/open_document.h).
Seam<MutationAuthorityLookup>& mutationAuthoritySeam();

MutationAuthorityPtr findMutationAuthority(const std::string& projectDir);

}  // namespace reelmint
