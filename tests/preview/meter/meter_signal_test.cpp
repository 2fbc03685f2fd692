// Known signals through the engine's offline render, read by the pump at a simulated 60 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "preview/audio/preview_audio.h"
#include "preview/meter/meter_pump.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "tests/preview/audio/audio_fixtures.h"

namespace reelmint {
namespace {

class MeterSignals : public ::testing::Test {
protected:
    void SetUp() override {
        auto control = std::make_shared<test::PulledOutput::Control>();
        engine = std::make_unique<PreviewAudio>(
            [control]() { return std::make_unique<test::PulledOutput>(control); }, clock.fn());
        engine->setStore(project.store);
        engine->setProject("p");
        engine->prime();
        pump = std::make_unique<MeterPump>([this](AudioLevels& into) { engine->levels(into); });
    }

    // Plays `samples` (48 kHz, `channels`) as one clip from the timeline's start.
    void play(const std::vector<std::int16_t>& samples, int channels) {
        test::writeWav(project.at("library/s.wav"), samples, 48000, channels);
        const double seconds = static_cast<double>(samples.size()) / channels / 48000;
        engine->load(test::doc(Json::array({test::track(
            "t1", "audio",
            Json::array({test::clip("c", 0, std::round(seconds * 30),
                                    {{"kind", "audio"}, {"media_ref", "library/s.wav"}})}))})));
        ASSERT_TRUE(test::spinUntil([&] { return engine->pendingDecodes() == 0; }));
        engine->play(0);
        // Subscribed only now: the frames are the test's, never the pump's own timer.
        track = pump->subscribe("t1", [](const StereoMeter&) {});
        master = pump->subscribe(std::string(MASTER), [](const StereoMeter&) {});
    }

    // One 60 Hz display frame: its audio rendered, then the pump's step.
    StereoMeter frame() {
        std::vector<float> block(800 * 2);
        engine->render(block.data(), 800);
        clock.advance(1.0 / 60);
        pump->frame(*clock.now);
        return *pump->stateOf("t1");
    }

    test::TempProject project;
    test::ManualClock clock;
    std::unique_ptr<PreviewAudio> engine;
    std::unique_ptr<MeterPump> pump;
    Subscription track;
    Subscription master;
};

std::vector<std::int16_t> sine(double seconds, double amplitude, int channels) {
    std::vector<std::int16_t> out;
    for (int i = 0; i < std::lround(seconds * 48000); ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::int16_t>(
                std::lround(amplitude * 32768 * std::sin(2 * M_PI * 997 * i / 48000.0))));
    return out;
}

TEST_F(MeterSignals, AHalfScaleSineReadsMinusSixOnBothSides) {
    play(sine(2, 0.5, 2), 2);
    for (int i = 0; i < 30; ++i) frame();
    const StereoMeter m = frame();
    EXPECT_NEAR(m.left.db, -6.0, 0.1);
    EXPECT_NEAR(m.right.db, -6.0, 0.1);
    EXPECT_NEAR(pump->stateOf(MASTER)->left.db, -6.0, 0.1);

    engine->pause();  // paused, both sides fall to the floor
    for (int i = 0; i < 60 * 5; ++i) frame();
    EXPECT_EQ(frame(), (StereoMeter{{-60, -60, 0, false}, {-60, -60, 0, false}}));
}

TEST_F(MeterSignals, AMonoSourceLightsBothSides) {
    // Spread 3 dB down on each side, as ffmpeg (and so the export) spreads it.
    play(sine(1, 0.5, 1), 1);
    for (int i = 0; i < 20; ++i) frame();
    const StereoMeter m = frame();
    EXPECT_NEAR(m.left.db, -9.0, 0.1);
    EXPECT_NEAR(m.right.db, -9.0, 0.1);
}

TEST_F(MeterSignals, ABurstShowsFullScaleThenFallsOnceOutOfTheWindow) {
    // 0.1 s of silence, a 10 ms burst at full scale, then silence.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(2 * 48000) * 2, 0);
    for (std::size_t i = 4800 * 2; i < 5280 * 2; ++i) samples[i] = 32767;
    play(samples, 2);
    // The burst sounds from context second 0.02 + 0.1 to 0.13; the window holds it 2048
    // samples longer.
    const double leaves = 0.13 + 2048.0 / 48000;
    double seen = -60;
    std::vector<double> after;
    for (int i = 0; i < 60; ++i) {
        const StereoMeter m = frame();
        seen = std::max(seen, m.left.db);
        if (*clock.now - 100 > leaves + 1.0 / 60) after.push_back(m.left.db);
        EXPECT_TRUE(m.left.clipped || *clock.now - 100 < 0.12);
    }
    EXPECT_NEAR(seen, 0, 0.01);
    ASSERT_GT(after.size(), 10u);
    for (std::size_t i = 1; i < 10; ++i) EXPECT_NEAR(after[i - 1] - after[i], 24.0 / 60, 1e-6);

    // The lamp stays lit through the silence until it is cleared.
    for (int i = 0; i < 120; ++i) frame();
    EXPECT_TRUE(frame().right.clipped);
    pump->clearClipIndicators();
    EXPECT_FALSE(frame().right.clipped);
}

}  // namespace
}  // namespace reelmint
