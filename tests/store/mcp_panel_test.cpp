// The MCP panel store's running state as its source reports it, failures included.
#include "store/mcp_panel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/async.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

QCoro::Task<bool> runningSource() {
    co_return true;
}

QCoro::Task<bool> failingSource() {
    // The co_return after the throw makes this function a coroutine, so the exception is kept in
    // the task and surfaces when it is awaited, not at the call.
    throw std::runtime_error("host gone");
    co_return true;
}

TEST(McpPanelStore, RefreshStoresWhatTheSourceSaysAndFalseOnAnyFailure) {
    McpPanelStore& store = useMcpPanel();
    int changes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&store, &McpPanelStore::changed, [&] { ++changes; });
    struct Case {
        const char* what;
        McpRunningSource source;
        bool running;
    };
    const Case cases[] = {
        {"running", &runningSource, true},
        {"the source throws", &failingSource, false},
        {"running again", &runningSource, true},
        {"no source", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto installed = mcpRunningSourceSeam().overrideForScope(c.source);
        store.refresh();
        // refresh() leaves its work running detached, so it must end before running() is read and
        // while the override is still installed.
        ASSERT_TRUE(drainDetachedTasks(std::chrono::seconds(10)));
        EXPECT_EQ(store.running(), c.running);
    }
    // Each row flips the state left by the one before, starting from not running: true, false,
    // true, false makes 4 changes.
    EXPECT_EQ(changes, 4);
    // The lambda refers to the local counter, and the store outlives this test.
    QObject::disconnect(counting);

    // One store for every opener: opening twice is one change.
    store.openPanel();
    store.openPanel();
    EXPECT_TRUE(useMcpPanel().isOpen());
    store.closePanel();
    EXPECT_FALSE(store.isOpen());
}

}  // namespace
}  // namespace reelmint
