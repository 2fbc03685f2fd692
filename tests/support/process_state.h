// The state of a process by id, read from /proc, for tests that stop process trees.
#pragma once

#include <fstream>
#include <string>

namespace reelmint::test {

// 'R', 'S', 'Z' (exited, not yet reaped) ...; 0 when the process is gone.
inline char processState(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return 0;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Running, as opposed to gone or a zombie waiting to be reaped.
inline bool isAlive(long pid) {
    const char state = processState(pid);
    return state != 0 && state != 'Z';
}

}  // namespace reelmint::test
