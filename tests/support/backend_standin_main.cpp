// Serves the stand-in backend on 127.0.0.1:8000 (the build's default server address), open
// and with the echo model, so the AI surface of a development build can be tried by hand.
// `--script <file>`: a JSON array of model round answers ({"kind": "tool_calls",
// "pending_calls": [...]}, {"kind": "text", "final_text": "..."}), replayed one per round
// before the echo model takes over. Stops on Ctrl-C or SIGTERM.
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "support/backend_server.h"

namespace {

using reelmint::Json;

// The round answers of a script file; throws with a message a person can act on.
std::vector<Json> readScript(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read the script " + path);
    std::stringstream text;
    text << file.rdbuf();
    const Json rounds = Json::parse(text.str(), nullptr, false);
    if (!rounds.is_array())
        throw std::runtime_error("the script " + path + " is not a JSON array of round answers");
    std::vector<Json> out;
    for (const Json& round : rounds) {
        if (!round.is_object() || !round.contains("kind"))
            throw std::runtime_error("every round of " + path + " needs an object with a kind");
        out.push_back(round);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Json> script;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "--script" && i + 1 < argc) {
                script = readScript(argv[++i]);
            } else {
                std::fprintf(stderr, "usage: %s [--script <rounds.json>]\n", argv[0]);
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the server's threads start, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        reelmint::test::BackendServer server({.gated = false, .port = 8000});
        using reelmint::test::Answer;
        using reelmint::test::StreamStep;
        for (const Json& round : script)
            server.enqueue("/inference/stream", Answer::events({StreamStep::result(round)}));
        std::printf(
            "Stand-in backend on %s (open, %zu scripted rounds, then the echo model). "
            "Ctrl-C stops it.\n",
            server.base().c_str(), script.size());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
