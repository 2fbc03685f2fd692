/*
 * Turns sample peaks into decibels and steps a meter's level, held peak and clip latch from one
 * state to the next, keeping nothing between calls.
 */
#include "preview/meter/meter.h"

#include <algorithm>
#include <cmath>

namespace reelmint {

double peakOf(std::span<const float> samples) {
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

double dbOf(double amplitude) {
    // The negated test also catches not-a-number, which fails any comparison.
    if (!(amplitude > 0)) return FLOOR_DB;
    return std::max(FLOOR_DB, 20 * std::log10(amplitude));
}

double meterFraction(double db) {
    if (!(db > FLOOR_DB)) return 0;
    if (db >= CEILING_DB) return 1;
    // -30 dB gives 30 / 60 = 0.5.
    return (db - FLOOR_DB) / (CEILING_DB - FLOOR_DB);
}

MeterState stepMeter(const MeterState& prev, double amplitude, double dtSec) {
    const double dt = std::isfinite(dtSec) && dtSec > 0 ? dtSec : 0;
    MeterState next;
    // Over 1/60 s the level may fall 24 / 60 = 0.4 dB.
    next.db = std::max(FLOOR_DB, std::max(dbOf(amplitude), prev.db - LEVEL_DECAY_DB_PER_SEC * dt));
    next.heldSec = prev.heldSec + dt;
    if (next.db >= prev.peakDb) {
        next.peakDb = next.db;
        next.heldSec = 0;
    } else if (next.heldSec > PEAK_HOLD_SEC) {
        next.peakDb =
            std::max(FLOOR_DB, std::max(next.db, prev.peakDb - PEAK_DECAY_DB_PER_SEC * dt));
    } else {
        next.peakDb = prev.peakDb;
    }
    next.clipped = prev.clipped || amplitude >= CLIP_THRESHOLD;
    return next;
}

}  // namespace reelmint
