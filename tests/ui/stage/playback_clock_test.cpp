// The playback clock over a real sound engine whose output the test pulls, a clock the test
// moves and a real editor store: holds on a cold decoder and after recoveries, the sound
// paused while held and re-played from the playhead, scrubs, the end of the timeline, and the
// sound's binding order when a project opens.
#include "ui/stage/playback_clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "preview/audio/preview_audio.h"
#include "preview/stall_gate.h"
#include "storage/local_fs.h"
#include "support/pulled_audio.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "support/wav_file.h"

namespace reelmint {
namespace {

constexpr double FRAME_MS = CLOCK_FRAME_MS;
// The engine starts its voices this far ahead: the playhead follows the sound, so it waits
// that long after every (re-)play.
constexpr double LEAD = PLAY_LEAD_SEC;

class PlaybackClockTest : public ::testing::Test {
protected:
    PlaybackClockTest() {
        audio.prime();
        clock.setStore(store);
        clock.setDuration(10);
    }

    double nowMs() const { return *time.now * 1000; }

    // One frame `ms` after the previous one: the output consumes what that time covers, the
    // time moves, then the frame runs.
    void step(double ms = FRAME_MS) {
        const auto frames = static_cast<int>(std::lround(ms * MIX_RATE / 1000));
        std::vector<float> block(static_cast<std::size_t>(frames) * 2);
        if (frames > 0) audio.render(block.data(), frames);
        time.advance(ms / 1000);
        clock.frame(nowMs());
    }
    // Frames for `ms` of wall time.
    void run(double ms) {
        for (double spent = 0; spent < ms - 1e-9; spent += FRAME_MS) step();
    }
    double playhead() const { return store->state().playhead; }

