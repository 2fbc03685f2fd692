// A per-call channel from a host command back to the editor (media-probe progress). The
// editor makes one per call, so concurrent calls never mix their messages.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "lib/json.h"

namespace reelmint {

class HostChannel;
using HostChannelPtr = std::shared_ptr<HostChannel>;

class HostChannel : public std::enable_shared_from_this<HostChannel> {
public:
    using Receiver = std::function<void(const Json& message)>;

    // Made on the main thread; `receiver` runs there, once per message, in sending order.
    static HostChannelPtr create(Receiver receiver);

    // From any thread. Never throws: a message the editor cannot take is dropped.
    void send(Json message);

    // Main thread. Messages not yet delivered are dropped; the sender carries on.
    void close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

private:
    explicit HostChannel(Receiver receiver) : receiver_(std::move(receiver)) {}
    void deliver(const Json& message);

    Receiver receiver_;  // touched on the main thread only
    std::atomic<bool> closed_{false};
};

}  // namespace reelmint
