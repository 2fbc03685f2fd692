#include "host/lib/setup_hook.h"

#include <QStandardPaths>

#include "host/lib/data_folder_migration.h"

namespace reelmint {

void runSetupHook(HostState& state, const McpInit& initMcp) {
    // The XDG data home, the same OS data folder the editor's data root lies in.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty()) migrateDataFolderIn(data.toStdString());

    state.menu = std::make_unique<ApplicationMenu>();

    // The MCP server state lives in `state.mcp` from its init on; the server itself starts
    // only when the editor asks for it.
    if (initMcp) initMcp(state);
}

}  // namespace reelmint
