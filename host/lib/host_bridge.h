// How the editor reaches the host: the host's command table, which start-up installs here.
// Editor code calls invokeHost and never holds the table itself.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "host/lib/host_commands.h"
#include "lib/seam.h"

namespace reelmint {

using HostBridge =
    std::function<QCoro::Task<HostReply>(std::string name, Json args, HostChannelPtr channel)>;

// Where start-up installs the bridge; tests put a recording one in for a scope.
Seam<HostBridge>& hostBridgeSeam();

// The bridge over `commands`, which must outlive its use.
HostBridge bridgeTo(HostCommands& commands);

// Calls the host command `name` through the installed bridge. Never throws; without a bridge
// (a test that installed none) the call fails with a message and nothing runs.
QCoro::Task<HostReply> invokeHost(std::string name, Json args = Json::object(),
                                  HostChannelPtr channel = nullptr);

}  // namespace reelmint
