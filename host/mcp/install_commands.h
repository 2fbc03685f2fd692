// The two commands with which the editor hands its MCP server to an outside client: an
// install link the OS opens (open_install_link), and the connector bundle handed to the
// Claude desktop app (open_mcp_bundle).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/seam.h"

namespace reelmint {

class HostCommands;

inline constexpr std::string_view NOT_AN_INSTALL_LINK = "refused: not an MCP install link";
inline constexpr std::string_view CLAUDE_NOT_FOUND =
    "Claude Desktop was not found. Install it, then try again.";
inline constexpr std::string_view CLAUDE_DESKTOP_ENTRY = "claude-desktop.desktop";

// Hands an address to the OS, not waiting for what it starts; false when it would not take
// it. QDesktopServices::openUrl unless a test installs a recorder.
using UrlOpener = std::function<bool(const std::string& url)>;
Seam<UrlOpener>& urlOpenerSeam();

// Whether `url` begins with one of the three install prefixes.
bool isMcpInstallLink(std::string_view url);

// Claude Desktop's desktop entry: in each folder of XDG_DATA_DIRS (/usr/local/share:
// /usr/share when unset), then in XDG_DATA_HOME (~/.local/share), each under applications/.
std::optional<std::string> findClaudeDesktopEntry();

// The program and arguments an entry's Exec line starts with `file`: quoting and escapes
// undone, %f %F %u %U replaced by the file, other field codes dropped, "%%" a percent sign;
// the file appended when the line names no place for it. Empty for an entry without Exec.
std::vector<std::string> desktopEntryCommand(const std::string& entryText, const std::string& file);

// Where the application's resources are; resourceDir() by default.
using ResourceDirSource = std::function<std::optional<std::string>()>;

// Adds open_install_link and open_mcp_bundle.
void addMcpInstallCommands(HostCommands& commands, ResourceDirSource resources = {});

}  // namespace reelmint
