// CPU time of the calling thread, for benchmarks that measure the main thread's share of
// work that also runs on the pool.
#pragma once

#include <time.h>

namespace reelmint::bench {

inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace reelmint::bench
