// The engine over real files without a sound device: decoding, the schedule it plays, the
// clock it reports, its levels, and how it falls back when the output stalls or fails.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "preview/audio/preview_audio.h"
#include "project/project_notice_hook.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "tests/preview/audio/audio_fixtures.h"

namespace reelmint {
namespace {

using test::spinUntil;

// Positions are in frames, so 0 to 60 at 30 fps is two seconds. Keys in extra are written last and
// replace the kind or media_ref set here.
Json audioClip(const std::string& id, double in, double out, const std::string& ref,
               Json extra = Json::object()) {
    Json c = test::clip(id, in, out, {{"kind", "audio"}, {"media_ref", ref}});
    for (const auto& [k, v] : extra.items()) c[k] = v;
    return c;
}

// The track is named "t1", which the level checks look for.
TimelinePtr oneTrack(Json clips, double fps = 30) {
    return test::doc(Json::array({test::track("t1", "audio", std::move(clips))}), fps);
}

// Drives an engine by hand: the clock moves only when a test advances it, and samples come only
// when a test pulls them. The engine is declared last so that it is destroyed first, before the
// clock and the project folder it works with.
class PreviewAudioEngine : public ::testing::Test {
protected:
    void SetUp() override { makeEngine(true); }

    // Calling this again replaces the engine from SetUp with a fresh one. A factory that returns
    // null plays the part of a machine without a sound device.
    void makeEngine(bool withOutput) {
        // The factory holds its own reference to the control block, so the output it creates and
        // the test steer the same state.
        auto control = control_;
        PreviewAudio::OutputFactory factory = [control,
                                               withOutput]() -> std::unique_ptr<AudioOutput> {
            if (!withOutput) return nullptr;
            return std::make_unique<test::PulledOutput>(control);
        };
        engine = std::make_unique<PreviewAudio>(factory, clock.fn());
        engine->setStore(project.store);
        engine->setProject("p1");
        engine->prime();
    }

    // Decoding finishes on its own time, so a test that expects sound has to wait until nothing is
    // pending.
    void loadAndWait(const TimelinePtr& timeline) {
        engine->load(timeline);
        ASSERT_TRUE(spinUntil([&] { return engine->pendingDecodes() == 0; }));
    }

