// Google Benchmark main with a Qt application, for benchmarks of code that needs one: a widget
// application where a display is present (the compositor needs it for its OpenGL context, the
// inspector for its widgets), else a core one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_once.h"

namespace {

// Run once, each benchmark's whole wall time, its set-up included, follows its row: what it
// costs the test run.
class WallTimeReporter : public benchmark::ConsoleReporter {
public:
    WallTimeReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        if (!reports.empty())
            std::fprintf(stdout, "  %.1f s in all: %s\n", seconds,
                         reports.front().benchmark_name().c_str());
        std::fflush(stdout);
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
    const bool display =
        qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    std::unique_ptr<QCoreApplication> app = display
                                                ? std::make_unique<QApplication>(argc, argv)
                                                : std::make_unique<QCoreApplication>(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (reelmint::bench::benchOnce()) {
        WallTimeReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
