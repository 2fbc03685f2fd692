// The effects a clip can carry and the colour grade's knobs, in one table: the ranges and
// defaults the model is shown, the bounds every stored effect is resolved against, and
// the neutral values the renderers fall back on. Nothing else keeps a copy of them.
//
// A stored effect is always complete enough to render: unknown effects and parameters are
// refused, numbers are clamped into range, omitted parameters are filled from the clip's
// current entry or the default, and an effect that would change nothing is refused.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace reelmint {

enum class ParamType { Number, String, Array };

struct EffectParam {
    std::string_view key;
    ParamType type;
    std::optional<double> minimum;  // none: unbounded below
    std::optional<double> maximum;  // none: unbounded above
    // At most one of these is set; neither means the parameter is optional.
    std::optional<double> numberDefault;
    std::optional<std::string_view> textDefault;

    bool hasDefault() const { return numberDefault || textDefault; }
    // The default as stored JSON; null when there is none.
    Json defaultJson() const;
};

// "video" and "audio" rows form the effect stacks, "color" rows the grade.
inline constexpr std::string_view EFFECT_KIND_VIDEO = "video";
inline constexpr std::string_view EFFECT_KIND_AUDIO = "audio";
inline constexpr std::string_view EFFECT_KIND_COLOR = "color";

struct EffectDef {
    std::string_view id;
    std::string_view display;
    std::string_view category;
    std::string_view kind;
    std::span<const EffectParam> params;

    const EffectParam* param(std::string_view key) const;
};

// Every row, in table order (an id may appear once per kind: "denoise" is both).
std::span<const EffectDef> effectRegistry();

// "audio" for an audio clip, else "video".
std::string_view kindForClip(std::string_view clipKind);

// The row of `type` among the rows of `kind`; nullptr when there is none.
const EffectDef* findEffect(std::string_view type, std::string_view kind);

// The ids of `kind`, sorted.
std::vector<std::string_view> typesFor(std::string_view kind);

// The 26 grade knobs: the parameters of the colour rows in table order.
std::span<const EffectParam* const> colorKnobs();

// The grade knob named `key`; nullptr for anything else.
const EffectParam* findColorKnob(std::string_view key);

// The stack field of a clip of `clipKind`: "audio_effects" for audio, else "effects".
std::string_view effectsField(std::string_view clipKind);

// A resolved value, or the message that refuses it.
struct Resolved {
    Json value;
    std::string error;
    bool ok() const { return error.empty(); }
};

// `raw` ({type, params?, enabled?}) resolved against the row of its type in `kind`:
// {type, params, enabled: false only when raw said so}. `previous` is the clip's current
// entry of the same type, whose values fill what `raw` omits.
Resolved resolveEffect(const Json& raw, std::string_view kind, const Json* previous = nullptr);

// `stack` (a clip's stored list) after an apply_effects call: each `add` entry resolved
// against the current entry of its type and put in that entry's place (else appended),
// then each `remove` type dropped. `add` and `remove` that are not lists count as empty.
// An empty result means "remove the field".
Resolved updateEffectStack(const Json& stack, const Json& add, const Json& remove,
                           std::string_view kind);

// A grade patch checked and clamped: unknown knobs and non-numbers refused, numbers clamped,
// curves and the LUT kept as given, a LUT outside the library refused. Neutral defaults are
// not filled in.
Resolved resolveGrade(const Json& patch);

// The grade patch of an apply_color call: the pasted `color` object (when it is one)
// overlaid with every knob given as a top-level argument (not null); knobs win.
Json colorPatchFromArgs(const Json& args);

// A clip's grade after a patch: from nothing when `startEmpty`, else from `current` (an
// object, else nothing), with `patch` overlaid. An empty result means "remove the grade".
Json applyGradePatch(const Json& current, const Json& patch, bool startEmpty);

}  // namespace reelmint