    test::ManualClock time;
    std::shared_ptr<test::PulledOutput::Control> output =
        std::make_shared<test::PulledOutput::Control>();
    PreviewAudio audio{[c = output] { return std::make_unique<test::PulledOutput>(c); }, time.fn()};
    StallGate gate;
    EditorStorePtr store = std::make_shared<EditorStore>();
    PlaybackClock clock{audio, gate, [this] { return nowMs(); }};
};

TEST_F(PlaybackClockTest, ACleanStartFollowsTheSound) {
    store->setPlayhead(2);
    clock.setPlaying(true);
    EXPECT_TRUE(clock.running());
    EXPECT_TRUE(audio.playing());
    EXPECT_DOUBLE_EQ(audio.positionSec(), 2);
    step(0);  // the first frame measures no time
    EXPECT_DOUBLE_EQ(playhead(), 2);
    for (int i = 0; i < 50; ++i) step();
    EXPECT_NEAR(playhead(), 2 + 50 * FRAME_MS / 1000 - LEAD, 1e-9);
    // The picture is where the sound is.
    EXPECT_NEAR(playhead(), audio.positionSec(), 1e-9);
}

// A cold start holds, with the sound paused, until the first decoded frame or the ceiling;
// the release re-plays the sound from the playhead.
TEST_F(PlaybackClockTest, ColdStartHoldsUntilTheFirstFrameOrTheCeiling) {
    struct Case {
        const char* name;
        double recoverAtMs;  // negative: the decoder never answers
        double heldMs;       // how long the playhead stays put
    };
    for (const Case& c : std::vector<Case>{{"first frame at 480 ms", 480, 480},
                                           {"never decodes", -1, MAX_STALL_MS}}) {
        SCOPED_TRACE(c.name);
        clock.setPlaying(false);
        store->setPlayhead(1);
        gate.setStarved(true);
        clock.setPlaying(true);
        step(0);
        EXPECT_TRUE(clock.holding());
        EXPECT_FALSE(audio.playing()) << "the sound waits for the picture";
        double held = 0;
        while (playhead() == 1 && held < 5000) {
            if (c.recoverAtMs >= 0 && held >= c.recoverAtMs) gate.setStarved(false);
            step();
            held += FRAME_MS;
        }
        // Released within a frame of the answer, then the lead of the re-played sound.
        EXPECT_GE(held, c.heldMs);
        EXPECT_LE(held, c.heldMs + FRAME_MS + LEAD * 1000 + FRAME_MS);
        EXPECT_FALSE(clock.holding());
        EXPECT_TRUE(audio.playing());
        EXPECT_GT(playhead(), 1);
        EXPECT_NEAR(audio.positionSec(), playhead(), 1e-9) << "re-played from the playhead";
        gate.setStarved(false);
    }
}

TEST_F(PlaybackClockTest, EveryStallAfterARecoveryAndEveryNewPlayGetsAFreshWait) {
    clock.setPlaying(true);
    step(0);
    run(500);
    const auto heldFor = [&] {
        const double at = playhead();
        double held = 0;
        while (playhead() == at && held < 10000) {
            step();
            held += FRAME_MS;
        }
        return held;
    };
    // A first stall of 1.5 s, then a recovery, 300 ms of play, and a second stall: it waits
    // its own 2000 ms, not the 500 left of the first.
    gate.setStarved(true);
    run(1504);
    EXPECT_TRUE(clock.holding());
    gate.setStarved(false);
    run(304);
    EXPECT_FALSE(clock.holding());
    gate.setStarved(true);
    EXPECT_GE(heldFor(), MAX_STALL_MS);

    // Play again while still starved (no new word from the worker): a fresh 2000 ms.
    EXPECT_TRUE(gate.starved());
    run(200);
    clock.setPlaying(false);
    EXPECT_FALSE(audio.playing());
    clock.setPlaying(true);
    step(0);
    EXPECT_TRUE(clock.holding());
    EXPECT_GE(heldFor(), MAX_STALL_MS);
}

// A playhead moved meanwhile by more than 0.12 s re-plays the sound once from there; a drift
// of 0.1 s leaves the sound alone.
TEST_F(PlaybackClockTest, AScrubWhilePlayingReplaysTheSoundOnceAndADriftDoesNot) {
    struct Case {
        double jump;
        bool replays;
    };
    for (const Case& c : std::vector<Case>{{0.2, true}, {-0.2, true}, {0.1, false}}) {
        SCOPED_TRACE(c.jump);
        clock.setPlaying(false);
        store->setPlayhead(3);
        clock.setPlaying(true);
        step(0);
        run(400);
        const double scrubbedTo = playhead() + c.jump;
        const double soundBefore = audio.positionSec();
        store->setPlayhead(scrubbedTo);
        step();
        if (c.replays) {
            EXPECT_NEAR(audio.positionSec(), scrubbedTo, 1e-9);
            EXPECT_NEAR(playhead(), scrubbedTo, 1e-9) << "waits out the new lead";
        } else {
            EXPECT_NEAR(audio.positionSec(), soundBefore + FRAME_MS / 1000, 1e-9);
            EXPECT_NEAR(playhead(), scrubbedTo + FRAME_MS / 1000, 1e-9);
        }
        // Once: from then on each frame moves the playhead by the frame's time.
        run(100);
        const double before = playhead();
        step();
        EXPECT_NEAR(playhead() - before, FRAME_MS / 1000, 1e-9);
    }
}

TEST_F(PlaybackClockTest, PlayingToTheEndSetsThePlayheadToTheDurationAndStops) {
    std::vector<bool> changes;
    QObject::connect(&clock, &PlaybackClock::playingChanged,
                     [&](bool playing) { changes.push_back(playing); });
    clock.setDuration(1.5);
    store->setPlayhead(1.2);
    clock.setPlaying(true);
    step(0);
    run(1000);
    EXPECT_EQ(playhead(), 1.5);
    EXPECT_FALSE(clock.playing());
    EXPECT_FALSE(clock.running());
    EXPECT_FALSE(audio.playing());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    // A stopped clock's frames move nothing.
    store->setPlayhead(0.5);
    step();
    EXPECT_EQ(playhead(), 0.5);
}

// Leaving the running state (pause, the rendered video, no length) pauses the sound; coming
// back starts again from the playhead.
TEST_F(PlaybackClockTest, LeavingTheRunningStatePausesTheSound) {
    struct Case {
        const char* name;
        std::function<void(PlaybackClock&)> leave;
        std::function<void(PlaybackClock&)> back;
    };
    const std::vector<Case> cases{
        {"pause", [](PlaybackClock& c) { c.setPlaying(false); },
         [](PlaybackClock& c) { c.setPlaying(true); }},
        {"rendered", [](PlaybackClock& c) { c.setLive(false); },
         [](PlaybackClock& c) { c.setLive(true); }},
        {"no length", [](PlaybackClock& c) { c.setDuration(0); },
         [](PlaybackClock& c) { c.setDuration(10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.setPlaying(true);
        step(0);
        run(200);
        c.leave(clock);
        EXPECT_FALSE(clock.running());
        EXPECT_FALSE(audio.playing());
        const double at = playhead();
        run(200);
        EXPECT_EQ(playhead(), at);
        store->setPlayhead(4);
        c.back(clock);
        EXPECT_TRUE(clock.running());
        EXPECT_TRUE(audio.playing());
        EXPECT_DOUBLE_EQ(audio.positionSec(), 4);
        clock.setPlaying(false);
    }
}

// The project, its store and its timeline bound in one step and Play pressed at once: the
// schedule is not dropped, and the sound reaches the output.
TEST(PreviewAudioBinding, OpeningAProjectAndPlayingAtOncePlays) {
    QTemporaryDir temp;
    const std::string dir = temp.filePath("project").toStdString();
    QDir().mkpath(QString::fromStdString(dir + "/internals"));
    test::writeWav(dir + "/library/tone.wav",
                   std::vector<std::int16_t>(48000 * 2, static_cast<std::int16_t>(16000)), 48000,
                   2);
    const ProjectStorePtr project = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    const TimelinePtr timeline = test::doc(Json::array({test::track(
        "a1", "audio",
        Json::array({test::clip("tone", 0, 30,
                                {{"kind", "audio"}, {"media_ref", "library/tone.wav"}})}))}));

    test::ManualClock time;
    auto output = std::make_shared<test::PulledOutput::Control>();
    PreviewAudio audio([output] { return std::make_unique<test::PulledOutput>(output); },
                       time.fn());
    StallGate gate;
    auto store = std::make_shared<EditorStore>();
    PlaybackClock clock(audio, gate, [&] { return *time.now * 1000; });
    clock.setStore(store);
    clock.setDuration(1);

    bindPreviewAudio(audio, "p1", project, timeline, false);
    audio.prime();
    clock.setPlaying(true);
    ASSERT_EQ(audio.schedule().size(), 1u);
    ASSERT_TRUE(test::spinUntil([&] { return audio.pendingDecodes() == 0; }));
    // The binding step again, as a re-render makes it: the same project keeps its sound.
    bindPreviewAudio(audio, "p1", project, timeline, false);
    std::vector<float> block(480 * 2);
    for (int i = 0; i < 10; ++i) audio.render(block.data(), 480);
    EXPECT_GT(audio.levels().master[0], 0.3f);

    // With the rendered video shown the sound pauses.
    bindPreviewAudio(audio, "p1", project, timeline, true);
    EXPECT_FALSE(audio.playing());
}

}  // namespace
}  // namespace reelmint