    // `seconds` pulled in 10 ms blocks with the clock moving along; interleaved stereo.
    std::vector<float> pull(double seconds) {
        std::vector<float> out;
        // Rounding matters because the product can land just under a whole number, and a plain
        // cast would then drop a block. 0.52 s gives 52 blocks of 480 frames.
        const auto blocks = static_cast<int>(std::llround(seconds * 100));
        std::vector<float> block(480 * 2);
        for (int b = 0; b < blocks; ++b) {
            // The block is rendered before the clock moves, so the engine sees the time at which
            // the block begins.
            engine->render(block.data(), 480);
            clock.advance(0.01);
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    }

    test::TempProject project;
    test::ManualClock clock;
    std::shared_ptr<test::PulledOutput::Control> control_ =
        std::make_shared<test::PulledOutput::Control>();
    std::unique_ptr<PreviewAudio> engine;
};

// Samples are interleaved, so starting at channel 0 or 1 and stepping by two stays on the left or
// right side.
float peak(const std::vector<float>& samples, int channel) {
    float p = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size(); i += 2)
        p = std::max(p, std::abs(samples[i]));
    return p;
}

TEST_F(PreviewAudioEngine, WithoutAnOutputEverythingIsSilentAndTheClockRuns) {
    makeEngine(false);
    test::writeWav(project.at("library/a.wav"), test::constantSamples(2, 0.5, 48000, 2), 48000, 2);
    loadAndWait(oneTrack(Json::array({audioClip("a", 0, 60, "library/a.wav")})));
    EXPECT_FALSE(engine->hasContext());

    // Without an output there is no lead to wait for: 2 s plus 0.5 s reads exactly 2.5. The seek
    // below keeps the clock running from its new place.
    engine->play(2);
    clock.advance(0.5);
    EXPECT_DOUBLE_EQ(engine->positionSec(), 2.5);
    engine->seek(10);
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(engine->positionSec(), 10.25);
    const AudioLevels levels = engine->levels();
    EXPECT_EQ(levels.master, (std::array<float, 2>{0, 0}));
    EXPECT_TRUE(levels.tracks.empty());
    engine->pause();
    clock.advance(1);
    EXPECT_DOUBLE_EQ(engine->positionSec(), 10.25);
    EXPECT_EQ(peak(pull(0.2), 0), 0.0f);
}

TEST_F(PreviewAudioEngine, ClickOnsetsLandOnTheirTimelineTimes) {
    // A click every 1/30 s from the source's second frame on, 48 samples wide.
    std::vector<std::int16_t> source(static_cast<std::size_t>(4 * 48000) * 2, 0);
    for (int k = 1; k < 120; ++k)
        for (int i = 0; i < 48; ++i) {
            // 1600 frames are 1/30 s at 48 kHz. The last click, k = 119, starts at frame 190400
            // and ends well inside the 192000 frames of the source.
            const auto frame = static_cast<std::size_t>(std::llround(k * 1600.0)) + i;
            source[frame * 2] = source[frame * 2 + 1] = 26000;
        }
    test::writeWav(project.at("library/clicks.wav"), source, 48000, 2);
    // The clip starts at 1 s and reads the clicks from its head.
    loadAndWait(oneTrack(Json::array({audioClip("c", 30, 150, "library/clicks.wav")})));

    // The starts fall before the clip, on its head, between two clicks (1.34 s into the clip is
    // 40.2 click steps) and on a click (2.9 s is 87 steps).
    for (const double from : {0.5, 1.0, 2.34, 3.9}) {
        SCOPED_TRACE(from);
        engine->play(from);
        int found = 0;
        bool loud = true;  // skip a click already sounding
        std::vector<float> block(480 * 2);
        for (int b = 0; b < 120; ++b) {
            // Read before rendering, this is the timeline time of the block's first sample, and i
            // / 48000 adds the offset inside the block.
            const double at = engine->positionSec();
            engine->render(block.data(), 480);
            clock.advance(0.01);
            for (int i = 0; i < 480; ++i) {
                const bool now = std::abs(block[static_cast<std::size_t>(i) * 2]) > 0.2;
                if (now && !loud) {
                    const double onset = at + i / 48000.0;
                    // Rounds to the nearest point on the click grid, which begins at the clip's
                    // start of 1 s. An onset at 1.3672 s is 11.016 steps in, so it is compared
                    // with 1 + 11/30, about 1.3667 s.
                    const double click = 1 + std::round((onset - 1) * 30) / 30;
                    EXPECT_NEAR(onset, click, 0.001);
                    ++found;
                }
                loud = now;
            }
        }
        // The start at 0.5 s finds the fewest. Of 1.2 s pulled, 0.02 s is lead and 0.5 s passes
        // before the clip, which leaves 0.68 s and about 20 clicks.
        EXPECT_GE(found, 15);
    }
}

TEST_F(PreviewAudioEngine, LevelsFollowTheBusesWhilePlayingOnly) {
    // Mono at 44.1 kHz reads on both sides, 3 dB down as ffmpeg (and so the export) spreads it.
    test::writeWav(project.at("library/mono.wav"), test::constantSamples(2, 0.5, 44100, 1), 44100,
                   1);
    loadAndWait(oneTrack(Json::array({audioClip("m", 0, 60, "library/mono.wav")})));
    EXPECT_TRUE(engine->levels().tracks.empty());

    engine->play(0);
    pull(0.5);
    const AudioLevels playing = engine->levels();
    // About 0.354 on each side, for the master and for the track's own bus.
    const double spread = 0.5 * M_SQRT1_2;
    EXPECT_NEAR(playing.master[0], spread, 0.01);
    EXPECT_NEAR(playing.master[1], spread, 0.01);
    ASSERT_EQ(playing.tracks.size(), 1u);
    EXPECT_EQ(playing.tracks[0].first, "t1");
    EXPECT_NEAR(playing.tracks[0].second[1], spread, 0.01);

    engine->pause();
    // Nothing is rendered between the pause and this read, so the pause itself must clear the
    // levels.
    const AudioLevels paused = engine->levels();
    EXPECT_EQ(paused.master, (std::array<float, 2>{0, 0}));
    EXPECT_TRUE(paused.tracks.empty());
    EXPECT_EQ(peak(pull(0.1), 0), 0.0f);
}

TEST_F(PreviewAudioEngine, AStalledOrFailedOutputHandsOverToTheClockWithoutAJump) {
    test::writeWav(project.at("library/a.wav"), test::constantSamples(4, 0.5, 48000, 2), 48000, 2);
    loadAndWait(oneTrack(Json::array({audioClip("a", 0, 120, "library/a.wav")})));
    engine->play(0);
    pull(0.52);  // 0.02 s lead, then half a second
    EXPECT_NEAR(engine->positionSec(), 0.5, 1e-9);

    // The freeze point is the mixer's frame count at this moment, so the stall begins exactly
    // where the sound had got to.
    control_->frozenAt = control_->mixer->framesRendered();
    control_->stalled = true;
    clock.advance(0.05);
    EXPECT_NEAR(engine->positionSec(), 0.5, 1e-9);
    // The stall has now lasted 0.11 s, which is past the engine's patience, while 0.05 s was not.
    // The time spent waiting is not caught up: after 0.2 s more the position is 0.7, where a jump
    // would give 0.81.
    clock.advance(0.06);
    EXPECT_NEAR(engine->positionSec(), 0.5, 1e-9);  // handed over where it stood
    clock.advance(0.2);
    EXPECT_NEAR(engine->positionSec(), 0.7, 1e-9);
    EXPECT_EQ(engine->levels().master, (std::array<float, 2>{0, 0}));

    // The output moves again: playing goes on from the clock's position.
    control_->stalled = false;
    std::vector<float> block(480 * 2);
    engine->render(block.data(), 480);
    EXPECT_NEAR(engine->positionSec(), 0.7, 1e-9);
    // Resuming has the 0.02 s lead again, so 0.3 s of pulling moves the position by 0.28 s, from
    // 0.7 to 0.98.
    pull(0.3);
    EXPECT_NEAR(engine->positionSec(), 0.98, 1e-6);
    EXPECT_GT(engine->levels().master[0], 0.4f);

    control_->failed = true;
    // A failure has no waiting period as a stall does, so the whole 0.25 s that follows counts.
    const double before = engine->positionSec();
    clock.advance(0.25);
    EXPECT_NEAR(engine->positionSec(), before + 0.25, 1e-9);
}

TEST_F(PreviewAudioEngine, ProjectsAndLoadsKeepOrDropWhatTheyShould) {
    test::writeWav(project.at("library/a.wav"), test::constantSamples(2, 0.5, 48000, 2), 48000, 2);
    const TimelinePtr timeline = oneTrack(Json::array({audioClip("a", 0, 60, "library/a.wav")}));

    // A load while playing is heard once its decode ends.
    engine->play(0);
    pull(0.1);
    // Playing with nothing loaded is allowed and silent.
    EXPECT_EQ(engine->levels().master[0], 0.0f);
    loadAndWait(timeline);
    pull(0.2);
    EXPECT_GT(engine->levels().master[0], 0.4f);

    // The same project again keeps the decoded audio: no decode, sound at once.
    engine->setProject("p1");
    engine->load(timeline);
    EXPECT_EQ(engine->pendingDecodes(), 0u);
    engine->play(0.5);
    pull(0.2);
    EXPECT_GT(engine->levels().master[0], 0.4f);

    // Another project drops the schedule, the audio and every track bus.
    engine->setProject("p2");
    EXPECT_TRUE(engine->schedule().empty());
    engine->play(0);
    pull(0.2);
    EXPECT_TRUE(engine->levels().tracks.empty());
    engine->load(timeline);
    // The same timeline needs its decode again, which shows that the change of project dropped the
    // audio.
    EXPECT_EQ(engine->pendingDecodes(), 1u);
    EXPECT_TRUE(spinUntil([&] { return engine->pendingDecodes() == 0; }));
}

TEST_F(PreviewAudioEngine, ASourceOverTheCeilingIsSilentWithItsNotice) {
    QFile big(QString::fromStdString(project.at("library/big.wav")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte more than 300 * 1024 * 1024, the largest size that is still previewed.
    ASSERT_TRUE(big.resize(314572801));  // sparse: nothing is written
    big.close();
    std::vector<std::string> notices;
    // The hook writes into notices, which is declared first so that it outlives the override.
    const auto hook = projectNoticeSeam().overrideForScope(
        ProjectNoticeHook{[&](std::string m) { notices.push_back(std::move(m)); }, nullptr});
    loadAndWait(oneTrack(Json::array(
        {audioClip("a", 0, 30, "library/big.wav"), audioClip("b", 30, 60, "library/big.wav")})));
    // Two clips share the file, yet the notice appears once.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "\"big.wav\" is 300 MB — too large to preview, so it won't play in the editor. It "
              "still exports normally.");
    engine->play(0);
    EXPECT_EQ(peak(pull(0.5), 0), 0.0f);
}

}  // namespace
}  // namespace reelmint
