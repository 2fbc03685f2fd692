// Serves the stand-in backend on 127.0.0.1:8000 (the build's default server address), open
// and with the echo model, so the AI surface of a development build can be tried by hand.
// Stops on Ctrl-C or SIGTERM.
#include <csignal>
#include <cstdio>
#include <exception>

#include "support/backend_server.h"

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the server's threads start, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        reelmint::test::BackendServer server({.gated = false, .port = 8000});
        std::printf("Stand-in backend on %s (open, echo model). Ctrl-C stops it.\n",
                    server.base().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
