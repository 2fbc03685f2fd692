// The "online" window event: the network came back. Listeners (the sign-in state) hear it
// on the app-wide event hub, where tests fire it too; the OS side is the network
// reachability Qt reports, watched once the application asks for it.
#pragma once

#include <string_view>

namespace reelmint {

inline constexpr std::string_view EVENT_ONLINE = "online";

// Emits EVENT_ONLINE each time the reachability the OS reports turns online from anything
// else. False when no reachability backend could be loaded (the event then never fires by
// itself). Main thread; call once.
bool watchNetworkReachability();

}  // namespace reelmint
