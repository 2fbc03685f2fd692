/*
 * Reads a clip's inbound transition from its JSON and works out how far it has run at a given
 * frame. A malformed transition is treated as no transition, so callers get either a usable kind
 * and duration or nullopt. The kind is not compared with the known ones here.
 */
#include "timeline/model/transitions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace reelmint {

std::optional<std::string_view> transitionLabel(std::string_view kind) {
    for (const TransitionLabel& entry : TRANSITION_LABELS)
        if (entry.kind == kind) return entry.label;
    return std::nullopt;
}

std::optional<Transition> parseTransitionIn(const Json& clip) {
    if (!clip.is_object()) return std::nullopt;
    const auto it = clip.find("transition_in");
    if (it == clip.end() || !it->is_object()) return std::nullopt;
    const Json& value = *it;

    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string() || kind->get_ref<const std::string&>().empty())
        return std::nullopt;
    const auto duration = value.find("duration");
    if (duration == value.end() || !duration->is_number()) return std::nullopt;
    const double frames = duration->get<double>();
    if (!std::isfinite(frames) || frames <= 0) return std::nullopt;

    Transition parsed{kind->get<std::string>(), frames, std::nullopt};
    // An unusable expr is dropped without rejecting the transition, and a usable one is kept
    // whatever the kind.
    const auto expr = value.find("expr");
    if (expr != value.end() && expr->is_string() && !expr->get_ref<const std::string&>().empty())
        parsed.expr = expr->get<std::string>();
    return parsed;
}

std::optional<Transition> parseTransitionIn(const Clip& clip) {
    return parseTransitionIn(clip.json());
}

std::optional<double> transitionProgress(const std::optional<Transition>& transition, double rel) {
    if (!transition || !(transition->duration > 0)) return std::nullopt;
    // The negated test also turns a NaN rel into nullopt. With a duration of 12, rel 3 gives 0.25,
    // rel 12 gives 1 and rel 13 gives nullopt.
    if (!(rel >= 0 && rel <= transition->duration)) return std::nullopt;
    return std::clamp(rel / transition->duration, 0.0, 1.0);
}

void assertNever(std::string_view kind) {
    throw std::logic_error("unhandled transition kind: " + std::string(kind));
}

}  // namespace reelmint
