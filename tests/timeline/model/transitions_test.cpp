/*
 * Pins down how a clip's incoming transition is named, read and timed. Labels are looked up by
 * kind, parseTransitionIn turns a clip's JSON into an optional Transition, and transitionProgress
 * maps a position relative to the start onto 0 to 1. An empty optional is the shared signal for
 * "no transition": the parser returns it for unusable input, and the progress function accepts it
 * and passes it on. assertNever covers a kind that no branch handles.
 */
#include "timeline/model/transitions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace reelmint {
namespace {

// The label table runs parallel to the kind list, so a new kind needs its label at the same index.
TEST(TransitionKinds, EveryKindHasItsLabelInOrder) {
    // Must be fatal: the loop uses one index for both tables and would read past the end of a
    // shorter one.
    ASSERT_EQ(TRANSITION_LABELS.size(), TRANSITION_KINDS.size());
    for (std::size_t i = 0; i < TRANSITION_KINDS.size(); ++i)
        EXPECT_EQ(TRANSITION_LABELS[i].kind, TRANSITION_KINDS[i]);
    EXPECT_EQ(transitionLabel("dip-to-white"), "Dip to white");
    EXPECT_EQ(transitionLabel("custom"), "Custom (expr)");
    EXPECT_EQ(transitionLabel("wipe-l"), "Wipe left");
    // An unknown kind has no label at all; the lookup does not fall back to the raw name.
    EXPECT_EQ(transitionLabel("spin"), std::nullopt);
}

// A usable transition has a non-empty string kind and a duration that is a number above zero. The
// kind need not be a known one, and a bad expr costs only the expr, not the transition.
TEST(ParseTransitionIn, KeepsOnlyAUsableTransition) {
    struct Case {
        const char* name;
        Json clip;
        // Empty when the clip must be read as having no transition.
        std::optional<Transition> parsed;
    };
    const Case cases[] = {
        {"crossfade",
         {{"transition_in", {{"kind", "crossfade"}, {"duration", 15}}}},
         Transition{"crossfade", 15, std::nullopt}},
        {"fractional duration",
         {{"transition_in", {{"kind", "whip"}, {"duration", 7.5}}}},
         Transition{"whip", 7.5, std::nullopt}},
        {"unknown kinds still parse",
         {{"transition_in", {{"kind", "spin"}, {"duration", 4}}}},
         Transition{"spin", 4, std::nullopt}},
        {"custom keeps its expr",
         {{"transition_in", {{"kind", "custom"}, {"duration", 10}, {"expr", "A*P"}}}},
         Transition{"custom", 10, "A*P"}},
        {"empty expr dropped",
         {{"transition_in", {{"kind", "custom"}, {"duration", 10}, {"expr", ""}}}},
         Transition{"custom", 10, std::nullopt}},
        {"non-string expr dropped",
         {{"transition_in", {{"kind", "custom"}, {"duration", 10}, {"expr", 3}}}},
         Transition{"custom", 10, std::nullopt}},
        {"zero duration",
         {{"transition_in", {{"kind", "crossfade"}, {"duration", 0}}}},
         std::nullopt},
        {"negative duration",
         {{"transition_in", {{"kind", "crossfade"}, {"duration", -5}}}},
         std::nullopt},
        {"duration as text",
         {{"transition_in", {{"kind", "crossfade"}, {"duration", "5"}}}},
         std::nullopt},
        {"no duration", {{"transition_in", {{"kind", "crossfade"}}}}, std::nullopt},
        {"empty kind", {{"transition_in", {{"kind", ""}, {"duration", 5}}}}, std::nullopt},
        {"kind not a string", {{"transition_in", {{"kind", 1}, {"duration", 5}}}}, std::nullopt},
        {"not an object", {{"transition_in", "crossfade"}}, std::nullopt},
        {"absent", {{"timeline_in", 0}}, std::nullopt},
        {"clip not an object", Json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Transition> parsed = parseTransitionIn(c.clip);
        // Compares presence first, so the field checks below never dereference an empty optional.
        // A mismatch ends the whole test, and the remaining cases do not run.
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, c.parsed->kind);
        EXPECT_EQ(parsed->duration, c.parsed->duration);
        EXPECT_EQ(parsed->expr, c.parsed->expr);
    }
    // The node form reads the same JSON.
    const Clip clip(Json{{"transition_in", {{"kind", "wipe-r"}, {"duration", 8}}}});
    ASSERT_TRUE(parseTransitionIn(clip));
    EXPECT_EQ(parseTransitionIn(clip)->kind, "wipe-r");
}

// Progress is rel divided by duration, so 2.5 frames into a 10 frame transition gives 0.25.
// Outside the closed range 0 to 10 the result is empty rather than clamped, which lets a caller
// tell "finished" from "at the end".
TEST(TransitionProgress, RunsOverTheFirstDurationFramesBothEndsIncluded) {
    const std::optional<Transition> ten = Transition{"crossfade", 10, std::nullopt};
    const std::pair<double, std::optional<double>> cases[] = {
        {-1, std::nullopt}, {-0.01, std::nullopt}, {0, 0.0},           {2.5, 0.25}, {5, 0.5},
        {10, 1.0},          {10.01, std::nullopt}, {11, std::nullopt},
    };
    for (const auto& [rel, progress] : cases) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(transitionProgress(ten, rel), progress);
    }
    EXPECT_EQ(transitionProgress(std::nullopt, 0), std::nullopt);
    // A zero duration gives no progress even at rel 0, where the division would be 0/0.
    EXPECT_EQ(transitionProgress(Transition{"crossfade", 0, std::nullopt}, 0), std::nullopt);
}

TEST(AssertNever, NamesTheUnhandledKind) {
    try {
        assertNever("spin");
        // Reached only if the call returns. FAIL records the failure and leaves the test without
        // throwing, so the handler below cannot hide it.
        FAIL() << "assertNever returned";
    } catch (const std::logic_error& e) {
        // The text must carry the offending kind, as it is what identifies the unhandled case.
        EXPECT_EQ(std::string(e.what()), "unhandled transition kind: spin");
    }
}

}  // namespace
}  // namespace reelmint
