// Benchmarks run two ways: scripts/bench measures them, and scripts/bench-once (in CI, in the
// sanitized test build) runs each once to prove it still runs, with REELMINT_BENCH_ONCE set.
// A benchmark whose input takes long to make or to run there takes a small one through
// `sized`: an argument (->Arg(sized(10000, 200))), a clip's length, a count of rounds.
#pragma once

#include <cstdlib>

namespace reelmint::bench {

inline bool benchOnce() {
    static const bool once = std::getenv("REELMINT_BENCH_ONCE") != nullptr;
    return once;
}

// `measured` when measuring, `once` when run once.
template <class T>
T sized(T measured, T once) {
    return benchOnce() ? once : measured;
}

}  // namespace reelmint::bench
