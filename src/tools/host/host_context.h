// The base context of a project's tools: the project's store on the editor's file system
// (HostFs) and the application's command runner. Tests put their own factory in for a scope.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/seam.h"
#include "platform/command_runner.h"
#include "tools/tool_context.h"

namespace reelmint {

// Builds the base context of the project `projectId` living in `folder`; may throw.
using HostContextFactory =
    std::function<QCoro::Task<ClientToolContextPtr>(std::string projectId, std::string folder)>;

// Empty: HostFs and applicationCommandRunner().
Seam<HostContextFactory>& hostContextFactorySeam();

// The base context over `folder`, through the installed factory. Its `runner` and
// `baseRunner` are the same runner, and it carries no signal and no origin.
QCoro::Task<ClientToolContextPtr> makeHostContext(std::string projectId, std::string folder);

// The application's one runner of real programs (a HostCommandRunner).
std::shared_ptr<CommandRunner> applicationCommandRunner();

}  // namespace reelmint
