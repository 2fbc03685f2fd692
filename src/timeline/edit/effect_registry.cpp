/*
 * Turns effect and grade requests into JSON that can be stored, by checking them against one
 * constant table. For effects, updateEffectStack walks the requested additions, resolveEffect
 * finds the row by id and kind and builds the full parameter set, and the result replaces or joins
 * the clip's stack. For grades, colorPatchFromArgs gathers the knobs, resolveGrade checks and
 * clamps them, and applyGradePatch overlays the outcome; the overlay itself checks nothing, so
 * resolving has to come first. Refusals travel back as a message in Resolved, and the inputs are
 * left unmodified because the functions build new values.
 */
#include "timeline/edit/effect_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "lib/numbers.h"
#include "lib/paths.h"

namespace reelmint {
namespace {

using std::nullopt;

// Passing nullopt as `def` makes the parameter optional: resolveEffect leaves its key out of the
// stored effect when neither the request nor the previous entry supplies it.
constexpr EffectParam num(std::string_view key, double lo, double hi, std::optional<double> def) {
    return {key, ParamType::Number, lo, hi, def, nullopt};
}
constexpr EffectParam text(std::string_view key, std::optional<std::string_view> def) {
    return {key, ParamType::String, nullopt, nullopt, nullopt, def};
}
constexpr EffectParam list(std::string_view key) {
    return {key, ParamType::Array, nullopt, nullopt, nullopt, nullopt};
}

// These arrays need static storage, because each EffectDef keeps only a span over its array and
// the lookups hand out pointers to the elements.
constexpr EffectParam BLUR[] = {num("radius", 0, 50, 8)};
constexpr EffectParam SHARPEN[] = {num("sharpness", 0, 3, 1)};
constexpr EffectParam MOTION[] = {num("frames", 2, 12, 3)};
constexpr EffectParam DENOISE_V[] = {num("strength", 0, 20, 4)};
constexpr EffectParam GRAIN[] = {num("grain", 0, 100, 15)};
constexpr EffectParam VIGNETTE[] = {num("vignette", 0, 1, 0.3)};
// A glow without an opacity is stored with just its intensity; there is no default to fill in.
constexpr EffectParam GLOW[] = {num("intensity", 0, 100, 25), num("opacity", 0, 1, nullopt)};
constexpr EffectParam CLARITY[] = {num("clarity", -1, 1, 0.3), num("dehaze", -1, 1, 0)};
constexpr EffectParam CHROMA[] = {text("color", "#00FF00"), num("similarity", 0, 1, 0.3),
                                  num("blend", 0, 1, 0.1)};
constexpr EffectParam CUSTOM[] = {text("expr", nullopt)};
constexpr EffectParam DENOISE_A[] = {num("reduction_db", 0.01, 97, 12)};
constexpr EffectParam EQ[] = {num("bass", -20, 20, 0), num("treble", -20, 20, 0)};
constexpr EffectParam COMPRESSOR[] = {num("threshold", -60, 0, -18), num("ratio", 1, 20, 4)};
constexpr EffectParam REVERB[] = {num("room", 0, 1, 0.3)};
constexpr EffectParam PAN[] = {num("balance", -1, 1, 0)};
constexpr EffectParam LOUDNORM[] = {num("target", -70, -5, -14)};
// A knob's neutral value need not be zero: contrast, saturation and gamma rest at 1 and
// temperature at 6500, so a test for zero does not tell whether a grade changes anything.
constexpr EffectParam PRIMARIES[] = {num("exposure", -3, 3, 0),
                                     num("brightness", -1, 1, 0),
                                     num("contrast", 0, 3, 1),
                                     num("saturation", 0, 3, 1),
                                     num("gamma", 0.1, 3, 1),
                                     num("vibrance", -2, 2, 0),
                                     num("temperature", 1000, 40000, 6500),
                                     num("tint", -1, 1, 0)};
constexpr EffectParam LEVELS[] = {num("highlights", -1, 1, 0), num("shadows", -1, 1, 0),
                                  num("blacks", -1, 1, 0), num("whites", -1, 1, 0)};
constexpr EffectParam WHEELS[] = {
    num("shadowsHue", 0, 360, 0), num("shadowsAmount", 0, 1, 0), num("shadowsLum", -0.5, 0.5, 0),
    num("midsHue", 0, 360, 0),    num("midsAmount", 0, 1, 0),    num("midsGamma", 0.5, 2, 1),
    num("highsHue", 0, 360, 0),   num("highsAmount", 0, 1, 0),   num("highsGain", 0.5, 1.5, 1)};
constexpr EffectParam CURVES[] = {list("masterCurve"), list("redCurve"), list("greenCurve"),
                                  list("blueCurve")};
constexpr EffectParam LUT[] = {text("lut", nullopt)};

constexpr std::string_view V = EFFECT_KIND_VIDEO;
constexpr std::string_view A = EFFECT_KIND_AUDIO;
constexpr std::string_view C = EFFECT_KIND_COLOR;

// Id and kind together identify a row, since "denoise" occurs for both video and audio with
// different parameters. Grade knobs are looked up by key alone, so a key must stay unique across
// the colour rows; a repeated one would be hidden behind the first. Row order is visible to
// callers through effectRegistry and colorKnobs.
constexpr EffectDef REGISTRY[] = {
    {"blur", "Blur", "Blur & Sharpen", V, BLUR},
    {"sharpen", "Sharpen", "Blur & Sharpen", V, SHARPEN},
    {"motion", "Motion Blur", "Blur & Sharpen", V, MOTION},
    {"denoise", "Denoise", "Noise & Grain", V, DENOISE_V},
    {"grain", "Film Grain", "Noise & Grain", V, GRAIN},
    {"vignette", "Vignette", "Stylize", V, VIGNETTE},
    {"glow", "Glow", "Stylize", V, GLOW},
    {"clarity", "Clarity & Dehaze", "Detail", V, CLARITY},
    {"chroma", "Chroma Key", "Keying", V, CHROMA},
    {"custom", "Custom Filter", "Utility", V, CUSTOM},
    {"denoise", "Noise Reduction", "Noise Reduction", A, DENOISE_A},
    {"eq", "EQ", "Filter and EQ", A, EQ},
    {"compressor", "Compressor", "Amplitude and Compression", A, COMPRESSOR},
    {"reverb", "Reverb", "Reverb", A, REVERB},
    {"pan", "Pan", "Stereo Imagery", A, PAN},
    {"loudnorm", "Loudness", "Amplitude and Compression", A, LOUDNORM},
    {"primaries", "Primaries", "Primaries", C, PRIMARIES},
    {"levels", "Levels", "Levels", C, LEVELS},
    {"wheels", "Colour Wheels", "Colour wheels", C, WHEELS},
    {"curves", "Tone Curves", "Curves", C, CURVES},
    {"lut", "LUT", "LUT", C, LUT},
};

// Flattens the colour rows into pointers to the table's own elements, 8 + 4 + 9 + 4 + 1 = 26 at
// present. Nothing is copied, so a knob found here has the same bounds as its row.
std::vector<const EffectParam*> collectColorKnobs() {
    std::vector<const EffectParam*> knobs;
    for (const EffectDef& def : REGISTRY) {
        if (def.kind != C) continue;
        for (const EffectParam& param : def.params) knobs.push_back(&param);
    }
    return knobs;
}

// The separator is written only once `out` holds text, which avoids a leading one and gives an
// empty result for an empty range.
template <class Range, class Name>
std::string joined(const Range& items, Name&& name, std::string_view separator = ", ") {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += name(item);
    }
    return out;
}

std::string quotedList(const std::vector<std::string>& keys) {
    return joined(keys, [](const std::string& key) { return "'" + key + "'"; });
}

std::string paramKeys(const EffectDef& def) {
    return joined(def.params, [](const EffectParam& p) { return std::string(p.key); });
}

// A number clamped into the parameter's range; the stored form of an in-range value is kept
// as given, so an integer stays an integer.
Json clampedNumber(const Json& value, const EffectParam& param) {
    // The value must already be a number, which callers establish with isFiniteNumber. With the
    // blur radius range of 0 to 50, 80 becomes a new value of 50, while 20 compares equal after
    // clamping and is returned as the original Json.
    const double x = value.get<double>();
    double clamped = x;
    if (param.minimum) clamped = std::max(clamped, *param.minimum);
    if (param.maximum) clamped = std::min(clamped, *param.maximum);
    return clamped == x ? value : jsonNumber(clamped);
}

// The type test has to come first, because get<double> throws on text. Booleans are not numbers
// here, so `true` is refused for a numeric parameter.
bool isFiniteNumber(const Json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

// A number, a string or a boolean as text; nullopt for anything else.
std::optional<std::string> asText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return formatNumber(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return nullopt;
}

// Treats a null pointer, a non-object, a missing key and an explicit null alike, so lookups can be
// chained without checks in between. The result points into `object` and is valid only while that
// stays unchanged.
const Json* member(const Json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it == object->end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

Json EffectParam::defaultJson() const {
    if (numberDefault) return jsonNumber(*numberDefault);
    if (textDefault) return std::string(*textDefault);
    return nullptr;
}

const EffectParam* EffectDef::param(std::string_view key) const {
    for (const EffectParam& p : params) {
        if (p.key == key) return &p;
    }
    return nullptr;
}

std::span<const EffectDef> effectRegistry() {
    return REGISTRY;
}

std::string_view kindForClip(std::string_view clipKind) {
    return clipKind == "audio" ? EFFECT_KIND_AUDIO : EFFECT_KIND_VIDEO;
}

// Has to divide clip kinds the same way as kindForClip; otherwise a stack read from one field
// would be resolved against the rows of the other kind.
std::string_view effectsField(std::string_view clipKind) {
    return clipKind == "audio" ? "audio_effects" : "effects";
}

const EffectDef* findEffect(std::string_view type, std::string_view kind) {
    for (const EffectDef& def : REGISTRY) {
        if (def.id == type && def.kind == kind) return &def;
    }
    return nullptr;
}

// The returned views refer to the constant table, so they outlive the vector. An unknown kind
// gives an empty list.
std::vector<std::string_view> typesFor(std::string_view kind) {
    std::vector<std::string_view> ids;
    for (const EffectDef& def : REGISTRY) {
        if (def.kind == kind) ids.push_back(def.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The list is built on the first call and not changed afterwards, which keeps the returned span
// valid for later callers. Initialization of a local static is also guarded against concurrent
// first calls.
std::span<const EffectParam* const> colorKnobs() {
    static const std::vector<const EffectParam*> knobs = collectColorKnobs();
    return knobs;
}

const EffectParam* findColorKnob(std::string_view key) {
    for (const EffectParam* knob : colorKnobs()) {
        if (knob->key == key) return knob;
    }
    return nullptr;
}

Resolved resolveEffect(const Json& raw, std::string_view kind, const Json* previous) {
    const Json* typeValue = member(&raw, "type");
    // A type that is not text is rendered as JSON, so that a request with type 5 is refused with a
    // message showing 5 instead of throwing on the conversion.
    const std::string type = typeValue == nullptr     ? ""
                             : typeValue->is_string() ? typeValue->get<std::string>()
                                                      : toJsonText(*typeValue, 0);
    const EffectDef* def = findEffect(type, kind);
    if (def == nullptr) {
        return {nullptr, fmt::format("unknown {} effect '{}'. Valid {} effects: {}", kind, type,
                                     kind, joined(typesFor(kind), [](std::string_view id) {
                                         return std::string(id);
                                     }))};
    }
    const Json* authored = member(&raw, "params");
    // Parameters that are not an object count as not given, so the previous entry or the defaults
    // fill the effect.
    if (authored != nullptr && !authored->is_object()) authored = nullptr;
    if (authored != nullptr) {
        // Unknown keys are gathered before refusing, so one message names them all. A key with a
        // null value is still checked, although null for a known key means "not given".
        std::vector<std::string> unknown;
        for (const auto& [key, value] : authored->items()) {
            if (def->param(key) == nullptr) unknown.push_back(key);
        }
        if (!unknown.empty()) {
            const std::string keys = def->params.empty() ? "(none)" : paramKeys(*def);
            return {nullptr, fmt::format("{} does not take {}. Its params are: {}", type,
                                         quotedList(unknown), keys)};
        }
    }
    const Json* previousParams = previous != nullptr ? member(previous, "params") : nullptr;
    Json params = Json::object();
    bool inert = true;
    // Walking the row's parameters, not the request's, gives every effect the same key order and
    // drops keys of the previous entry that the row lacks. The request wins over the previous
    // entry, which wins over the default: an eq stored with bass 6 and treble 0, updated with
    // treble 3, becomes bass 6 and treble 3.
    for (const EffectParam& param : def->params) {
        const std::string key(param.key);
        Json value;
        if (const Json* given = member(authored, key)) {
            value = *given;
        } else if (const Json* kept = member(previousParams, key)) {
            value = *kept;
        } else if (param.hasDefault()) {
            value = param.defaultJson();
        } else {
            continue;
        }
        // Values kept from the previous entry pass through the same checks as new ones, so a
        // stored number outside the present range is clamped on the next update.
        if (param.type == ParamType::Number) {
            if (!isFiniteNumber(value)) {
                return {nullptr, fmt::format("{}.{} must be a number (got {})", type, key,
                                             toJsonText(value, 0))};
            }
            value = clampedNumber(value, param);
            // The test runs on the clamped number: a blur radius of -5 becomes 0 and counts as no
            // effect. Parameters whose range excludes 0, such as motion's frames from 2 to 12,
            // always make the effect count.
            inert = inert && value.get<double>() == 0;
        } else if (param.type == ParamType::String) {
            std::optional<std::string> textValue = asText(value);
            if (!textValue) {
                return {nullptr, fmt::format("{}.{} must be text (got {})", type, key,
                                             toJsonText(value, 0))};
            }
            inert = inert && textValue->empty();
            value = std::move(*textValue);
        } else {
            // A list is stored as given and always counts as a change.
            inert = false;
        }
        params[key] = std::move(value);
    }
    // Reached with every stored value zero or empty, as for an eq left at its defaults, or with no
    // value at all, as for a custom effect without `expr`, whose loop pass was skipped.
    if (inert) {
        return {nullptr, fmt::format("{} would render nothing. Give it a value ({}), or use "
                                     "remove:[{}] / enabled:false to turn it off.",
                                     type, paramKeys(*def), toJsonText(Json(type), 0))};
    }
    Json effect = {{"type", type}, {"params", std::move(params)}};
    // Only a literal false is stored; a missing key means enabled. The previous entry's flag is
    // not consulted, so updating a disabled effect without repeating enabled:false turns it on
    // again.
    const Json* enabled = member(&raw, "enabled");
    if (enabled != nullptr && *enabled == false) effect["enabled"] = false;
    return {std::move(effect), ""};
}

Resolved updateEffectStack(const Json& stack, const Json& add, const Json& remove,
                           std::string_view kind) {
    // The work happens on a copy, so when one addition is refused the caller's stack still holds
    // none of the others.
    Json entries = stack.is_array() ? stack : Json::array();
    const auto entryOf = [&entries](const Json& type) {
        return std::find_if(entries.begin(), entries.end(), [&type](const Json& entry) {
            return entry.is_object() && entry.contains("type") && entry["type"] == type;
        });
    };
    for (const Json& raw : add.is_array() ? add : Json::array()) {
        // This must precede raw["type"], since reading a missing key from a const object is not
        // allowed. It also turns away entries that are not objects.
        if (member(&raw, "type") == nullptr) return {nullptr, "each effect needs a 'type'"};
        // The search runs again for each addition, so a second entry of the same type sees the
        // first one as its previous state and merges with it. The iterator is not used after
        // push_back, which may invalidate it.
        const auto current = entryOf(raw["type"]);
        Resolved effect = resolveEffect(raw, kind, current == entries.end() ? nullptr : &*current);
        if (!effect.ok()) return effect;
        if (current == entries.end()) {
            entries.push_back(std::move(effect.value));
        } else {
            *current = std::move(effect.value);
        }
    }
    // Removal comes after the additions, so a type named in both lists ends up absent. It drops
    // every entry of the type, where an addition replaces only the first, and a type that is not
    // in the stack is ignored.
    for (const Json& type : remove.is_array() ? remove : Json::array()) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&type](const Json& entry) {
                                         return entry.is_object() && entry.contains("type") &&
                                                entry["type"] == type;
                                     }),
                      entries.end());
    }
    return {std::move(entries), ""};
}

// A patch that is not an object gives an empty grade without an error. Unlike in resolveEffect, a
// null for a numeric knob is refused and not read as "not given".
Resolved resolveGrade(const Json& patch) {
    if (!patch.is_object()) return {Json::object(), ""};
    std::vector<std::string> unknown;
    for (const auto& [key, value] : patch.items()) {
        if (findColorKnob(key) == nullptr) unknown.push_back(key);
    }
    if (!unknown.empty()) {
        return {nullptr, fmt::format("unknown colour knob {}. Valid knobs: {}", quotedList(unknown),
                                     joined(colorKnobs(), [](const EffectParam* knob) {
                                         return std::string(knob->key);
                                     }))};
    }
    Json grade = Json::object();
    for (const auto& [key, value] : patch.items()) {
        // The dereference relies on the pass above, which has already refused every key without a
        // knob.
        const EffectParam& knob = *findColorKnob(key);
        if (knob.type != ParamType::Number) {
            grade[key] = value;
            continue;
        }
        if (!isFiniteNumber(value)) {
            return {nullptr,
                    fmt::format("{} must be a number (got {})", key, toJsonText(value, 0))};
        }
        grade[key] = clampedNumber(value, knob);
    }
    // A refused LUT rejects the whole patch, including knobs that were already accepted.
    const auto lut = grade.find("lut");
    if (lut != grade.end() && lut->is_string() && isUnsafeAgentRef(lut->get<std::string>())) {
        return {nullptr, fmt::format("lut must be a library asset (media_... id or filename), "
                                     "not a system path: {}",
                                     lut->get<std::string>())};
    }
    return {std::move(grade), ""};
}

Json colorPatchFromArgs(const Json& args) {
    Json patch = Json::object();
    if (const Json* pasted = member(&args, "color"); pasted != nullptr && pasted->is_object()) {
        patch = *pasted;
    }
    // Only knob names are looked up, so other top-level arguments are ignored, while unknown keys
    // inside the pasted object survive for resolveGrade to name. With contrast 1.2 pasted and 1.5
    // given directly, the patch holds 1.5.
    for (const EffectParam* knob : colorKnobs()) {
        if (const Json* given = member(&args, knob->key)) patch[std::string(knob->key)] = *given;
    }
    return patch;
}

// The overlay is by whole key, so a new curve replaces the old one entirely. Patching {exposure:
// 1, contrast: 1.2} with {contrast: 1} keeps exposure and stores the neutral contrast; with
// `startEmpty` only contrast remains.
Json applyGradePatch(const Json& current, const Json& patch, bool startEmpty) {
    Json grade = !startEmpty && current.is_object() ? current : Json::object();
    if (patch.is_object()) {
        for (const auto& [key, value] : patch.items()) grade[key] = value;
    }
    return grade;
}

}  // namespace reelmint
