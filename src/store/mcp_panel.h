// Whether the MCP panel is shown, and whether the local MCP server runs, for everything that
// opens the panel or shows the server's state (the assistant's chip and link, the project
// picker, the menu), so they never disagree. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <functional>

#include "lib/seam.h"

namespace reelmint {

// Whether the server runs, as the host reports it; may throw. The MCP service lives above
// this library, so start-up installs it.
using McpRunningSource = std::function<QCoro::Task<bool>()>;
Seam<McpRunningSource>& mcpRunningSourceSeam();

class McpPanelStore : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return open_; }
    bool running() const { return running_; }

    void openPanel();
    void closePanel();
    // The names the first callers used.
    void open() { openPanel(); }
    void close() { closePanel(); }
    void setRunning(bool running);
    // Asks the source again and stores its answer; no source or any failure stores false.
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
