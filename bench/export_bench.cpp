// Exports: the command builder over a project-scale timeline (the graph, every input and
// every caption file, as the export preflight pays for them), and whole exports run by
// ffmpeg for their CPU and memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/media_fixture.h"
#include "bench_once.h"
#include "generated_timeline.h"
#include "platform/resource_dir.h"
#include "timeline/render/branding.h"
#include "timeline/render/render_command.h"

namespace {

void BM_BuildRenderCommand(benchmark::State& state) {
    const reelmint::TimelinePtr timeline =
        reelmint::bench::generatedTimeline(static_cast<int>(state.range(0)));
    std::size_t graph = 0;
    std::size_t captionFiles = 0;
    for (auto _ : state) {
        const reelmint::RenderPlan plan = reelmint::buildRenderCommand(timeline, "/out/x.mp4");
        graph = plan.filterComplex.size();
        captionFiles = plan.assFiles.size();
        benchmark::DoNotOptimize(plan.args.data());
    }
    state.counters["graph_kb"] = static_cast<double>(graph) / 1024;
    state.counters["caption_files"] = static_cast<double>(captionFiles);
}
BENCHMARK(BM_BuildRenderCommand)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

// Whole exports run by ffmpeg, against the same edit written by hand.
namespace {

using reelmint::Json;
using reelmint::bench::sized;

// The height of the sources and of the exports.
const int LINES = sized(1080, 180);

const reelmint::test::MediaFixtures& exportMedia() {
    static const reelmint::test::MediaFixtures media(
        (QCoreApplication::applicationDirPath() + "/../bench-media").toStdString());
    return media;
}

// Source `n` of the reference edit: 5 s of 1080p30 pictures and a tone, BT.709 as camera and
// phone footage is (other sources are converted to it, which the hand graph does not do).
std::string referenceSource(int n) {
    const std::string size = std::to_string(LINES * 16 / 9) + "x" + std::to_string(LINES);
    return exportMedia().make(
        "export-source-" + std::to_string(n) + (LINES == 1080 ? "" : "-" + size) + ".mp4",
        {"-f",
         "lavfi",
         "-i",
         "testsrc2=s=" + size + ":r=30:d=5",
         "-f",
         "lavfi",
         "-i",
         "sine=f=" + std::to_string(300 + 100 * n) + ":d=5:sample_rate=48000",
         "-vf",
         "scale=out_color_matrix=bt709:out_range=tv",
         "-c:v",
         "libx264",
         "-preset",
         "veryfast",
         "-crf",
         "18",
         "-pix_fmt",
         "yuv420p",
         "-colorspace",
         "bt709",
         "-color_primaries",
         "bt709",
         "-color_trc",
         "bt709",
         "-c:a",
         "aac",
         "-ar",
         "48000",
         "-shortest"});
}

struct ChildUsage {
    int status = -1;
    double cpuSec = 0;
    double peakRssMb = 0;
};

// Runs `program` with `args` (stdout and stderr discarded) and reports its own CPU and peak
// memory from wait4.
ChildUsage runChild(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    ChildUsage usage;
    rusage ru{};
    int status = 0;
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return usage;
    usage.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usage.cpuSec = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    usage.peakRssMb = static_cast<double>(ru.ru_maxrss) / 1024;
    return usage;
}

// bench/export/hand_graph.sh, which the build's configure step copies into the build folder
// (bench/export/ beside bin/), wherever that folder lies.
std::string handGraphScript() {
    const QString script =
        QCoreApplication::applicationDirPath() + "/../bench/export/hand_graph.sh";
    return QFileInfo(script).isFile() ? QDir::cleanPath(script).toStdString() : std::string();
}

// The branding a default export of a `width` x `height` canvas carries: the bundled assets,
// found as the application finds them.
std::optional<reelmint::Branding> brandingFor(double width, double height) {
    const std::optional<std::string> brand = reelmint::bundledBrandDir();
    if (!brand) return std::nullopt;
    const std::string_view ratio = reelmint::brandRatio(width, height);
    return reelmint::Branding{*brand + "/" + reelmint::watermarkFile(ratio),
                              *brand + "/" + reelmint::endcardFile(ratio)};
}

Json clipJson(const std::string& id, const std::string& kind, const std::string& path, double si,
              double so, double tin, double tout, Json extra = Json::object()) {
    Json clip = {{"id", id},         {"kind", kind},       {"media_ref", path},   {"source_in", si},
                 {"source_out", so}, {"timeline_in", tin}, {"timeline_out", tout}};
    clip.update(extra);
    return clip;
}

// The argument list ffmpeg gets for `timeline` (a seconds document), without the progress
// pipe, which no one reads here.
std::vector<std::string> exportArgs(const Json& timeline, const std::string& out,
                                    const reelmint::ExportOptions& options) {
    std::vector<std::string> args =
        reelmint::buildRenderCommand(reelmint::Timeline::fromJson(timeline), out, options).args;
    const auto progress = std::find(args.begin(), args.end(), "-progress");
    if (progress != args.end()) args.erase(progress, progress + 2);
    return args;
}

// The reference edit three ways: as the export renders it by default (branded: watermark
// and end card), unbranded, and written by hand.
void BM_ExportReferenceEdit(benchmark::State& state) {
    const std::string script = handGraphScript();
    if (script.empty()) {
        state.SkipWithError("bench/export/hand_graph.sh not found beside the program's folder");
        return;
    }
    const int side = static_cast<int>(state.range(0));
    const std::optional<reelmint::Branding> branding = brandingFor(side * 16 / 9, side);
    if (!branding) {
        state.SkipWithError("the bundled brand folder was not found");
        return;
    }
    const std::string a = referenceSource(0);
    const std::string b = referenceSource(1);
    const std::string c = referenceSource(2);
    const Json fade = {{"kind", "crossfade"}, {"duration", 1}};
    Json video =
        Json::array({clipJson("a", "video", a, 0, 4.5, 0, 4.5),
                     clipJson("b", "video", b, 0.5, 4.5, 4.5, 8.5, {{"transition_in", fade}}),
                     clipJson("c", "video", c, 0.5, 5, 8.5, 13, {{"transition_in", fade}})});
    Json audio = Json::array({clipJson("aa", "audio", a, 0, 4.5, 0, 4.5),
                              clipJson("ab", "audio", b, 0.5, 4.5, 4.5, 8.5),
                              clipJson("ac", "audio", c, 0.5, 5, 8.5, 13)});
    const Json timeline = {{"canvas", {{"width", side * 16 / 9}, {"height", side}, {"fps", 30}}},
                           {"tracks",
                            {{{"id", "v"}, {"kind", "video"}, {"z", 1}, {"clips", video}},
                             {{"id", "a"}, {"kind", "audio"}, {"z", 0}, {"clips", audio}}}}};
    QTemporaryDir dir;
    reelmint::ExportOptions options;
    options.quality = "medium";
    const std::vector<std::string> ours =
        exportArgs(timeline, dir.filePath("ours.mp4").toStdString(), options);
    options.branding = branding;
    const std::vector<std::string> branded =
        exportArgs(timeline, dir.filePath("branded.mp4").toStdString(), options);
    const std::vector<std::string> hand{script, a, b, c, dir.filePath("hand.mp4").toStdString()};
    double oursCpu = 0;
    double brandedCpu = 0;
    double handCpu = 0;
    const int rounds = sized(3, 1);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const ChildUsage mine = runChild("ffmpeg", ours);
            const ChildUsage marked = runChild("ffmpeg", branded);
            const ChildUsage theirs = runChild("/bin/sh", hand);
            if (mine.status != 0 || marked.status != 0 || theirs.status != 0) {
                state.SkipWithError("an export failed");
                return;
            }
            oursCpu += mine.cpuSec;
            brandedCpu += marked.cpuSec;
            handCpu += theirs.cpuSec;
        }
    }
    const double runs = rounds * static_cast<double>(state.iterations());
    state.counters["ours_cpu_s"] = oursCpu / runs;
    state.counters["branded_cpu_s"] = brandedCpu / runs;
    state.counters["hand_cpu_s"] = handCpu / runs;
    state.counters["cpu_ratio"] = oursCpu / handCpu;
    state.counters["branded_vs_unbranded"] = brandedCpu / oursCpu;
}
BENCHMARK(BM_ExportReferenceEdit)->Arg(LINES)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ExportPeakMemory(benchmark::State& state) {
    const std::string sources[] = {referenceSource(0), referenceSource(1), referenceSource(2)};
    Json video = Json::array();
    Json audio = Json::array();
    const int clips = static_cast<int>(state.range(0));
    for (int i = 0; i < clips; ++i) {
        const std::string& path = sources[i % 3];
        const double si = (i % 4) * 0.5;
        video.push_back(clipJson("v" + std::to_string(i), "video", path, si, si + 1, i, i + 1));
        audio.push_back(clipJson("a" + std::to_string(i), "audio", path, si, si + 1, i, i + 1));
    }
    const Json timeline = {{"canvas", {{"width", LINES * 16 / 9}, {"height", LINES}, {"fps", 30}}},
                           {"tracks",
                            {{{"id", "v"}, {"kind", "video"}, {"z", 1}, {"clips", video}},
                             {{"id", "a"}, {"kind", "audio"}, {"z", 0}, {"clips", audio}}}}};
    QTemporaryDir dir;
    // What a default export asks for: no size, quality or rate, the encoder's own preset,
    // and the branding.
    reelmint::ExportOptions options;
    options.branding = brandingFor(LINES * 16 / 9, LINES);
    const std::vector<std::string> args =
        exportArgs(timeline, dir.filePath("out.mp4").toStdString(), options);
    double peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        const ChildUsage run = runChild("ffmpeg", args);
        if (run.status != 0) {
            state.SkipWithError("the export failed");
            return;
        }
        peak = std::max(peak, run.peakRssMb);
        cpu += run.cpuSec;
    }
    state.counters["peak_rss_mb"] = peak;
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExportPeakMemory)->Arg(sized(100, 4))->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
