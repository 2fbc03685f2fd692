// Peak-meter ballistics, frame-rate independent: every fall is per second and integrated
// over the time that really passed, so a meter reads the same at 60 Hz, at 144 Hz and after
// a dropped frame. Pure.
#pragma once

#include <span>
#include <string_view>

namespace reelmint {

inline constexpr double FLOOR_DB = -60;
inline constexpr double CEILING_DB = 0;
inline constexpr double LEVEL_DECAY_DB_PER_SEC = 24;
inline constexpr double PEAK_DECAY_DB_PER_SEC = 18;
inline constexpr double PEAK_HOLD_SEC = 1.5;
// Samples can exceed 1 before the output stage clamps them.
inline constexpr double CLIP_THRESHOLD = 0.999;

struct MeterState {
    double db = FLOOR_DB;      // the level shown, never below the floor
    double peakDb = FLOOR_DB;  // the held peak marker
    double heldSec = 0;        // how long the marker has held its value
    bool clipped = false;      // latched at full scale until cleared
    bool operator==(const MeterState&) const = default;
};

inline constexpr MeterState SILENT{};

struct StereoMeter {
    MeterState left;
    MeterState right;
    bool operator==(const StereoMeter&) const = default;
};

// The master's channel key: a NUL and "master", which no track id can be. (A literal ends at
// its NUL, so the length is given.)
inline constexpr std::string_view MASTER{"\0master", 7};

// The largest absolute sample; 0 for none.
double peakOf(std::span<const float> samples);

// 20 log10(amplitude), floored at FLOOR_DB; FLOOR_DB for zero, negatives and not-a-number.
double dbOf(double amplitude);

// Where `db` sits on the meter: 0 at or below the floor, 1 at or above full scale.
double meterFraction(double db);

// The state after measuring the linear peak `amplitude` over `dtSec` seconds; a dt that is
// not a positive finite number counts as 0. The rise is instant and the fall timed, so a
// one-block transient still shows.
MeterState stepMeter(const MeterState& prev, double amplitude, double dtSec);

}  // namespace reelmint
