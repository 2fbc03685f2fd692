/*
 * Checks animated values from stored JSON to the screen and to the exporter. A value is either a
 * constant or a list of keys with a time, a value and an optional ease; other input reads as a
 * fallback. The same data goes through sampling, compiling to an ffmpeg expression, key editing
 * and navigation, and the tests hold these to one reading: usable keys only, in time order, the
 * later of two equal times winning from that time on. Sampling and compiling also share a small
 * reach before each key, so that rounding cannot delay a switch by a frame.
 */
#include "timeline/model/animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/numbers.h"

namespace reelmint {
namespace {

Json J(const char* text) {
    return Json::parse(text);
}

// [{t 10, v 0, ease}, {t 20, v 100}]
Json tenToTwenty(const char* ease) {
    Json first{{"t", 10}, {"v", 0}};
    // A null ease leaves the member out altogether, so a missing ease is tested apart from an
    // unknown name.
    if (ease != nullptr) first["ease"] = ease;
    return Json::array({first, Json{{"t", 20}, {"v", 100}}});
}

TEST(AnimProps, ListsWhatEachKindAnimates) {
    std::vector<std::string_view> audio, video;
    for (const AnimProp& prop : animPropsFor("audio")) audio.push_back(prop.path);
    for (const AnimProp& prop : animPropsFor("video")) video.push_back(prop.path);
    EXPECT_EQ(audio, std::vector<std::string_view>{"volume"});
    // Comparing whole vectors fixes the order of the properties as well as their set.
    EXPECT_EQ(video, (std::vector<std::string_view>{"transform.position.x", "transform.position.y",
                                                    "transform.scale", "transform.scale_x",
                                                    "transform.scale_y", "rotate", "opacity"}));
    EXPECT_EQ(animPropsFor("text").size(), 7u);
    EXPECT_EQ(animPropsFor("image").size(), 7u);

    // find returns a pointer, null for an unknown path, so this assertion stops the test before
    // the lines below dereference it.
    ASSERT_NE(ANIM_PROP_BY_PATH.find("opacity"), nullptr);
    EXPECT_EQ(ANIM_PROP_BY_PATH.find("opacity")->label, "Opacity");
    EXPECT_EQ(ANIM_PROP_BY_PATH.find("opacity")->max, 1);
    EXPECT_EQ(ANIM_PROP_BY_PATH.find("transform.position.y")->fallback, 0.5);
    EXPECT_EQ(ANIM_PROP_BY_PATH.find("volume")->max, 2);
    // A path that is only the parent of animated properties is not a property itself.
    EXPECT_EQ(ANIM_PROP_BY_PATH.find("transform.position"), nullptr);
    EXPECT_EQ(ANIM_PROP_BY_PATH.find("fade"), nullptr);
}

TEST(SampleAnim, InterpolatesWithTheFirstKeysEase) {
    struct Case {
        const char* ease;
        double at;
        double value;
    };
    // With p as the share of the span that has passed, ease-in is p squared, ease-out is 1 - (1 -
    // p) squared, and ease-in-out is p squared times (3 - 2p). At 12.5, p is 0.25, so the last
    // gives 0.0625 * 2.5 = 0.15625, which over a rise of 100 is 15.625.
    const Case cases[] = {
        {nullptr, 5, 0},  // held before the first key
        {nullptr, 15, 50},       {"linear", 12.5, 25},
        {"ease-in", 15, 25},     {"ease-out", 15, 75},
        {"ease-in-out", 15, 50}, {"ease-in-out", 12.5, 15.625},
        {"hold", 19, 0},         {"hold", 19.9, 0},
        {"bounce", 15, 50},  // unknown reads as linear
        {nullptr, 25, 100},  // held after the last key
    };
    for (const Case& c : cases) {
        // std::string cannot be built from a null pointer, so the missing ease needs a name of its
        // own here.
        SCOPED_TRACE(std::string(c.ease ? c.ease : "absent") + " at " + std::to_string(c.at));
        EXPECT_DOUBLE_EQ(sampleAnim(tenToTwenty(c.ease), c.at), c.value);
    }
}

TEST(SampleAnim, GivesEachKeysValueOnItsOwnFrameWithEveryEase) {
    for (const char* ease : {"linear", "hold", "ease-in", "ease-out", "ease-in-out"}) {
        SCOPED_TRACE(ease);
        // The middle key ends one segment and starts the next, so its value has to come out right
        // from both sides.
        const Json curve =
            Json::array({Json{{"t", 0}, {"v", 0}, {"ease", ease}},
                         Json{{"t", 10}, {"v", 100}, {"ease", ease}}, Json{{"t", 20}, {"v", 50}}});
        EXPECT_DOUBLE_EQ(sampleAnim(curve, 0), 0);
        EXPECT_DOUBLE_EQ(sampleAnim(curve, 10), 100);
        EXPECT_DOUBLE_EQ(sampleAnim(curve, 20), 50);
        // A time a rounding error short of a key has reached it.
        EXPECT_DOUBLE_EQ(sampleAnim(curve, 10 - 5e-5), 100);
        // Without the reach, a linear segment would give about 50.00025 here, which
        // EXPECT_DOUBLE_EQ rejects.
        EXPECT_DOUBLE_EQ(sampleAnim(curve, 20 - 5e-5), 50);
    }
    // A hold switches only once its key is reached.
    const Json hold = tenToTwenty("hold");
    // 2e-4 lies outside the reach while the 5e-5 above lies inside it, so the two bracket the 1e-4
    // seen in the compiled thresholds.
    EXPECT_DOUBLE_EQ(sampleAnim(hold, 20 - 2e-4), 0);
}

// The preview samples at frame / fps - inSec. For about a quarter of key and offset pairs
// that lands a hair short of the key's time in seconds; the key must still switch on its
// own frame.
TEST(SampleAnim, HoldKeysSwitchOnTheirOwnFrameAtAnyOffset) {
    int checked = 0;
    for (double fps : {24.0, 25.0, 29.97, 30.0, 60.0, 120.0}) {
        for (int key = 1; key <= 90; ++key) {
            const Json curve = Json::array(
                {Json{{"t", 0}, {"v", 0}, {"ease", "hold"}}, Json{{"t", key / fps}, {"v", 1}}});
            // Parsed once per curve, since each is sampled 242 times below.
            const Curve parsed = Curve::read(curve);
            for (int in = 0; in <= 120; ++in) {
                // The subtraction must stay in this form. Shortening it to key / fps would cancel
                // the offset and lose the rounding error under test.
                const double inSec = in / fps;
                ASSERT_EQ(parsed.sample((in + key) / fps - inSec), 1)
                    << "fps " << fps << " key " << key << " in " << in;
                // The frame before must still hold the old value, so the reach has to stay well
                // under one frame, which is about 0.0083 seconds at 120 fps.
                ASSERT_EQ(parsed.sample((in + key - 1) / fps - inSec), 0)
                    << "fps " << fps << " key " << key << " in " << in;
                ++checked;
            }
        }
    }
    // Fails if a changed loop bound ever leaves the assertions above unrun.
    EXPECT_GT(checked, 0);
}

TEST(SampleAnim, ReadsOnlyUsableKeysInTimeOrder) {
    struct Case {
        const char* name;
        Json value;
        double at;
        double fallback;
        double value_;
    };
    // Sorting must be stable. The four-key lists become 0, 10 (50), 10 (70), 20, so time 5 is
    // halfway from 0 to 50, which is 25, and time 15 is halfway from 70 to 0, which is 35. In the
    // unusable-keys case only the keys at 0 and 10 survive; the ease of 4 does not disqualify its
    // key, or the value at 5 would be 0.
    const Case cases[] = {
        {"absent", Json(), 3, 0.5, 0.5},
        {"constant", 0.25, 3, 1, 0.25},
        {"integer constant", 2, 3, 1, 2},
        {"empty list", Json::array(), 3, 0.7, 0.7},
        {"text", "0.5", 3, 1, 1},
        {"boolean", true, 3, 1, 1},
        {"object", Json::object(), 3, 1, 1},
        {"one key", J(R"([{"t": 4, "v": 9}])"), -100, 0, 9},
        {"stored out of order", J(R"([{"t": 20, "v": 100}, {"t": 10, "v": 0}])"), 15, 0, 50},
        {"out of order, equal times keep their file order",
         J(R"([{"t": 10, "v": 50}, {"t": 0, "v": 0}, {"t": 10, "v": 70}, {"t": 20, "v": 0}])"), 5,
         0, 25},
        {"the later of two keys at one time holds from it",
         J(R"([{"t": 10, "v": 50}, {"t": 0, "v": 0}, {"t": 10, "v": 70}, {"t": 20, "v": 0}])"), 15,
         0, 35},
        {"zero span: no division by zero", J(R"([{"t": 5, "v": 1}, {"t": 5, "v": 2}])"), 5, 0, 2},
        {"zero span before it", J(R"([{"t": 5, "v": 1}, {"t": 5, "v": 2}])"), 4, 0, 1},
        {"zero span in the middle",
         J(R"([{"t": 0, "v": 0}, {"t": 10, "v": 10}, {"t": 10, "v": 50}, {"t": 20, "v": 60}])"), 15,
         0, 55},
        {"unusable keys are skipped",
         J(R"([{"t": 0, "v": 0}, {"t": 5}, {"t": 5, "v": "0.5"}, {"t": 5, "v": null},
               {"t": 5, "v": {}}, {"t": 5, "v": true}, {"t": "5", "v": 1}, {"v": 3}, 7, null,
               {"t": 10, "v": 10, "ease": 4}])"),
         5, 0, 5},
        {"no usable key reads as the fallback", J(R"([{"t": 1}, {"t": 2, "v": "1"}, 3])"), 1, 0.4,
         0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(sampleAnim(c.value, c.at, c.fallback), c.value_);
        // The exporter reads the same value, through the same fallback.
        const Curve curve = Curve::read(c.value, c.fallback);
        // With no key or just one, the compiled text is a bare number that std::stod can read. Two
        // or more keys give an if( expression, which it cannot.
        if (!curve.hasKeys() || curve.keys().size() == 1) {
            const std::string expr = compileAnim(c.value, "t", 0, c.fallback);
            EXPECT_DOUBLE_EQ(std::stod(expr), c.value_);
        }
    }
}

TEST(FadeMul, IsTheLesserOfTheTwoRamps) {
    struct Case {
        double rel, dur, fin, fout, m;
    };
    // A fade of length 0 is no ramp and leaves the factor at 1, even where the other fade applies.
    // In the overlapping case, frame 30 of 40 is 30/40 = 0.75 into the fade-in and has 10/20 = 0.5
    // of the fade-out left, so 0.5 wins. Positions outside the clip are clamped to 0, not
    // negative.
    const Case cases[] = {
        {0, 100, 10, 10, 0},   {5, 100, 10, 10, 0.5}, {95, 100, 10, 10, 0.5}, {50, 100, 0, 0, 1},
        {50, 100, 10, 10, 1},  {-5, 100, 10, 0, 0},   {105, 100, 0, 10, 0},   {5, 100, 10, 0, 0.5},
        {95, 100, 0, 10, 0.5}, {30, 40, 40, 20, 0.5},  // overlapping ramps: the lower one wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rel) + " of " + std::to_string(c.dur));
        EXPECT_DOUBLE_EQ(fadeMul(c.rel, c.dur, c.fin, c.fout), c.m);
    }
}

TEST(CompileAnim, WritesTheCurveWithThresholdsJustBeforeEachKey) {
    // The keys at 0 and 1 give the thresholds -0.0001 and 0.9999. Between a threshold and its key
    // the progress would be slightly negative, and clip holds it at 0. The text is compared
    // exactly, so a change in number format or bracketing fails here too.
    const Json curve = J(R"([{"t": 0, "v": 0, "ease": "ease-in"}, {"t": 1, "v": 1}])");
    EXPECT_EQ(compileAnim(curve, "t", 2),
              "if(lt((t-2.000000),-0.000100),0.000000,if(lt((t-2.000000),0.999900),(0.000000+(1."
              "000000)*pow(clip(((t-2.000000)-0.000000)/1.000000,0,1),2)),1.000000))");

    struct Case {
        const char* ease;
        const char* expr;
    };
    // Each segment is written as start + (difference) * ease, here 0.25 + (-0.5) * ease. A hold
    // multiplies by 0, which keeps the start value until the next threshold.
    const Case eases[] = {
        {"linear",
         "if(lt(T,0.499900),0.250000,if(lt(T,1.499900),(0.250000+(-0.500000)*clip((T-0.500000)/"
         "1.000000,0,1)),-0.250000))"},
        {"hold",
         "if(lt(T,0.499900),0.250000,if(lt(T,1.499900),(0.250000+(-0.500000)*0),-0.250000))"},
        {"ease-out",
         "if(lt(T,0.499900),0.250000,if(lt(T,1.499900),(0.250000+(-0.500000)*(1-pow(1-clip((T-0."
         "500000)/1.000000,0,1),2))),-0.250000))"},
        {"ease-in-out",
         "if(lt(T,0.499900),0.250000,if(lt(T,1.499900),(0.250000+(-0.500000)*(pow(clip((T-0."
         "500000)/1.000000,0,1),2)*(3-2*clip((T-0.500000)/1.000000,0,1)))),-0.250000))"},
    };
    for (const Case& c : eases) {
        SCOPED_TRACE(c.ease);
        const Json keys = Json::array(
            {Json{{"t", 0.5}, {"v", 0.25}, {"ease", c.ease}}, Json{{"t", 1.5}, {"v", -0.25}}});
        // An offset below 1e-9 leaves the time variable bare.
        EXPECT_EQ(compileAnim(keys, "T", 1e-10), c.expr);
    }

    // Zero spans divide by 1e-6; numbers never print as "-0.000000".
    EXPECT_EQ(compileAnim(J(R"([{"t": 1, "v": -0.0000001}, {"t": 1, "v": 2}])"), "t"),
              "if(lt(t,0.999900),0.000000,if(lt(t,0.999900),(0.000000+(2.000000)*clip((t-1."
              "000000)/0.000001,0,1)),2.000000))");
    EXPECT_EQ(compileAnim(-0.0, "t"), "0.000000");
    // A single key compiles to its value alone, rounded to six decimals, and neither its time nor
    // the offset appears.
    EXPECT_EQ(compileAnim(J(R"([{"t": 3, "v": 0.1234567}])"), "t", 5), "0.123457");
}

// ffmpeg refuses expressions nested about 100 deep; a curve may hold thousands of keys.
TEST(CompileAnim, KeepsLongCurvesShallow) {
    // 32 and 33 lie on either side of the length at which a plain chain gives way to splitting.
    // One if( per key would nest 1000 deep at 1000 keys; the bound below allows 32 + 10 = 42.
    for (int n : {2, 32, 33, 95, 1000, 2500}) {
        SCOPED_TRACE(n);
        Json keys = Json::array();
        for (int i = 0; i < n; ++i)
            keys.push_back(Json{{"t", i * 0.04}, {"v", i % 7}, {"ease", "ease-in-out"}});
        const std::string expr = compileAnim(keys, "t", 1.5);

        // Deepest nesting of if( counted through the parentheses.
        std::vector<bool> isIf;
        int ifs = 0, deepest = 0;
        for (std::size_t i = 0; i < expr.size(); ++i) {
            if (expr[i] == '(') {
                // Parentheses of lt, clip and pow go on the stack too, marked false, so that each
                // closing one is matched to its own opener and only those of if( change the depth.
                const bool opensIf = i >= 2 && expr.compare(i - 2, 2, "if") == 0;
                isIf.push_back(opensIf);
                ifs += opensIf;
                deepest = std::max(deepest, ifs);
            } else if (expr[i] == ')') {
                ASSERT_FALSE(isIf.empty());
                ifs -= isIf.back();
                isIf.pop_back();
            }
        }
        // An entry left over would mean an opening parenthesis that was never closed.
        EXPECT_TRUE(isIf.empty());
        // A chain of up to 32 keys under one split per halving.
        EXPECT_LE(deepest, 32 + static_cast<int>(std::ceil(std::log2(n))));
        if (n > 32) {
            // Split at the middle key's threshold first.
            const double middle = ((n - 1) / 2) * 0.04 - KEY_REACH;
            // rfind with position 0 can only match at the start, so this is a prefix test. For 33
            // keys the middle index is 32 / 2 = 16, and the threshold is 16 * 0.04 - 0.0001 =
            // 0.6399.
            EXPECT_EQ(expr.rfind("if(lt((t-1.500000)," + toFixed(middle, 6) + "),", 0), 0u);
        }
    }
}

TEST(NormalizeKeyframes, SortsAndKeepsTheLastRowPerFrame) {
    struct Case {
        const char* name;
        Json rows;
        Json normalized;
    };
    // Of two rows on one frame the later in the list wins, so sorting must not lose the stored
    // order. Rows whose time cannot be read are kept instead of dropped, and a value that is not a
    // list gives an empty one.
    const Case cases[] = {
        {"last row wins", J(R"([{"t": 5, "v": 1}, {"t": 0, "v": 2}, {"t": 5, "v": 3}])"),
         J(R"([{"t": 0, "v": 2}, {"t": 5, "v": 3}])")},
        {"members beyond t, v and ease stay",
         J(R"([{"t": 9, "v": 1, "ease": "hold", "note": "x"}, {"t": 2, "v": 0, "id": 7}])"),
         J(R"([{"t": 2, "v": 0, "id": 7}, {"t": 9, "v": 1, "ease": "hold", "note": "x"}])")},
        {"rows without a usable time go last, in their order",
         J(R"([{"t": "a", "v": 1}, {"t": 3, "v": 1}, {"v": 2}, {"t": 1, "v": 0}])"),
         J(R"([{"t": 1, "v": 0}, {"t": 3, "v": 1}, {"t": "a", "v": 1}, {"v": 2}])")},
        {"empty", Json::array(), Json::array()},
        {"not a list", Json::object(), Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeKeyframes(c.rows), c.normalized);
    }
}

TEST(ToKeyframes, PromotesAConstantToOneKeyAtTheRoundedFrame) {
    struct Case {
        Json value;
        double t;
        double fallback;
        Json keys;
    };
    // Halves round up towards positive infinity, so 12.5 becomes 13 but -2.5 becomes -2;
    // std::round would give -3. Text and null are not constants, so the new key takes the fallback
    // as its value.
    const Case cases[] = {
        {0.5, 12.4, 0, J(R"([{"t": 12, "v": 0.5}])")},
        {0.5, 12.5, 0, J(R"([{"t": 13, "v": 0.5}])")},
        {3, -2.5, 0, J(R"([{"t": -2, "v": 3}])")},
        {Json(), 7, 1, J(R"([{"t": 7, "v": 1}])")},
        {"0.5", 7, 1, J(R"([{"t": 7, "v": 1}])")},
        // A curve comes back as it is, unusable keys and all.
        {J(R"([{"t": 4, "v": 1, "x": 1}, {"t": 1}])"), 9, 0,
         J(R"([{"t": 4, "v": 1, "x": 1}, {"t": 1}])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(toKeyframes(c.value, c.t, c.fallback), c.keys);
    }
    // De-animating keeps what is on screen at the playhead.
    EXPECT_DOUBLE_EQ(toConstant(tenToTwenty("ease-in"), 15), 25);
    // The fallback of 1 is ignored when a usable constant is present, and used when the value is
    // null.
    EXPECT_DOUBLE_EQ(toConstant(0.3, 15, 1), 0.3);
    EXPECT_DOUBLE_EQ(toConstant(Json(), 15, 1), 1);
}

TEST(UpsertKeyframe, InsertsOrReplacesTheKeyAtTheRoundedFrame) {
    struct Case {
        const char* name;
        Json value;
        double t;
        double v;
        // Without a value, a replaced key keeps the ease it has and a new key gets none.
        std::optional<std::string> ease;
        Json result;
    };
    // Turning a constant into a curve does not keep the constant as a key: 0.5 becomes the single
    // key 0.8 at frame 12, so the value is then 0.8 at all times. The time is rounded before the
    // search, so 12.2 replaces the key at 12 and 9.6 inserts one at 10.
    const Case cases[] = {
        {"a constant becomes a one-key curve", 0.5, 12.4, 0.8, std::nullopt,
         J(R"([{"t": 12, "v": 0.8}])")},
        {"absent", Json(), 3, 1, "hold", J(R"([{"t": 3, "v": 1, "ease": "hold"}])")},
        {"inserted in time order", J(R"([{"t": 0, "v": 0}, {"t": 20, "v": 1}])"), 9.6, 0.5,
         std::nullopt, J(R"([{"t": 0, "v": 0}, {"t": 10, "v": 0.5}, {"t": 20, "v": 1}])")},
        {"replacing keeps ease and other members",
         J(R"([{"t": 0, "v": 0}, {"t": 12, "v": 1, "ease": "ease-out", "id": "k"}])"), 12.2, 0.25,
         std::nullopt,
         J(R"([{"t": 0, "v": 0}, {"t": 12, "v": 0.25, "ease": "ease-out", "id": "k"}])")},
        {"a given ease replaces the old one",
         J(R"([{"t": 12, "v": 1, "ease": "ease-out", "id": "k"}])"), 12, 2, "hold",
         J(R"([{"t": 12, "v": 2, "ease": "hold", "id": "k"}])")},
        {"two keys on one frame become one, the later one's members kept",
         J(R"([{"t": 5, "v": 1, "ease": "hold"}, {"t": 5, "v": 2, "ease": "ease-in"}])"), 5, 3,
         std::nullopt, J(R"([{"t": 5, "v": 3, "ease": "ease-in"}])")},
        {"stored out of order comes back sorted",
         J(R"([{"t": 30, "v": 3}, {"t": 10, "v": 1}, {"t": "x"}])"), 20, 2, std::nullopt,
         J(R"([{"t": 10, "v": 1}, {"t": 20, "v": 2}, {"t": 30, "v": 3}, {"t": "x"}])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upsertKeyframe(c.value, c.t, c.v, c.ease), c.result);
    }
}

TEST(RemoveKeyframe, RemovesTheKeyButNeverEmptiesACurve) {
    struct Case {
        const char* name;
        Json value;
        double t;
        Json result;
    };
    // What counts is how many usable keys would remain, not how many rows. The row with the text
    // value does not count, so the key at 12 beside it stays and the list comes back unchanged.
    const Case cases[] = {
        {"removed at the rounded frame", J(R"([{"t": 0, "v": 0}, {"t": 12, "v": 1}])"), 11.6,
         J(R"([{"t": 0, "v": 0}])")},
        {"every key on that frame goes",
         J(R"([{"t": 12, "v": 1}, {"t": 0, "v": 0}, {"t": 12, "v": 2}])"), 12,
         J(R"([{"t": 0, "v": 0}])")},
        {"the last key stays", J(R"([{"t": 12, "v": 1}])"), 12, J(R"([{"t": 12, "v": 1}])")},
        {"the last usable key stays", J(R"([{"t": 12, "v": 1}, {"t": 3, "v": "1"}])"), 12,
         J(R"([{"t": 12, "v": 1}, {"t": 3, "v": "1"}])")},
        {"no key there", J(R"([{"t": 0, "v": 0}, {"t": 12, "v": 1}])"), 5,
         J(R"([{"t": 0, "v": 0}, {"t": 12, "v": 1}])")},
        {"a constant is unchanged", 0.4, 12, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(removeKeyframe(c.value, c.t), c.result);
    }
}

TEST(KeyframeNavigation, StepsBetweenUsableKeys) {
    // The usable keys in order are 0, 10 (a), 10 (b) and 30. The one at 20 has text as its value,
    // so navigation passes over it.
    const Json curve = J(R"([{"t": 30, "v": 3}, {"t": 10, "v": 1, "id": "a"}, {"t": 20, "v": "2"},
              {"t": 10, "v": 5, "id": "b"}, {"t": 0, "v": 0}])");
    ASSERT_NE(keyframeAt(curve, 10.4), nullptr);
    // Of two keys on one frame the later in the list is returned, the same one whose value holds
    // from that time on.
    EXPECT_EQ(keyframeAt(curve, 10.4)->at("id"), "b");
    EXPECT_EQ(keyframeAt(curve, 20), nullptr);  // its value is text
    EXPECT_EQ(keyframeAt(curve, 11), nullptr);
    EXPECT_EQ(keyframeAt(0.5, 0), nullptr);

    struct Case {
        double t;
        std::optional<double> next, prev;
    };
    // The time is rounded first, and the steps are strict. 9.6 counts as frame 10, so next is 30
    // and previous is 0, and neither returns the key the playhead is already on.
    const Case cases[] = {
        {-5, 0, std::nullopt}, {0, 10, std::nullopt},  {9.6, 30, 0},
        {15, 30, 10},          {30, std::nullopt, 10}, {31, std::nullopt, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(nextKeyframeTime(curve, c.t), c.next);
        EXPECT_EQ(prevKeyframeTime(curve, c.t), c.prev);
    }
    EXPECT_EQ(nextKeyframeTime(0.5, 0), std::nullopt);

    const Json other = J(R"([{"t": 15, "v": 0}, {"t": 0, "v": 1}, {"t": 45, "v": null}])");
    const Json constant = 0.5;
    // The result merges the times of all curves, sorted and without repeats: 0 is in both but
    // listed once. The key at 45 has a null value and is left out, and the constant and the null
    // pointer add nothing.
    const std::array<const Json*, 4> values{&curve, &other, &constant, nullptr};
    EXPECT_EQ(keyframeTimes(values), (std::vector<double>{0, 10, 15, 30}));
}

TEST(ReadWriteAnim, ReachesADottedPathAndKeepsItsSiblings) {
    const Json clip = J(R"({"id": "c", "transform": {"position": {"x": 0.2, "y": 0.7},
                             "scale": 2, "fit": "cover"}, "rotate": 15, "crop": 3})");
    EXPECT_EQ(readAnim(clip, "transform.position.x"), 0.2);
    EXPECT_EQ(readAnim(clip, "rotate"), 15);
    EXPECT_TRUE(readAnim(clip, "transform.scale_x").is_null());
    // crop holds a number, so a step below it reads as null instead of throwing. The same goes for
    // a clip that is not an object.
    EXPECT_TRUE(readAnim(clip, "crop.left").is_null());
    EXPECT_TRUE(readAnim(clip, "opacity").is_null());
    EXPECT_TRUE(readAnim(Json::array(), "rotate").is_null());

    struct Case {
        const char* path;
        Json value;
        const char* patch;  // compact text, so member order counts
    };
    // A patch holds just the top-level member the path starts with, so id and other untouched
    // members are absent. That member is written whole, with siblings such as fit, because a patch
    // with x alone would lose them if it replaced transform.
    const Case cases[] = {
        {"transform.position.x", 0.9,
         R"({"transform":{"position":{"x":0.9,"y":0.7},"scale":2,"fit":"cover"}})"},
        {"transform.scale_y", J(R"([{"t":0,"v":1}])"),
         R"({"transform":{"position":{"x":0.2,"y":0.7},"scale":2,"fit":"cover","scale_y":[{"t":0,"v":1}]}})"},
        {"rotate", 30, R"({"rotate":30})"},
        {"opacity", 0.5, R"({"opacity":0.5})"},
        // A step that is not an object is replaced by one.
        {"crop.left.x", 1, R"({"crop":{"left":{"x":1}}})"},
        {"volume.x", 1, R"({"volume":{"x":1}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(writeAnim(clip, c.path, c.value).dump(), c.patch);
    }
    // A null clip counts as empty, and the objects along the path are created.
    EXPECT_EQ(writeAnim(Json(), "transform.position.y", 0.1).dump(),
              R"({"transform":{"position":{"y":0.1}}})");
}

}  // namespace
}  // namespace reelmint
