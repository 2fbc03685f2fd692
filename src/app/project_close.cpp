/*
 * Connects the close flow to the application's document registry. Each of the closer's four
 * operations builds a registry-backed closer when it is called and passes the project id on. The
 * assembled closer goes into the close flow, which the project switch then uses for its own
 * closes.
 */
#include "app/project_close.h"

#include <stdexcept>

#include "app/project_documents.h"
#include "store/registry_closer.h"

namespace reelmint {
namespace {

ProjectCloser installedCloser() {
    const ProjectDocumentRegistryPtr registry = projectDocuments();
    if (!registry) throw std::logic_error("no project documents installed");
    return registryCloser(registry);
}

}  // namespace

CloseFlow applicationCloseFlow() {
    ProjectCloser closer;
    closer.close = [](std::string id) { return installedCloser().close(std::move(id)); };
    closer.retryClose = [](std::string id) { return installedCloser().retryClose(std::move(id)); };
    closer.discardClose = [](std::string id) {
        return installedCloser().discardClose(std::move(id));
    };
    closer.cancelClose = [](std::string id) { installedCloser().cancelClose(std::move(id)); };
    return closeFlow(std::move(closer));
}

ProjectSwitch useProjectSwitch() {
    return useProjectSwitch(applicationCloseFlow());
}

}  // namespace reelmint
