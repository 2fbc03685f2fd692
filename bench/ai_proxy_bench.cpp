// Paid calls carrying media: the body with its media as base64, the answer with generated
// media read back, and how much of a whole call the main thread carries.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "api/ai_proxy.h"
#include "api/api_base.h"
#include "api/base64.h"
#include "api/route_bodies.h"
#include "bench_once.h"
#include "lib/local_storage.h"
#include "run_to_end.h"

namespace {

std::string media(std::int64_t mib) {
    std::string bytes(std::size_t(mib) << 20, '\0');
    std::uint32_t x = 2463534242u;  // xorshift: incompressible, like encoded video
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

reelmint::AiProxyBody bodyWith(std::string bytes) {
    reelmint::AiProxyBody body;
    body.args = {{"model", "veo"}, {"prompt", "a cat on a skateboard"}, {"media_keys", {"clip"}}};
    body.media.emplace();
    body.media->push_back({"clip", reelmint::AiProxyMedia{std::move(bytes), ".mp4"}});
    body.projectId = "p1";
    return body;
}

std::string answerWith(const std::string& bytes) {
    return R"({"result":{"ok":true},"media":[{"b64":")" + reelmint::toB64(bytes) +
           R"(","ext":".mp4","kind":"video","name":"clip","model":"veo","prompt":null}],)"
           R"("metrics":{"cost_usd":0.5}})";
}

// Encoding the media and writing the body; range(0) MiB of media.
void BM_AiProxyBody(benchmark::State& state) {
    const reelmint::AiProxyBody body = bodyWith(media(state.range(0)));
    for (auto _ : state) {
        const std::string text = reelmint::aiProxyBodyText(body);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_AiProxyBody)
    ->Arg(reelmint::bench::sized(50, 2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Parsing an answer and decoding its media; range(0) MiB of media.
void BM_AiProxyAnswer(benchmark::State& state) {
    const std::string bytes = media(state.range(0));
    const std::string answer = answerWith(bytes);
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = answer;
        state.ResumeTiming();
        const reelmint::AiProxyResult result = reelmint::readAiProxyResult(std::move(text));
        if (!result.media || result.media->size() != 1 || (*result.media)[0].bytes != bytes)
            state.SkipWithError("the media did not come back");
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_AiProxyAnswer)
    ->Arg(reelmint::bench::sized(50, 2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole call with range(0) MiB of media each way, against a local server on its own
// thread; main_thread_max_stall_ms is the longest the main thread's event loop was busy
// (a 1 ms timer's largest gap). Without media (0) it shows the floor the machine itself
// sets: scheduling and timer slack.
void BM_AiProxyCallMainThread(benchmark::State& state) {
    const std::string bytes = media(state.range(0));
    const std::string answer = answerWith(bytes);
    httplib::Server server;
    server.Post("/ai/generate_video", [&answer](const httplib::Request&, httplib::Response& res) {
        res.set_content(answer, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    // A private settings file, so the address below never reaches the user's.
    QTemporaryDir dir;
    const auto previous = reelmint::LocalStorage::setShared(
        std::make_shared<reelmint::LocalStorage>(dir.filePath(QStringLiteral("prefs.ini"))));
    reelmint::setApiBase("http://127.0.0.1:" + std::to_string(port));

    double worstStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reelmint::AiProxyBody body = bodyWith(bytes);
        state.ResumeTiming();
        QElapsedTimer sinceTick;
        double stall = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        sinceTick.start();
        tick.start(1);
        const reelmint::AiProxyResult result =
            reelmint::bench::runToEnd(reelmint::callAiProxy("generate_video", std::move(body)));
        tick.stop();
        if (!result.media || result.media->size() != 1) state.SkipWithError("the call failed");
        worstStall = std::max(worstStall, stall);
    }
    state.counters["main_thread_max_stall_ms"] = worstStall;
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));

    reelmint::setApiBase(std::nullopt);
    reelmint::LocalStorage::setShared(previous);
    server.stop();
    serving.join();
}
BENCHMARK(BM_AiProxyCallMainThread)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
