// How outside MCP clients are told about the editor's server: the endpoint, each client's
// configuration text and, where the client can take one, its one-click install through the
// host (a link the OS opens, or the connector bundle handed to the desktop app).
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/lib/host_commands.h"
#include "platform/platform.h"

namespace reelmint {

// "http://127.0.0.1:19787/mcp".
std::string mcpEndpoint();

// What a failed install shows when the reason is about the editor's insides.
inline constexpr std::string_view DESKTOP_APP_NEEDED =
    "Installing from here needs the desktop app. Use the config below.";

enum class McpInstallKind { None, CursorLink, VscodeLink, ClaudeConnector };

struct McpClient {
    std::string label;
    McpInstallKind install = McpInstallKind::None;
    std::string note;    // empty: none
    std::string config;  // the text to copy
};

// In display order: Cursor, VS Code / Copilot, Claude Desktop, Claude Code, Codex.
const std::vector<McpClient>& mcpClients();

// https://<Cursor web host>/en/install-mcp?name=..&config=<Base64 of the server object>.
std::string cursorInstallUrl();
// vscode:mcp/install?<the whole entry as JSON>, or vscode-insiders:.
std::string vscodeInstallUrl(bool insiders = false);

struct InstallOutcome {
    bool ok = false;
    std::string message;  // shown as it stands when not ok
    bool operator==(const InstallOutcome&) const = default;
};

// What the user reads for a failed install: the host's own refusal as it stands; an empty
// text, our dispatch's refusals and texts about calling into the editor become the
// desktop-app text, since the user cannot act on them.
std::string installFailureMessage(const HostReply& reply);

// The host's open_install_link; off the desktop, the desktop-app text without asking it.
QCoro::Task<InstallOutcome> openInstallLink(std::string url, Platform where = platform());
// The host's open_mcp_bundle, likewise.
QCoro::Task<InstallOutcome> installClaudeConnector(Platform where = platform());

}  // namespace reelmint
