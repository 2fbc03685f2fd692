/*
 * Routes each host call through one shared seam: bridgeTo wraps a command table as a bridge, and
 * invokeHost forwards to whichever bridge is installed when it runs.
 */
#include "host/lib/host_bridge.h"

#include <utility>

namespace reelmint {

Seam<HostBridge>& hostBridgeSeam() {
    static Seam<HostBridge> seam;
    return seam;
}

HostBridge bridgeTo(HostCommands& commands) {
    return [&commands](std::string name, Json args, HostChannelPtr channel) {
        return commands.invoke(std::move(name), std::move(args), std::move(channel));
    };
}

QCoro::Task<HostReply> invokeHost(std::string name, Json args, HostChannelPtr channel) {
    // Held by value, so the callable stays alive in this frame while the call is suspended.
    const HostBridge bridge = hostBridgeSeam().get();
    if (!bridge)
        co_return HostReply{HostReplyKind::Failed, nullptr, "the host bridge is not installed"};
    QCoro::Task<HostReply> call = bridge(std::move(name), std::move(args), std::move(channel));
    co_return co_await std::move(call);
}

}  // namespace reelmint
