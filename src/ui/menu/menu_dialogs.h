// The small dialogs the menus open: About, the keyboard reference and the frame of
// "Connect an AI agent".
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "contract/tool_contract.h"

class QWidget;

namespace reelmint {

class Overlay;

inline constexpr const char* CATALOG_FAILED_LINE =
    "⚠ Couldn't load the tool catalog — AI tools may be degraded until the server is reachable.";

// The About lines under the tagline: "Timeline contract v<version>" ("?" when unknown) and
// the amber warnings the contract's health calls for, in order.
struct AboutLines {
    QString contract;
    std::vector<QString> warnings;
};
AboutLines aboutLines(const std::string& version, const ContractHealth& health);

// "About <display name>", deleted when closed.
Overlay* openAboutDialog(QWidget* host);
// "Keyboard shortcuts": `sheet` (may be empty) and "Close"; deleted when closed.
Overlay* openShortcutsDialog(QWidget* host, const std::function<QWidget*(QWidget*)>& sheet);
// "Connect an AI agent", shown while the MCP panel store is open; every close closes the
// store.
Overlay* buildMcpDialog(QWidget* host);

}  // namespace reelmint
