// The state of a process by id, read from /proc, for tests that stop process trees.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// The running children of this process whose command line contains `needle`.
inline std::vector<long> childProcesses(std::string_view needle) {
    std::vector<long> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %ld", &state, &parent) != 2) continue;
        if (parent != ::getpid() || state == 'Z') continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string args((std::istreambuf_iterator<char>(cmdline)),
                               std::istreambuf_iterator<char>());
        if (args.find(needle) != std::string::npos) found.push_back(std::stol(name));
    }
    return found;
}

}  // namespace reelmint::test
