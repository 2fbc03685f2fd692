/*
 * Pins the exact results of looking up, resolving and updating clip effects and colour grades.
 * Rows of raw JSON go through a resolver, and the outcome is flattened to one line of text, so key
 * order and number formatting are checked along with the values and error wording. The effect
 * tests go from registry lookups to one resolved entry and then to a whole stack. The grade tests
 * cover a patch on its own, then how a patch is gathered from call arguments and merged into a
 * current grade. The tests share only constants and small helpers, so they can run in any order.
 */
#include "timeline/edit/effect_registry.h"

#include <gtest/gtest.h>

#include "lib/json.h"

namespace reelmint {
namespace {

// Doubles as the tail of the expected "unknown video effect" message, so a new video effect must
// be added here in its sorted place for both checks to hold.
const char* const VIDEO_TYPES =
    "blur, chroma, clarity, custom, denoise, glow, grain, motion, "
    "sharpen, vignette";
// Listed in registry order, not alphabetically; the unknown-knob refusal is expected to end with
// this same text.
const char* const KNOBS =
    "exposure, brightness, contrast, saturation, gamma, vibrance, temperature, tint, "
    "highlights, shadows, blacks, whites, shadowsHue, shadowsAmount, shadowsLum, midsHue, "
    "midsAmount, midsGamma, highsHue, highsAmount, highsGain, masterCurve, redCurve, "
    "greenCurve, blueCurve, lut";

template <class Range>
std::string joinedKeys(const Range& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        // Accepts ranges of entry pointers as well as ranges of plain names. The decay is needed
        // because decltype(item) is a reference, which is_pointer_v would report as false; if
        // constexpr keeps item->key from being compiled for strings.
        if constexpr (std::is_pointer_v<std::decay_t<decltype(item)>>) {
            out += item->key;
        } else {
            out += item;
        }
    }
    return out;
}

// What a resolution gave, as one comparable text: the value, or "error: <message>".
std::string outcome(const Resolved& resolved) {
    // Indent 0 gives the compact form that the expected strings are written in.
    return resolved.ok() ? toJsonText(resolved.value, 0) : "error: " + resolved.error;
}

TEST(EffectRegistry, ListsEachKindAndTheGradeKnobsInOrder) {
    EXPECT_EQ(effectRegistry().size(), 21u);
    EXPECT_EQ(joinedKeys(typesFor("video")), VIDEO_TYPES);
    EXPECT_EQ(joinedKeys(typesFor("audio")), "compressor, denoise, eq, loudnorm, pan, reverb");
    EXPECT_EQ(joinedKeys(colorKnobs()), KNOBS);
    EXPECT_EQ(kindForClip("audio"), "audio");
    // Only audio clips have a set of their own here; image and text clips draw on the video
    // effects.
    for (const char* kind : {"video", "image", "text"}) EXPECT_EQ(kindForClip(kind), "video");
    EXPECT_EQ(effectsField("audio"), "audio_effects");
    EXPECT_EQ(effectsField("image"), "effects");
    // "denoise" is in both lists, so a key alone is ambiguous and the kind has to select the
    // entry.
    EXPECT_EQ(findEffect("denoise", "audio")->display, "Noise Reduction");
    EXPECT_EQ(findEffect("reverb", "video"), nullptr);
    EXPECT_EQ(findColorKnob("temperature")->defaultJson(), 6500);
    EXPECT_EQ(findColorKnob("hue"), nullptr);
}

TEST(ResolveEffect, FillsClampsRefusesAndKeepsTheSwitch) {
    struct Case {
        const char* name;
        Json raw;
        const char* kind;
        Json previous;  // null: no current entry
        // A std::string rather than a char pointer because some rows join a message to VIDEO_TYPES
        // at run time.
        std::string expected;
    };
    // Omitted params come from the previous entry first, then from defaults: eq with treble 3 over
    // bass 5, treble 0 gives bass 5, treble 3. The enabled flag is not inherited, so re-adding a
    // switched-off reverb keeps room 0.5 but drops "enabled":false. Conversion goes one way: the
    // number 5 becomes the text "5", while the text "5" is refused for a numeric param.
    const Case cases[] = {
        {"defaults filled, an optional param left out",
         {{"type", "glow"}},
         "video",
         nullptr,
         R"({"type":"glow","params":{"intensity":25}})"},
        {"upper bound clamped",
         {{"type", "blur"}, {"params", {{"radius", 80}}}},
         "video",
         nullptr,
         R"({"type":"blur","params":{"radius":50}})"},
        {"lower bound clamped",
         {{"type", "clarity"}, {"params", {{"clarity", -5}}}},
         "video",
         nullptr,
         R"({"type":"clarity","params":{"clarity":-1,"dehaze":0}})"},
        {"a kept value fills what is omitted",
         {{"type", "eq"}, {"params", {{"treble", 3}}}},
         "audio",
         {{"type", "eq"}, {"params", {{"bass", 5}, {"treble", 0}}}},
         R"({"type":"eq","params":{"bass":5,"treble":3}})"},
        {"text converted",
         {{"type", "chroma"}, {"params", {{"color", true}}}},
         "video",
         nullptr,
         R"({"type":"chroma","params":{"color":"true","similarity":0.3,"blend":0.1}})"},
        {"a number as text",
         {{"type", "custom"}, {"params", {{"expr", 5}}}},
         "video",
         nullptr,
         R"({"type":"custom","params":{"expr":"5"}})"},
        {"switched off stays off",
         {{"type", "reverb"}, {"enabled", false}},
         "audio",
         nullptr,
         R"({"type":"reverb","params":{"room":0.3},"enabled":false})"},
        {"re-adding switches it back on",
         {{"type", "reverb"}},
         "audio",
         {{"type", "reverb"}, {"params", {{"room", 0.5}}}, {"enabled", false}},
         R"({"type":"reverb","params":{"room":0.5}})"},
        {"an effect of the other kind",
         {{"type", "reverb"}},
         "video",
         nullptr,
         std::string("error: unknown video effect 'reverb'. Valid video effects: ") + VIDEO_TYPES},
        {"unknown params",
         {{"type", "blur"}, {"params", {{"size", 3}}}},
         "video",
         nullptr,
         "error: blur does not take 'size'. Its params are: radius"},
        {"every unknown param named",
         {{"type", "glow"}, {"params", {{"a", 1}, {"b", 2}}}},
         "video",
         nullptr,
         "error: glow does not take 'a', 'b'. Its params are: intensity, opacity"},
        {"a numeric string",
         {{"type", "blur"}, {"params", {{"radius", "5"}}}},
         "video",
         nullptr,
         R"(error: blur.radius must be a number (got "5"))"},
        {"a list as text",
         {{"type", "custom"}, {"params", {{"expr", {1}}}}},
         "video",
         nullptr,
         "error: custom.expr must be text (got [1])"},
        {"all zero renders nothing",
         {{"type", "glow"}, {"params", {{"intensity", 0}}}},
         "video",
         nullptr,
         R"(error: glow would render nothing. Give it a value (intensity, opacity), or use remove:["glow"] / enabled:false to turn it off.)"},
        {"custom without expr renders nothing",
         {{"type", "custom"}},
         "video",
         nullptr,
         R"(error: custom would render nothing. Give it a value (expr), or use remove:["custom"] / enabled:false to turn it off.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A JSON null in the row becomes a null pointer, which is how the resolver is told that
        // the clip has no such entry yet.
        EXPECT_EQ(
            outcome(resolveEffect(c.raw, c.kind, c.previous.is_null() ? nullptr : &c.previous)),
            c.expected);
    }
}

TEST(UpdateEffectStack, ReplacesInPlaceAppendsAndRemoves) {
    const Json stack = Json::parse(
        R"([{"type":"blur","params":{"radius":8}},{"type":"grain","params":{"grain":15}}])");
    const Json add = Json::parse(R"([{"type":"blur","params":{"radius":2}},{"type":"vignette"}])");
    // Blur keeps its first slot while its radius goes from 8 to 2, grain is removed, and vignette
    // is appended with its default 0.3.
    EXPECT_EQ(
        outcome(updateEffectStack(stack, add, Json::array({"grain"}), "video")),
        R"([{"type":"blur","params":{"radius":2}},{"type":"vignette","params":{"vignette":0.3}}])");
    // A null add list means nothing to add; removing the last entries leaves an empty array, not
    // null.
    EXPECT_EQ(outcome(updateEffectStack(stack, nullptr, Json::array({"blur", "grain"}), "video")),
              "[]");
    // One entry without a type refuses the whole update, even though the existing stack is valid.
    EXPECT_EQ(
        outcome(updateEffectStack(stack, Json::parse(R"([{"params":{}}])"), nullptr, "video")),
        "error: each effect needs a 'type'");
    // A clip without effects passes null as its stack, which is treated as empty.
    EXPECT_EQ(outcome(updateEffectStack(nullptr, Json::parse(R"([{"type":"reverb"}])"), nullptr,
                                        "audio")),
              R"([{"type":"reverb","params":{"room":0.3}}])");
}

TEST(ResolveGrade, ClampsRefusesAndKeepsCurvesAndLuts) {
    struct Case {
        const char* name;
        Json patch;
        std::string expected;
    };
    // Accepted knobs keep the order of the patch, not of KNOBS: temperature stays ahead of
    // exposure, clamped from 90000 to 40000. One bad knob refuses the whole patch, so the valid
    // exposure beside "hue" is not returned.
    const Case cases[] = {
        {"clamped",
         {{"temperature", 90000}, {"exposure", 1}},
         R"({"temperature":40000,"exposure":1})"},
        {"curves kept as given", Json::parse(R"({"masterCurve":[[0,0],[0.5,0.6],[1,1]]})"),
         R"({"masterCurve":[[0,0],[0.5,0.6],[1,1]]})"},
        {"a library lut kept", {{"lut", "media_ab12"}}, R"({"lut":"media_ab12"})"},
        {"unknown knobs",
         {{"hue", 3}, {"exposure", 1}, {"__proto__", 1}},
         std::string("error: unknown colour knob 'hue', '__proto__'. Valid knobs: ") + KNOBS},
        {"a numeric string", {{"contrast", "1"}}, R"(error: contrast must be a number (got "1"))"},
        {"null is not a number",
         {{"contrast", nullptr}},
         "error: contrast must be a number (got null)"},
        {"an absolute lut",
         {{"lut", "/etc/x.cube"}},
         "error: lut must be a library asset (media_... id or filename), not a system path: "
         "/etc/x.cube"},
        {"an escaping lut",
         {{"lut", "../x.cube"}},
         "error: lut must be a library asset (media_... id or filename), not a system path: "
         "../x.cube"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(resolveGrade(c.patch)), c.expected);
    }
}

TEST(ColorPatch, KnobsWinOverAPastedGradeAndResetStartsEmpty) {
    const Json args = Json::parse(
        R"({"clip_ids":["c1"],"color":{"exposure":1,"tint":0.2,"__proto__":1},"exposure":-1,
            "contrast":null,"reset":true})");
    const Json patch = colorPatchFromArgs(args);
    // The top-level exposure -1 replaces the pasted 1 in its place, and the null contrast counts
    // as not given. The unknown "__proto__" is carried through so that resolveGrade can report it
    // instead of it vanishing silently.
    EXPECT_EQ(toJsonText(patch, 0), R"({"exposure":-1,"tint":0.2,"__proto__":1})");
    // rfind with position 0 tests for a prefix, leaving the list of valid knobs after it unchecked
    // here.
    EXPECT_EQ(resolveGrade(patch).error.rfind("unknown colour knob '__proto__'.", 0), 0u);

    const Json current = {{"exposure", 2}, {"gamma", 1.2}};
    // Without reset the patch merges: exposure goes from 2 to 0.5 and gamma 1.2 survives.
    EXPECT_EQ(applyGradePatch(current, {{"exposure", 0.5}}, false),
              Json({{"exposure", 0.5}, {"gamma", 1.2}}));
    EXPECT_EQ(applyGradePatch(current, {{"tint", 0.1}}, true), Json({{"tint", 0.1}}));
    // Reset with an empty patch is how a grade is cleared entirely.
    EXPECT_TRUE(applyGradePatch(current, Json::object(), true).empty());
}

}  // namespace
}  // namespace reelmint
