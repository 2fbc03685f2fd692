// The pump driven by hand: one read of the levels per frame, one dt for every channel, and
// the loop's life with its subscribers.
#include "preview/meter/meter_pump.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace reelmint {
namespace {

// Drives MeterPump with times passed by hand to frame, so each decay can be worked out in advance.
// Levels go from next, through the callback that source returns, into a state per channel, which
// subscribers are handed and stateOf reads back. Tests change next between frames to script a
// signal. The callback holds a pointer to its ScriptedLevels, so that object is declared before
// the pump and outlives it.
struct ScriptedLevels {
    AudioLevels next;
    int reads = 0;
    MeterPump::LevelsSource source() {
        return [this](AudioLevels& into) {
            ++reads;
            into = next;
        };
    }
};

TEST(MeterPump, OneReadAndOneDtPerFrameForEveryChannel) {
    ScriptedLevels levels;
    MeterPump pump(levels.source());
    std::map<std::string, std::vector<StereoMeter>> heard;
    const auto listen = [&](const std::string& key) {
        return pump.subscribe(key,
                              [&heard, key](const StereoMeter& m) { heard[key].push_back(m); });
    };
    Subscription master = listen(std::string(MASTER));
    Subscription t1 = listen("t1");
    Subscription quiet = listen("never");
    EXPECT_TRUE(pump.running());

    levels.next.master = {1, 1};
    // t0 has no subscriber and comes first, so t1 must be found by key and not by position. The
    // key "never" has no entry and must read as silence.
    levels.next.tracks = {{"t0", {0.9f, 0.9f}}, {"t1", {0.5f, 0.25f}}};
    pump.frame(5);
    EXPECT_EQ(levels.reads, 1);
    EXPECT_EQ(pump.lastDt(), 0);  // the first frame counts no time
    EXPECT_NEAR(heard["t1"].back().left.db, dbOf(0.5), 1e-6);
    EXPECT_NEAR(heard["t1"].back().right.db, dbOf(0.25), 1e-6);
    EXPECT_EQ(heard["never"].back(), (StereoMeter{SILENT, SILENT}));
    EXPECT_EQ(heard[std::string(MASTER)].back().left.db, 0);

    levels.next = {};
    pump.frame(5.5);
    EXPECT_EQ(levels.reads, 2);
    // 0.5 s at 24 dB a second takes off 12 dB; t1, now missing from the levels, falls the same
    // way.
    EXPECT_NEAR(heard[std::string(MASTER)].back().left.db, -12, 1e-9);
    EXPECT_NEAR(heard["t1"].back().left.db, dbOf(0.5) - 12, 1e-6);
    EXPECT_NEAR(heard["t1"].back().right.db, dbOf(0.25) - 12, 1e-6);
    for (const auto& [key, list] : heard) EXPECT_EQ(list.size(), 2u) << key;
}

TEST(MeterPump, TheLoopAndTheStatesLiveWithTheirSubscribers) {
    ScriptedLevels levels;
    levels.next.tracks = {{"t1", {1, 1}}};
    MeterPump pump(levels.source());
    Subscription a = pump.subscribe("t1", [](const StereoMeter&) {});
    Subscription b = pump.subscribe("t1", [](const StereoMeter&) {});
    pump.frame(1);
    levels.next = {};
    // Half a second of silence is within the peak's 1.5 s hold, so the peak is still at 0 dB
    // below.
    pump.frame(1.5);

    a.reset();  // another subscriber keeps the channel and its held peak
    ASSERT_TRUE(pump.stateOf("t1"));
    EXPECT_EQ(pump.stateOf("t1")->left.peakDb, 0);
    EXPECT_TRUE(pump.stateOf("t1")->left.clipped);
    pump.clearClipIndicators();
    EXPECT_FALSE(pump.stateOf("t1")->left.clipped);

    b.reset();  // the last one: the channel is forgotten and the loop stops
    EXPECT_FALSE(pump.stateOf("t1"));
    EXPECT_FALSE(pump.running());

    Subscription again = pump.subscribe("t1", [](const StereoMeter&) {});
    EXPECT_TRUE(pump.running());
    EXPECT_EQ(*pump.stateOf("t1"), (StereoMeter{SILENT, SILENT}));
    pump.frame(100);  // the idle gap since 1.5 is not a frame
    EXPECT_EQ(pump.lastDt(), 0);
    pump.frame(100.25);
    EXPECT_DOUBLE_EQ(pump.lastDt(), 0.25);
}

TEST(MeterPump, ASubscriberMayLeaveDuringAFrame) {
    ScriptedLevels levels;
    MeterPump pump(levels.source());
    Subscription first;
    int calls = 0;
    first = pump.subscribe("t1", [&](const StereoMeter&) {
        ++calls;
        first.reset();
    });
    Subscription second = pump.subscribe("t1", [&](const StereoMeter&) { ++calls; });
    pump.frame(0);
    pump.frame(0.016);
    // The first frame calls both (2), the second only the one that stayed (3). A neighbour skipped
    // by the departure would give 2, a subscriber that never left 4.
    EXPECT_EQ(calls, 3);
    second.reset();
    EXPECT_FALSE(pump.running());
}

}  // namespace
}  // namespace reelmint
