// Peak-meter ballistics: instant rise, timed fall, the held peak marker, the clip latch, and
// what a bad dt or a bad amplitude does.
#include "preview/meter/meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace reelmint {
namespace {

// Checks the arithmetic under the meters: stepMeter, which turns a state, an amplitude and a dt
// into the next state, and the helpers for decibels, bar fraction, block peak and the master key.
// A ballistics case sends its amplitudes through run, which feeds each result into the next step,
// and compares only the final state.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Steps `from` through `amplitudes`, each over `dt`.
MeterState run(MeterState from, const std::vector<double>& amplitudes, double dt) {
    for (const double a : amplitudes) from = stepMeter(from, a, dt);
    return from;
}

TEST(MeterBallistics, StepsAsAPeakMeter) {
    struct Case {
        const char* name;
        MeterState from;
        std::vector<double> amplitudes;
        double dt;
        MeterState expected;
    };
    const MeterState full = stepMeter(SILENT, 1, 0.016);
    // Five silent steps of 0.5 s take the level down 5 x 12 dB to -60; the peak holds for 1.5 s,
    // then loses 9 dB in each of the last two steps, giving -18. In "never below the level" an 18
    // dB fall from -19 would reach -37, so the peak stops at the level, -20. A level equal to the
    // peak restarts the hold, which is why heldSec stays 0 at the floor despite two 10 s steps.
    const std::vector<Case> cases = {
        {"a full-scale block reads 0 dB at once", SILENT, {1}, 0.016, {0, 0, 0, true}},
        {"then the level falls 24 dB a second while the peak holds",
         full,
         {0},
         0.5,
         {-12, 0, 0.5, true}},
        {"the peak holds 1.5 s after its last rise", full, {0, 0, 0}, 0.5, {-36, 0, 1.5, true}},
        {"then falls 18 dB a second", full, {0, 0, 0, 0, 0}, 0.5, {-60, -18, 2.5, true}},
        {"never below the level", {-20, -19, 2, false}, {0.1}, 1, {-20, -20, 3, false}},
        {"a rise to the held peak restarts the hold",
         {-10, -7, 1.2, false},
         {0.5},
         0.1,
         {dbOf(0.5), dbOf(0.5), 0, false}},
        {"the level never falls below the floor",
         {-59, -50, 0, false},
         {0},
         1,
         {-60, -50, 1, false}},
        {"0.999 latches the clip",
         SILENT,
         {0.999, 0},
         0.1,
         {dbOf(0.999) - 2.4, dbOf(0.999), 0.1, true}},
        {"just below it does not", SILENT, {0.998}, 0.1, {dbOf(0.998), dbOf(0.998), 0, false}},
        {"a latched clip stays through silence",
         {-60, -60, 0, true},
         {0, 0},
         10,
         {-60, -60, 0, true}},
        {"dt 0 applies no decay", {-10, -10, 0, false}, {0}, 0, {-10, -10, 0, false}},
        {"nor does a negative dt", {-10, -10, 0, false}, {0}, -1, {-10, -10, 0, false}},
        {"nor a dt that is not a number", {-10, -10, 0, false}, {0}, NaN, {-10, -10, 0, false}},
        {"a measurement that is not a number reads as silence",
         {-10, -10, 0, false},
         {NaN},
         0,
         {-10, -10, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeterState got = run(c.from, c.amplitudes, c.dt);
        EXPECT_NEAR(got.db, c.expected.db, 1e-9);
        EXPECT_NEAR(got.peakDb, c.expected.peakDb, 1e-9);
        EXPECT_NEAR(got.heldSec, c.expected.heldSec, 1e-9);
        EXPECT_EQ(got.clipped, c.expected.clipped);
    }
}

TEST(MeterBallistics, ScalesAndKeys) {
    // 1e-9 would be -180 dB and is raised to the floor; zero, negatives and NaN have no usable
    // logarithm and land there too.
    for (const double silent : {0.0, -1.0, NaN, 1e-9}) EXPECT_EQ(dbOf(silent), FLOOR_DB) << silent;
    EXPECT_DOUBLE_EQ(dbOf(1), 0);
    EXPECT_NEAR(dbOf(0.5), -6.0206, 1e-4);
    EXPECT_NEAR(dbOf(2), 6.0206, 1e-4);  // above full scale stays a number

    struct Fraction {
        double db;
        double fraction;
    };
    // -45 is 15 dB above the floor, and 15 / 60 = 0.25. Values past either end clamp to 0 or 1.
    for (const Fraction& f : std::vector<Fraction>{
             {-30, 0.5}, {-60, 0}, {-75, 0}, {0, 1}, {6, 1}, {-45, 0.25}, {NaN, 0}})
        EXPECT_DOUBLE_EQ(meterFraction(f.db), f.fraction) << f.db;

    const std::vector<float> samples{0.1f, -0.7f, 0.3f};
    // The largest absolute value counts, so the negative sample wins.
    EXPECT_FLOAT_EQ(static_cast<float>(peakOf(samples)), 0.7f);
    EXPECT_EQ(peakOf({}), 0);

    EXPECT_EQ(MASTER.size(), 7u);
    // The leading NUL keeps this key distinct from a track id "master". It must be copied with its
    // length, as std::string(MASTER) does, since a C string would end at once.
    EXPECT_EQ(MASTER[0], '\0');
    EXPECT_EQ(MASTER.substr(1), "master");
}

}  // namespace
}  // namespace reelmint
