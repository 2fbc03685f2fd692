// Inbound transitions: the kinds the preview and the exporter both draw, and how far
// through its transition a frame of the incoming clip is.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

inline constexpr std::array<std::string_view, 7> TRANSITION_KINDS{
    "crossfade", "dip-to-black", "dip-to-white", "whip", "wipe-l", "wipe-r", "custom"};

struct TransitionLabel {
    std::string_view kind;
    std::string_view label;
};

// The inspector's label of each kind, in the order of TRANSITION_KINDS.
inline constexpr std::array<TransitionLabel, 7> TRANSITION_LABELS{{
    {"crossfade", "Crossfade"},
    {"dip-to-black", "Dip to black"},
    {"dip-to-white", "Dip to white"},
    {"whip", "Whip"},
    {"wipe-l", "Wipe left"},
    {"wipe-r", "Wipe right"},
    {"custom", "Custom (expr)"},
}};

// The label of `kind`; nullopt for a kind that has none.
std::optional<std::string_view> transitionLabel(std::string_view kind);

// A clip's `transition_in`, or nullopt when it is absent, not an object, has no non-empty
// string `kind`, or has a `duration` that is not a finite number > 0. `expr` is kept only
// when it is a non-empty string. `clip` is the clip's JSON (any value).
std::optional<Transition> parseTransitionIn(const Json& clip);
std::optional<Transition> parseTransitionIn(const Clip& clip);

// rel / duration within [0, 1] while 0 <= rel <= duration (both ends included), at the
// clip-relative frame `rel`; nullopt outside that span, without a transition, or when its
// duration is not > 0.
std::optional<double> transitionProgress(const std::optional<Transition>& transition, double rel);

// For code that branches on every kind: reaching it means a kind lacks a branch. Throws
// std::logic_error "unhandled transition kind: <kind>".
[[noreturn]] void assertNever(std::string_view kind);

}  // namespace reelmint
