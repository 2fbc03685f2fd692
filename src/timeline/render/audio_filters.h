// An audio clip's chain in the export graph: retiming, delay onto the timeline, volume, the
// audio effect stack and the declick ramps. Pure.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint {

// A speed change as atempo steps (each within 0.5..2), so it keeps the pitch; nothing for a
// tempo not above 0 or within 1e-6 of 1.
std::vector<std::string> atempoChain(double tempo);

// The enabled entries of an audio effect stack, a later entry of a type replacing an
// earlier one, in the fixed order denoise, eq, compressor, reverb, pan, loudnorm whatever
// the stack order. Omitted parameters take the effect registry's defaults.
std::vector<std::string> audioEffectFilters(const Json& effects);

// One audio clip as the export reads it; times in seconds on the source and the timeline.
struct AudioRecord {
    double si = 0;                 // source in
    double so = 0;                 // source out
    double tin = 0;                // timeline in
    double tout = 0;               // timeline out
    double tlSpan = 0;             // slot length
    double srcSpan = 0;            // source length
    const Json* volume = nullptr;  // constant or curve; absent plays at 1
    double fadeIn = 0;             // seconds
    double fadeOut = 0;
    double tempo = 1;
    bool loop = false;
    double loopSpeed = 1;
    const Json* effects = nullptr;
};

// The record's filters, from the input's first sample to the ramps, joined with ",".
std::string audioFilters(const AudioRecord& record);

}  // namespace reelmint
