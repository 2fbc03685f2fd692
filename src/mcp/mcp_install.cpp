/*
 * Builds what a person needs to connect an MCP client to the local server, and runs the installs
 * that go through the host. The client table, the two link builders and the command lines all take
 * their address from mcpEndpoint, so they cannot disagree about it. Links and the connector share
 * runInstall, which turns the host's reply into an outcome, with installFailureMessage choosing
 * the sentence for a failure.
 */
#include "mcp/mcp_install.h"

#include <QByteArray>
#include <array>

#include "brand/brand.h"
#include "host/lib/host_bridge.h"
#include "lib/json.h"
#include "lib/text.h"
#include "lib/uri_component.h"
#include "mcp/mcp_text.h"

namespace reelmint {

namespace {

// The five-line servers object under `key`.
std::string serversObject(std::string_view key) {
    // Key and server name are pasted in without JSON escaping, so neither may contain a quote or a
    // backslash.
    return "{\n  \"" + std::string(key) + "\": {\n    \"" + std::string(BRAND.mcpServerName) +
           "\": { \"type\": \"http\", \"url\": \"" + mcpEndpoint() + "\" }\n  }\n}";
}

QCoro::Task<InstallOutcome> runInstall(std::string command, Json args, Platform where) {
    // Checked before the host is called: elsewhere the outcome is the hint to use the desktop app,
    // and no command is sent.
    if (where.name != "desktop") co_return InstallOutcome{false, std::string(DESKTOP_APP_NEEDED)};
    QCoro::Task<HostReply> asking = invokeHost(std::move(command), std::move(args));
    const HostReply reply = co_await std::move(asking);
    if (reply.ok()) co_return InstallOutcome{true, {}};
    co_return InstallOutcome{false, installFailureMessage(reply)};
}

}  // namespace

std::string mcpEndpoint() {
    return "http://127.0.0.1:" + std::to_string(MCP_PORT) + "/mcp";
}

const std::vector<McpClient>& mcpClients() {
    // Built on the first call and kept, so the returned reference stays valid for the rest of the
    // run.
    static const std::vector<McpClient> clients = [] {
        const std::string name(BRAND.mcpServerName);
        return std::vector<McpClient>{
            {"Cursor", McpInstallKind::CursorLink, "or add to ~/.cursor/mcp.json",
             serversObject("mcpServers")},
            {"VS Code / Copilot", McpInstallKind::VscodeLink, "or add to .vscode/mcp.json",
             serversObject("servers")},
            {"Claude Desktop", McpInstallKind::ClaudeConnector, "installs the bundled connector",
             serversObject("mcpServers")},
            {"Claude Code",
             McpInstallKind::None,
             {},
             "claude mcp add --transport http " + name + " " + mcpEndpoint()},
            {"Codex",
             McpInstallKind::None,
             {},
             "codex mcp add " + name + " --url " + mcpEndpoint()},
        };
    }();
    return clients;
}

std::string cursorInstallUrl() {
    const std::string server = toJsonText(Json{{"type", "http"}, {"url", mcpEndpoint()}}, 0);
    // Base64 can contain "+", "/" and "=", which have meanings of their own in a query. The
    // escaping below turns them into %2B, %2F and %3D.
    const QByteArray config = QByteArray::fromStdString(server).toBase64();
    return "https://" + std::string(CURSOR_WEB_HOST) +
           "/en/install-mcp?name=" + encodeUriComponent(BRAND.mcpServerName) +
           "&config=" + encodeUriComponent(config.toStdString());
}

// The whole compact JSON object is the query, with no parameter name; escaped, it begins with
// %7B%22.
std::string vscodeInstallUrl(bool insiders) {
    const std::string entry = toJsonText(
        Json{{"name", BRAND.mcpServerName}, {"type", "http"}, {"url", mcpEndpoint()}}, 0);
    return std::string(insiders ? "vscode-insiders" : "vscode") + ":mcp/install?" +
           encodeUriComponent(entry);
}

// Decides whether the host's own text is fit for a person. "x is not a function" is replaced by
// the desktop app hint; "Disk is full" is returned unchanged.
std::string installFailureMessage(const HostReply& reply) {
    if (reply.kind == HostReplyKind::NotFound || reply.kind == HostReplyKind::InvalidArgs)
        return std::string(DESKTOP_APP_NEEDED);
    const std::string lower = asciiLower(reply.error);
    // Must be lower case, since they are searched for in the lowered text. The original spelling
    // is what gets returned.
    static constexpr std::array<std::string_view, 4> INTERNAL = {"invoke", "dynamically imported",
                                                                 "is not a function", "undefined"};
    if (lower.empty()) return std::string(DESKTOP_APP_NEEDED);
    for (const std::string_view word : INTERNAL)
        if (lower.find(word) != std::string::npos) return std::string(DESKTOP_APP_NEEDED);
    return reply.error;
}

QCoro::Task<InstallOutcome> openInstallLink(std::string url, Platform where) {
    QCoro::Task<InstallOutcome> running =
        runInstall("open_install_link", Json{{"url", std::move(url)}}, std::move(where));
    co_return co_await std::move(running);
}

QCoro::Task<InstallOutcome> installClaudeConnector(Platform where) {
    QCoro::Task<InstallOutcome> running =
        runInstall("open_mcp_bundle", Json::object(), std::move(where));
    co_return co_await std::move(running);
}

}  // namespace reelmint
