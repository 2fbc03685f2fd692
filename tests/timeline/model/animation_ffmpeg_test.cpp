// Compiled curves evaluated by the installed ffmpeg: the export must show on every frame
// what the preview samples, and long curves must get through ffmpeg's expression parser
// inside the filters the exporter wraps them in.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json.h"
#include "lib/numbers.h"
#include "platform/command_runner.h"
#include "platform/process_command_runner.h"
#include "support/run_until_done.h"
#include "timeline/model/animation.h"

namespace reelmint {
namespace {

using test::runUntilDone;

static_assert(std::endian::native == std::endian::little, "reads ffmpeg's f64le as doubles");

// Runs ffmpeg on a filter graph read from a file: a long curve's graph is megabytes, and one
// argument over 128 KiB cannot be passed to a program at all.
CommandResult runGraph(const QTemporaryDir& dir, const std::string& graph,
                       std::vector<std::string> output) {
    const std::string script = dir.filePath(QStringLiteral("graph.txt")).toStdString();
    QFile file(QString::fromStdString(script));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(graph.data(), static_cast<qint64>(graph.size()));
    file.close();

    std::vector<std::string> args{"-y",       "-hide_banner",           "-loglevel",      "error",
                                  "-nostdin", "-filter_complex_script", "file:" + script, "-map",
                                  "[out]"};
    args.insert(args.end(), output.begin(), output.end());
    static ProcessCommandRunner runner;
    return runUntilDone(runner.run("ffmpeg", std::move(args)), std::chrono::seconds(240));
}

struct RandomCurve {
    Curve curve;  // in seconds, as the preview reads the document's seconds view
    std::string expr;
    int in = 0;  // the clip's first frame
    double lo = 0, hi = 0;
};

// 1 to 40 keys at whole frames, the first up to 30 frames before the clip starts, now and
// then two on one frame; whole values in -5..5 that change at every key, so a hold that
// switches a frame late is off by at least 1; every ease, and one that is unknown.
RandomCurve randomCurve(std::mt19937& rng, double fps) {
    const char* const eases[] = {"linear",      "hold",   "ease-in", "ease-out",
                                 "ease-in-out", "spring", nullptr};
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    RandomCurve out;
    out.in = pick(0, 90);
    Json keys = Json::array();
    int frame = pick(-30, 10);
    int value = pick(-5, 5);
    const int count = pick(1, 40);
    for (int i = 0; i < count; ++i) {
        Json key{{"t", frame / fps}, {"v", value}};
        if (const char* ease = eases[pick(0, 6)]) key["ease"] = ease;
        keys.push_back(key);
        out.lo = i == 0 ? value : std::min<double>(out.lo, value);
        out.hi = i == 0 ? value : std::max<double>(out.hi, value);
        frame += pick(0, 12);
        value = (value + 5 + pick(1, 10)) % 11 - 5;
    }
    out.curve = Curve::read(keys);
    out.expr = compileAnim(keys, "t", out.in / fps);
    return out;
}

TEST(CompiledCurves, GiveThePreviewsValueOnEveryFrame) {
    std::mt19937 rng(23);
    for (int rate : {24, 25, 30, 60}) {
        SCOPED_TRACE(rate);
        const double fps = rate;
        // One curve per channel of one aevalsrc running at the canvas rate: sample n is
        // frame n.
        std::vector<RandomCurve> curves;
        std::string exprs;
        int frames = 0;
        for (int c = 0; c < 40; ++c) {
            curves.push_back(randomCurve(rng, fps));
            const RandomCurve& curve = curves.back();
            exprs += (c ? "|" : "") + curve.expr;
            const double lastKey = curve.curve.keys().back().t * fps;
            frames = std::max(frames, curve.in + static_cast<int>(jsRound(lastKey)) + 15);
        }
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string out = dir.filePath(QStringLiteral("curves.f64")).toStdString();
        const std::string graph = "aevalsrc=exprs='" + exprs + "':s=" + std::to_string(rate) +
                                  ":d=" + toFixed(frames / fps, 6) + "[out]";
        const CommandResult run = runGraph(dir, graph, {"-f", "f64le", "file:" + out});
        ASSERT_EQ(run.code, 0) << stderrExcerpt(run.stderr);

        QFile file(QString::fromStdString(out));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        std::vector<double> samples(static_cast<std::size_t>(bytes.size()) / sizeof(double));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(double));
        const std::size_t channels = curves.size();
        const int received = static_cast<int>(samples.size() / channels);
        ASSERT_GE(received, frames - 1);

        int mismatches = 0;
        for (int n = 0; n < received && mismatches < 10; ++n) {
            for (std::size_t c = 0; c < channels; ++c) {
                const RandomCurve& curve = curves[c];
                const double inSec = curve.in / fps;
                const double expected = curve.curve.sample(n / fps - inSec);
                const double got = samples[static_cast<std::size_t>(n) * channels + c];
                const double tolerance = 1e-3 * std::max(curve.hi - curve.lo, 1.0);
                if (std::abs(got - expected) > tolerance && ++mismatches <= 10)
                    ADD_FAILURE() << "frame " << n << " curve " << c << " (in " << curve.in
                                  << "): ffmpeg " << got << ", preview " << expected << "\n"
                                  << curve.expr;
            }
        }
    }
}

// Curve lengths around the chain limit and far beyond it, in each filter the exporter puts
// a curve into: the size of a scale, the angle of a rotate and the alpha of a geq. Each is
// its own case. geq stops at 1,000 keys: it parses its expression once per slice, which
// over 20,000 keys costs most of a minute.
class LongCurves : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(LongCurves, StartInTheExportersFilters) {
    const std::string filter = std::get<0>(GetParam());
    const int n = std::get<1>(GetParam());
    const char* const eases[] = {"linear", "hold", "ease-in", "ease-out", "ease-in-out"};
    Json keys = Json::array();
    for (int i = 0; i < n; ++i)
        keys.push_back(
            Json{{"t", i / 30.0}, {"v", 0.3 + 0.7 * ((i * 7) % 10) / 9.0}, {"ease", eases[i % 5]}});
    auto scaled = [&keys](double factor) {
        Json copy = keys;
        for (Json& key : copy) key["v"] = key["v"].get<double>() * factor;
        return copy;
    };

