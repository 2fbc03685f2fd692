/*
 * Assembles the context that a project's tools start from, either through a factory installed in
 * the seam or from the project store and the shared command runner.
 */
#include "tools/host/host_context.h"

#include <utility>

#include "storage/project_store_access.h"
#include "tools/host/host_command_runner.h"
#include "tools/host/host_fs.h"

namespace reelmint {

Seam<HostContextFactory>& hostContextFactorySeam() {
    static Seam<HostContextFactory> seam;
    return seam;
}

std::shared_ptr<CommandRunner> applicationCommandRunner() {
    // One runner serves every default context, so its program places are worked out once, on the
    // first call.
    static const std::shared_ptr<CommandRunner> runner = std::make_shared<HostCommandRunner>();
    return runner;
}

QCoro::Task<ClientToolContextPtr> makeHostContext(std::string projectId, std::string folder) {
    // The local copy keeps the factory alive while its task is awaited, even if the seam is
    // changed meanwhile. Its result is passed on as it is, null included.
    if (const HostContextFactory factory = hostContextFactorySeam().get()) {
        auto making = factory(std::move(projectId), std::move(folder));
        ClientToolContextPtr made = co_await std::move(making);
        co_return made;
    }
    auto ctx = std::make_shared<ClientToolContext>();
    ctx->store = ProjectStoreAccess::create(folder, std::make_shared<HostFs>());
    ctx->runner = applicationCommandRunner();
    ctx->baseRunner = ctx->runner;
    ctx->projectId = std::move(projectId);
    co_return ctx;
}

}  // namespace reelmint
