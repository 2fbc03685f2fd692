// Installing an update end to end: the package streamed from a loopback stand-in to disk, its
// signature checked, unpacked beside the installation and swapped in. The package holds
// <MiB> of content, half random (incompressible) and half patterned, deflated.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "generated_timeline.h"
#include "host/lib/updater.h"
#include "platform/exit_request.h"
#include "run_to_end.h"
#include "support/update_feed.h"

namespace {

namespace fs = std::filesystem;
using namespace reelmint;

// Writes exactly `bytes` bytes in chunks of 1 MiB, the last cut to what remains: 512 KiB asked for
// writes half a chunk. The fixed seed gives the same random content on each run, so package sizes
// stay comparable.
void writeContent(const std::string& path, std::size_t bytes, bool random) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 engine(7);
    std::string chunk(1 << 20, '\0');
    for (std::size_t written = 0; written < bytes; written += chunk.size()) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            // The patterned word changes every 4096 bytes, so 512 equal words follow each other,
            // which deflate shrinks well. The product may wrap, which is defined for unsigned
            // values.
            const std::uint64_t word = random ? engine() : 0x0123456789abcdefULL * (i / 4096 + 1);
            std::memcpy(chunk.data() + i, &word, 8);
        }
        out.write(chunk.data(), std::streamsize(std::min(chunk.size(), bytes - written)));
    }
}

// One signed package per size, made once: its folder, and the stand-in serving it.
struct Release {
    std::string root;
    // Must stay declared before publicKey: members are initialised in the order of declaration,
    // and publicKey is read from the signer.
    test::MinisignSigner signer;
    test::UpdateFeedServer server;
    std::string publicKey;

    explicit Release(int mib) : publicKey(signer.encodedPublicKey()) {
        root =
            (fs::temp_directory_path() / ("reelmint-update-bench-" + std::to_string(mib))).string();
        // Clears what an earlier run left behind if it ended before its destructor ran.
        fs::remove_all(root);
        fs::create_directories(root + "/content");
        // Half of `mib` MiB in bytes: 200 << 19 is 104857600, or 100 MiB for each of the two
        // files.
        const std::size_t half = std::size_t(mib) << 19;
        writeContent(root + "/content/random.bin", half, true);
        writeContent(root + "/content/pattern.bin", half, false);
        std::vector<test::ZipEntry> entries =
            test::zipEntriesOf(test::installationTree("0.13.0", root + "/marker"));
        entries.push_back({"share/reelmint/random.bin", {}, 0100644, root + "/content/random.bin"});
        entries.push_back(
            {"share/reelmint/pattern.bin", {}, 0100644, root + "/content/pattern.bin"});
        test::writeZip(root + "/reelmint.zip", entries);
        // The loose content can go only once writeZip has packed it; the signature below is then
        // made over the finished zip.
        fs::remove_all(root + "/content");
        server.serve("/packages/reelmint.zip", root + "/reelmint.zip");
        server.setFeed(
            test::UpdateFeedServer::feedFor("0.13.0", server.url("/packages/reelmint.zip"),
                                            test::signPackage(signer, root + "/reelmint.zip"))
                .dump());
    }
    ~Release() {
        // The server stops before the package it serves is deleted.
        server.stop();
        fs::remove_all(root);
    }
};

// The library may call a benchmark function several times to settle its iteration count; the
// static map keeps the package between those calls and removes its folder at program exit. If
// making one throws, the entry stays null and the next call tries again.
Release& releaseOf(int mib) {
    static std::map<int, std::unique_ptr<Release>> made;
    auto& release = made[mib];
    if (!release) release = std::make_unique<Release>(mib);
    return *release;
}

void BM_UpdateInstall(benchmark::State& state) {
    Release& release = releaseOf(int(state.range(0)));
    // Held until the function returns, so an exit requested during an install runs this empty
    // handler and the benchmark goes on.
    const auto quit = exitHandlerSeam().overrideForScope([] {});
    const std::string inst = release.root + "/inst";
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration left the new version in place, so each one starts again from a
        // fresh 0.12.0 tree, with the clock paused.
        fs::remove_all(inst);
        test::writeTree(inst + "/app", test::installationTree("0.12.0", release.root + "/marker"));
        UpdaterPlace place{
            inst + "/app", applicationInstallLayout(), inst + "/app/bin/reelmint", {}};
        const std::string feed = release.server.feedUrl();
        Updater updater(UpdaterSettings{feed, release.publicKey}, "0.12.0", std::move(place));
        state.ResumeTiming();

        bench::HeapPeak heap;
        bench::runToEnd(updater.install());
        heap.sample();
        peak = std::max(peak, heap.peak());
        if (!updater.relaunchPending()) state.SkipWithError("the update was not installed");
    }
    fs::remove_all(inst);
    state.counters["peak_heap"] = double(peak);
    // Counts the content before deflate, 200 << 20 = 209715200 bytes per install, not the smaller
    // zip that is streamed.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (state.range(0) << 20));
}

// 200 MiB is the figure; 2 MiB keeps a run in CI short.
BENCHMARK(BM_UpdateInstall)->Arg(200)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
