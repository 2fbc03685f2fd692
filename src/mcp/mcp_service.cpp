/*
 * Passes status, start and stop requests to the host's MCP server and turns its JSON replies into
 * McpStatus values. Off the desktop the three requests answer a default status without reaching
 * the host. A refused status request also reads as the default, while a refused start or stop
 * throws the host's text. initMcp joins the stored preference to the start and turns a failure
 * into a log line, so start-up goes on.
 */
#include "mcp/mcp_service.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "host/lib/host_bridge.h"
#include "lib/local_storage.h"
#include "lib/tovel_error.h"
#include "mcp/mcp_bridge.h"
#include "platform/platform.h"

namespace reelmint {

Q_LOGGING_CATEGORY(mcpLog, "reelmint.mcp")

namespace {

bool onDesktop() {
    return platform().name == "desktop";
}

// The host's {running, port}; what is missing or of another type reads as stopped on
// MCP_PORT.
McpStatus statusFrom(const Json& value) {
    McpStatus status;
    if (!value.is_object()) return status;
    if (const auto running = value.find("running"); running != value.end() && running->is_boolean())
        status.running = running->get<bool>();
    if (const auto port = value.find("port"); port != value.end() && port->is_number_integer()) {
        // Read at full width before the range check: 70000 leaves the port at MCP_PORT, where
        // narrowing first would have wrapped it to 4464.
        const std::int64_t number = port->get<std::int64_t>();
        if (number >= 0 && number <= 65535) status.port = std::uint16_t(number);
    }
    return status;
}

}  // namespace

Json McpStatus::toJson() const {
    return Json{{"running", running}, {"port", port}};
}

bool mcpEnabledPreference() {
    // A choice the file refused is still held by the settings object for this run.
    const std::optional<std::string> stored = LocalStorage::shared().getItem(MCP_ENABLED_KEY);
    // An empty optional differs from "false", so a user who never chose gets the server; a stored
    // "0" counts as on too.
    return stored != "false";
}

void setMcpEnabledPreference(bool on) {
    LocalStorage::shared().setItem(MCP_ENABLED_KEY, on ? "true" : "false");
}

QCoro::Task<McpStatus> mcpStatus() {
    if (!onDesktop()) co_return McpStatus{};
    QCoro::Task<HostReply> asking = invokeHost("mcp_status");
    const HostReply reply = co_await std::move(asking);
    // The caller cannot tell a refusal from a stopped server here; reply.error is dropped.
    co_return reply.ok() ? statusFrom(reply.value) : McpStatus{};
}

QCoro::Task<McpStatus> startMcpServer() {
    if (!onDesktop()) co_return McpStatus{};
    // Listening before the socket accepts anyone, so a client that connects at once is
    // answered.
    startMcpBridge();
    QCoro::Task<HostReply> starting = invokeHost("mcp_start", Json{{"port", MCP_PORT}});
    const HostReply reply = co_await std::move(starting);
    // Thrown rather than returned as a stopped status, so the caller has the reason to show.
    if (!reply.ok()) throw std::runtime_error(reply.error);
    co_return statusFrom(reply.value);
}

QCoro::Task<McpStatus> stopMcpServer() {
    if (!onDesktop()) co_return McpStatus{};
    QCoro::Task<HostReply> stopping = invokeHost("mcp_stop");
    const HostReply reply = co_await std::move(stopping);
    if (!reply.ok()) throw std::runtime_error(reply.error);
    co_return statusFrom(reply.value);
}

QCoro::Task<void> initMcp() {
    // Storage is read only on the desktop, since the first test decides elsewhere.
    if (!onDesktop() || !mcpEnabledPreference()) co_return;
    try {
        QCoro::Task<McpStatus> starting = startMcpServer();
        co_await std::move(starting);
    } catch (...) {
        // Catches what the bridge throws as well as the host's refusal, since startMcpServer runs
        // both.
        qCWarning(mcpLog).noquote() << "[mcp] server did not start; external agents cannot connect"
                                    << QString::fromStdString(errorText(std::current_exception()));
    }
}

}  // namespace reelmint
