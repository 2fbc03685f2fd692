#include "store/mcp_panel.h"

namespace reelmint {

void McpPanelStore::open() {
    if (open_) return;
    open_ = true;
    Q_EMIT changed();
}

void McpPanelStore::close() {
    if (!open_) return;
    open_ = false;
    Q_EMIT changed();
}

void McpPanelStore::refresh() {}

McpPanelStore& useMcpPanel() {
    static McpPanelStore* store = new McpPanelStore;
    return *store;
}

}  // namespace reelmint
