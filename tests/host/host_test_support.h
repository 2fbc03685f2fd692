// Calling host commands from a test, and small file helpers.
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "host/lib/host_commands.h"
#include "support/run_until_done.h"

namespace reelmint {

// Readable expectations on the kind of a reply.
inline void PrintTo(HostReplyKind kind, std::ostream* out) {
    constexpr const char* NAMES[] = {"Ok", "Failed", "NotFound", "InvalidArgs"};
    *out << NAMES[static_cast<int>(kind)];
}

}  // namespace reelmint

namespace reelmint::test {

// Invokes the command and drives the event loop until it answers.
inline HostReply call(HostCommands& commands, std::string name, Json args,
                      HostChannelPtr channel = nullptr) {
    return runUntilDone(commands.invoke(std::move(name), std::move(args), std::move(channel)),
                        std::chrono::seconds(60));
}

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace reelmint::test