    std::string stage;
    if (filter == "scale") {
        stage = "scale=w='max(2,round((" + compileAnim(scaled(64), "t") +
                ")/2)*2)':h='max(2,round((" + compileAnim(scaled(48), "t") +
                ")/2)*2)':force_original_aspect_ratio=decrease:force_divisible_by=2:eval=frame";
    } else if (filter == "rotate") {
        stage =
            "rotate=a='(" + compileAnim(scaled(90), "t", 0.5) + ")*PI/180':c=black@0:ow=iw:oh=ih";
    } else {
        stage = "geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='alpha(X,Y)*clip((" +
                compileAnim(keys, "T", 0.5) + "),0,1)'";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string graph = "color=c=red:s=64x48:r=30:d=0.1,format=yuva420p," + stage + "[out]";
    const CommandResult run = runGraph(dir, graph, {"-f", "null", "-"});
    EXPECT_EQ(run.code, 0) << stderrExcerpt(run.stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, LongCurves,
    ::testing::Values(std::tuple("scale", 1), std::tuple("scale", 32), std::tuple("scale", 33),
                      std::tuple("scale", 95), std::tuple("scale", 1000),
                      std::tuple("scale", 20000), std::tuple("rotate", 1), std::tuple("rotate", 32),
                      std::tuple("rotate", 33), std::tuple("rotate", 95),
                      std::tuple("rotate", 1000), std::tuple("rotate", 20000), std::tuple("geq", 1),
                      std::tuple("geq", 32), std::tuple("geq", 33), std::tuple("geq", 95),
                      std::tuple("geq", 1000)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace reelmint
