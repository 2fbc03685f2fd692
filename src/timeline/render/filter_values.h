// Internal to timeline/render: reading grade and effect values and writing them into
// filter options.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/numbers.h"
#include "timeline/edit/effect_registry.h"

namespace reelmint::detail {

// The member `key` of `object` when it is a finite number.
inline std::optional<double> numberAt(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The member `key` of `object` when a number, else the parameter's registry default (0 when
// it has none).
inline double numberOr(const Json& object, const EffectParam* param) {
    if (param == nullptr) return 0;
    return numberAt(object, param->key).value_or(param->numberDefault.value_or(0));
}

// Filter option numbers carry 4 decimals.
inline std::string fixed4(double x) {
    return toFixed(x, 4);
}

// Times, rates and gains in filter options carry 6 decimals.
inline std::string fixed6(double x) {
    return toFixed(x, 6);
}

inline double clamp01(double x) {
    return x < 0 ? 0 : x > 1 ? 1 : x;
}

}  // namespace reelmint::detail
