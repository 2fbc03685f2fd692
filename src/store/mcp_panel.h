// Whether the MCP panel is shown, and whether the local MCP server runs, for the places
// that open the panel (the assistant's chip and link, the project picker). The server's
// bridge is not wired here yet, so the running state stays false. Main thread only.
#pragma once

#include <QObject>

namespace reelmint {

class McpPanelStore : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return open_; }
    bool running() const { return running_; }

    void open();
    void close();
    // Asks the server's state again; a no-op until the server's bridge reports it.
    void refresh();

Q_SIGNALS:
    void changed();

private:
    bool open_ = false;
    bool running_ = false;
};

// The process-wide store.
McpPanelStore& useMcpPanel();

}  // namespace reelmint
