/*
 * Turns one audio clip record into a comma-joined ffmpeg filter chain. audioFilters pushes strings
 * onto one list and joins them at the end, so push order is processing order: optional loop,
 * retiming, delay, volume, effects, fades. Steps before the delay count time from the clip's own
 * start, while the animated volume and the fades after it count timeline seconds. atempoChain
 * serves both the loop speed and the tempo, and audioEffectFilters picks the stack entries that
 * appendAudioEffect then words.
 */
#include "timeline/render/audio_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>

#include "lib/numbers.h"
#include "timeline/edit/effect_registry.h"
#include "timeline/model/animation.h"
#include "timeline/render/filter_values.h"

namespace reelmint {

namespace {

// Emitted in this order: clean, tone, dynamics, space, balance, loudness.
constexpr std::array<std::string_view, 6> AUDIO_EFFECT_ORDER{"denoise", "eq",  "compressor",
                                                             "reverb",  "pan", "loudnorm"};

// A NaN comes out as lo, because max(lo, NaN) compares false and keeps its first argument.
double clampTo(double x, double lo, double hi) {
    return std::min(hi, std::max(lo, x));
}

void appendAudioEffect(const EffectDef& def, const Json& params, std::vector<std::string>& out) {
    const auto value = [&](std::string_view key) {
        return detail::numberOr(params, def.param(key));
    };
    const std::string_view type = def.id;
    if (type == "denoise") {
        out.push_back("afftdn=nr=" + toFixed(clampTo(value("reduction_db"), 0.01, 97), 2));
    } else if (type == "eq") {
        // Bass and treble are separate filters, and a zero gain adds none: bass 0 with treble 3
        // gives just treble=g=3.00.
        if (const double bass = value("bass"); bass != 0)
            out.push_back("bass=g=" + toFixed(bass, 2));
        if (const double treble = value("treble"); treble != 0)
            out.push_back("treble=g=" + toFixed(treble, 2));
    } else if (type == "compressor") {
        // The filter takes a linear level, so -20 dB is written as 0.1; the clamp keeps the result
        // within 0.001..1.
        const double db = clampTo(value("threshold"), -60, 0);
        out.push_back("acompressor=threshold=" + detail::fixed6(std::pow(10, db / 20)) +
                      ":ratio=" + toFixed(clampTo(value("ratio"), 1, 20), 2));
    } else if (type == "reverb") {
        // The room size sets only the echo's decay, from 0.2 to 0.7; a room of 0.5 gives 0.450.
        out.push_back("aecho=0.8:0.9:1000:" + toFixed(0.2 + clampTo(value("room"), 0, 1) * 0.5, 3));
    } else if (type == "pan") {
        // Panning lowers the far side and never boosts the near one: 0.5 gives gains of 0.5 left
        // and 1 right.
        const double p = clampTo(value("balance"), -1, 1);
        // Forces two channels first, so that c1 exists for a mono clip too.
        out.push_back("aformat=channel_layouts=stereo");
        out.push_back("pan=stereo|c0=" + detail::fixed4(std::min(1.0, 1 - p)) +
                      "*c0|c1=" + detail::fixed4(std::min(1.0, 1 + p)) + "*c1");
    } else if (type == "loudnorm") {
        out.push_back("loudnorm=I=" + toFixed(clampTo(value("target"), -70, -5), 1));
    }
}

}  // namespace

std::vector<std::string> atempoChain(double tempo) {
    std::vector<std::string> out;
    if (!(tempo > 0) || std::abs(tempo - 1) <= 1e-6) return out;
    double rest = tempo;
    // The steps multiply back to the tempo: 5 becomes 2, 2, 1.25, and 0.2 becomes 0.5, 0.5, 0.8.
    while (rest > 2) {
        out.push_back("atempo=" + detail::fixed6(2));
        rest /= 2;
    }
    while (rest < 0.5) {
        out.push_back("atempo=" + detail::fixed6(0.5));
        rest /= 0.5;
    }
    out.push_back("atempo=" + detail::fixed6(rest));
    return out;
}

std::vector<std::string> audioEffectFilters(const Json& effects) {
    std::vector<std::string> out;
    if (!effects.is_array()) return out;
    std::map<std::string_view, const Json*> latest;
    for (const Json& effect : effects) {
        // Disabled entries are skipped before they reach the map, so a disabled eq does not
        // replace an enabled one earlier in the stack.
        if (!effect.is_object() || effect.value("enabled", Json(true)) == false) continue;
        const auto type = effect.find("type");
        if (type == effect.end() || !type->is_string()) continue;
        const EffectDef* def = findEffect(type->get<std::string>(), EFFECT_KIND_AUDIO);
        if (def != nullptr) latest[def->id] = &effect;
    }
    for (const std::string_view type : AUDIO_EFFECT_ORDER) {
        const auto found = latest.find(type);
        if (found == latest.end()) continue;
        const Json params = found->second->value("params", Json::object());
        appendAudioEffect(*findEffect(type, EFFECT_KIND_AUDIO),
                          params.is_object() ? params : Json::object(), out);
    }
    return out;
}

std::string audioFilters(const AudioRecord& r) {
    std::vector<std::string> out{"asetpts=PTS-STARTPTS"};
    const auto append = [&out](std::vector<std::string> filters) {
        out.insert(out.end(), filters.begin(), filters.end());
    };
    if (r.loop) {
        // The slot is filled by repeating the source window at the clip's speed.
        out.push_back("aresample=48000");
        // aloop counts its size in samples, so the rate is fixed at 48000 first; a 2.5 s window is
        // 120000 samples.
        out.push_back("aloop=loop=-1:size=" + std::to_string(roundToInt(r.srcSpan * 48000)));
        append(atempoChain(r.loopSpeed));
        // The loop repeats without end, so this trim is what stops it at the slot length.
        out.push_back("atrim=duration=" + detail::fixed6(r.tlSpan));
        out.push_back("asetpts=PTS-STARTPTS");
    }
    append(atempoChain(r.tempo));
    // Every channel: without all=1 a 5.1 source plays four of its six at once.
    const std::string delay = std::to_string(roundToInt(r.tin * 1000));
    out.push_back("adelay=" + delay + "|" + delay + ":all=1");
    const Json& volume = r.volume == nullptr ? Json() : *r.volume;
    if (isAnimated(volume)) {
        // Per-frame evaluation; after the delay t is timeline time.
        out.push_back("volume='" + compileAnim(volume, "t", r.tin, 1) + "':eval=frame");
    } else {
        out.push_back("volume=" + detail::fixed4(sampleAnim(volume, 0, 1)));
    }
    append(audioEffectFilters(r.effects == nullptr ? Json() : *r.effects));
    // Every hard cut gets at least a 5 ms ramp; a longer user fade supersedes it.
    const double declick = std::min(0.005, r.tlSpan / 2);
    // A 4 ms slot gets a declick of 2 ms, so the two default ramps meet without overlapping.
    const double in = std::max(r.fadeIn, declick);
    const double outLength = std::max(r.fadeOut, declick);
    if (in > 0)
        out.push_back("afade=t=in:st=" + detail::fixed6(r.tin) + ":d=" + detail::fixed6(in));
    if (outLength > 0)
        out.push_back("afade=t=out:st=" + detail::fixed6(r.tin + r.tlSpan - outLength) +
                      ":d=" + detail::fixed6(outLength));
    std::string chain;
    for (const std::string& filter : out) chain += (chain.empty() ? "" : ",") + filter;
    return chain;
}

}  // namespace reelmint
