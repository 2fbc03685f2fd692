/*
 * Subscribes listeners to the process-wide event hub, emits events and checks who was called and
 * in what order. A subscription lasts as long as its handle, so tests must let go of their handles
 * or later tests would meet their listeners.
 */
#include "lib/events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lib/async.h"

namespace reelmint {
namespace {

TEST(EventHub, DeliversInOrderUntilTheHandleEnds) {
    EventHub& hub = EventHub::instance();
    std::vector<std::string> seen;
    auto a = hub.on(EVENT_OS_DROP, [&](const Json& d) { seen.push_back("a" + toJsonText(d, 0)); });
    auto b = hub.on(EVENT_OS_DROP, [&](const Json&) { seen.push_back("b"); });
    auto other = hub.on(EVENT_TOGGLE_PLAY, [&](const Json&) { seen.push_back("other"); });

    hub.emit(EVENT_OS_DROP, Json{{"target", "track"}});
    a.reset();
    // Without the first handle only "b" is called, and the listener of the other event has stayed
    // silent throughout.
    hub.emit(EVENT_OS_DROP);
    EXPECT_EQ(seen, (std::vector<std::string>{R"(a{"target":"track"})", "b", "b"}));
    b.reset();
    other.reset();
    EXPECT_EQ(hub.listenerCount(EVENT_OS_DROP), 0u);
}

TEST(EventHub, ListenersMayUnsubscribeOthersAndThrowingOnesAreContained) {
    EventHub& hub = EventHub::instance();
    std::vector<std::exception_ptr> reported;
    const auto hook = unhandledExceptionSeam().overrideForScope(
        [&](std::exception_ptr e) { reported.push_back(e); });

    int laterCalls = 0;
    // Declared before the first listener, which captures it by reference and ends it. That
    // listener subscribes earlier and so runs earlier, while the one it removes is still waiting
    // in the same emit.
    Subscription later;
    auto first = hub.on(EVENT_FILES_CHANGED, [&](const Json&) {
        later.reset();
        throw std::runtime_error("listener failed");
    });
    later = hub.on(EVENT_FILES_CHANGED, [&](const Json&) { ++laterCalls; });
    int lastCalls = 0;
    auto last = hub.on(EVENT_FILES_CHANGED, [&](const Json&) { ++lastCalls; });

    hub.emit(EVENT_FILES_CHANGED);
    EXPECT_EQ(laterCalls, 0);  // removed before its turn came
    EXPECT_EQ(lastCalls, 1);   // the throw did not stop delivery
    ASSERT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace reelmint
