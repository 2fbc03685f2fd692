// The agent's timeline read and the chat's mention picker on a project-scale timeline. The
// read runs whenever the model asks and must stay well below a network round; the picker
// rebuilds on every keystroke and must fit inside a frame. `result_chars` is the size of
// the read's compact JSON text: the model sees at most 200,000 characters of a result, so
// it shows what size of timeline a whole read still fits.
#include <benchmark/benchmark.h>

#include <string>

#include "generated_timeline.h"
#include "lib/json.h"
#include "lib/text.h"
#include "timeline/read/mention_options.h"
#include "timeline/read/timeline_read.h"

namespace {

using reelmint::EditorContext;
using reelmint::TimelineReadArgs;

EditorContext editorContext() {
    return {"p1", 1530, reelmint::sharedIds({"clip_10000042"}), reelmint::FrameRange{900, 1200},
            std::nullopt};
}

void readTimeline(benchmark::State& state, const TimelineReadArgs& args) {
    const auto& timeline = reelmint::bench::generatedTimeline(static_cast<int>(state.range(0)));
    const EditorContext context = editorContext();
    std::string text;
    for (auto _ : state) {
        const reelmint::Json result = reelmint::getTimelineRead(*timeline, args, "p1", context);
        text = reelmint::toJsonText(result, 0);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["result_chars"] = static_cast<double>(reelmint::utf16Length(text));
}

void BM_GetTimelineRead(benchmark::State& state) {
    readTimeline(state, {});
}
BENCHMARK(BM_GetTimelineRead)->Arg(5000)->Unit(benchmark::kMillisecond);

// Ten seconds at the generated timeline's 30 fps.
void BM_GetTimelineWindow(benchmark::State& state) {
    readTimeline(state, {.startFrame = 1500, .endFrame = 1800, .captionDetail = false});
}
BENCHMARK(BM_GetTimelineWindow)->Arg(5000)->Unit(benchmark::kMillisecond);

// "gap" matches nothing on the generated timeline (its clips abut), so every option is
// looked at; "clip_" fills the picker from the first clips.
void BM_MentionOptions(benchmark::State& state, const char* query) {
    reelmint::MentionSource source;
    source.timeline = reelmint::bench::generatedTimeline(static_cast<int>(state.range(0)));
    source.playheadFrame = 1530;
    source.selectedRange = reelmint::FrameRange{900, 1200};
    for (int i = 0; i < 40; ++i) {
        const std::string id = "media_" + std::to_string(100000000000 + i);
        source.media.push_back({id, "take " + std::to_string(i) + ".mp4", "video"});
    }
    std::size_t options = 0;
    for (auto _ : state) {
        const auto found = reelmint::buildMentionOptions(source, query);
        options = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["options"] = static_cast<double>(options);
}
BENCHMARK_CAPTURE(BM_MentionOptions, gap, "gap")->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MentionOptions, clip_, "clip_")->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
