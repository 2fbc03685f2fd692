/*
 * Keeps two flags, panel shown and server running, and signals only when one flips. A refresh
 * takes the current source from the seam and starts a detached coroutine that feeds the answer to
 * setRunning.
 */
#include "store/mcp_panel.h"

#include <QPointer>
#include <exception>

#include "lib/async.h"

namespace reelmint {

namespace {

// Nobody awaits this coroutine, so it may outlive the store: the QPointer turns null then and the
// answer is dropped. The source is taken by value to keep it alive across the await.
QCoro::Task<void> refreshFrom(McpRunningSource source, QPointer<McpPanelStore> store) {
    bool running = false;
    try {
        if (source) {
            QCoro::Task<bool> asking = source();
            running = co_await std::move(asking);
        }
    } catch (...) {
        running = false;
    }
    if (store) store->setRunning(running);
}

}  // namespace

Seam<McpRunningSource>& mcpRunningSourceSeam() {
    static Seam<McpRunningSource> seam;
    return seam;
}

void McpPanelStore::openPanel() {
    if (open_) return;
    open_ = true;
    Q_EMIT changed();
}

void McpPanelStore::closePanel() {
    if (!open_) return;
    open_ = false;
    Q_EMIT changed();
}

void McpPanelStore::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    Q_EMIT changed();
}

void McpPanelStore::refresh() {
    fireAndForget(refreshFrom(mcpRunningSourceSeam().get(), QPointer<McpPanelStore>(this)));
}

McpPanelStore& useMcpPanel() {
    static McpPanelStore* store = new McpPanelStore;
    return *store;
}

}  // namespace reelmint
