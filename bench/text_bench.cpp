// One caption bitmap as the preview asks for it once per text key: three wrapped lines at
// 115 px in a bundled family, outlined and shadowed, in the render plan's caption box of a
// 1080x1920 canvas (972 wide, the argument high). Target: at most 16 ms, one frame. Needs a
// GUI application: run under xvfb-run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <optional>

#include "preview/text.h"

namespace {

void BM_RasterizeText(benchmark::State& state) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    reelmint::TextLayer layer;
    layer.text = "Every caption we draw lands inside one frame";  // three lines at 115 px
    layer.box = reelmint::Rect{54, 0, 972, double(state.range(0))};
    layer.fontPx = 115;
    layer.color = "#ffffff";
    layer.font = "Poppins";
    layer.bold = true;
    layer.outline = reelmint::TextOutline{6, "#000000"};
    layer.shadow = reelmint::TextShadow{4, "#000000b3"};
    for (auto _ : state) {
        std::optional<QImage> image = reelmint::rasterizeText(layer);
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel("target <= 16 ms");
}
BENCHMARK(BM_RasterizeText)->Arg(1920)->Unit(benchmark::kMillisecond);

}  // namespace
