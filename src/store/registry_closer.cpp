/*
 * Adapts a document registry to the four callbacks a project is closed through: both closing
 * attempts reduce their outcome to its `ok` flag, a discard drops it, and a cancel passes straight
 * on.
 */
#include "store/registry_closer.h"

#include "project/document_registry.h"

namespace reelmint {
namespace {

QCoro::Task<bool> succeeded(QCoro::Task<CloseOutcome> closing) {
    const CloseOutcome outcome = co_await std::move(closing);
    co_return outcome.ok;
}

// Every discard ends the document; its outcome says nothing more.
QCoro::Task<void> discarded(QCoro::Task<CloseOutcome> discarding) {
    co_await std::move(discarding);
}

}  // namespace

// The callbacks share ownership of the registry, keeping it alive as long as a copy of the closer
// exists.
ProjectCloser registryCloser(std::shared_ptr<ProjectDocumentRegistry> registry) {
    ProjectCloser closer;
    closer.close = [registry](std::string id) { return succeeded(registry->close(std::move(id))); };
    closer.retryClose = [registry](std::string id) {
        return succeeded(registry->retryClose(std::move(id)));
    };
    closer.discardClose = [registry](std::string id) {
        return discarded(registry->discardClose(std::move(id)));
    };
    closer.cancelClose = [registry](std::string id) { registry->cancelClose(id); };
    return closer;
}

}  // namespace reelmint
