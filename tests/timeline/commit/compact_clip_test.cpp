/*
 * Checks which fields compactClip leaves out of a clip: those that hold their default, while
 * identity, timing and set values come through in the order they had. A table pairs clips with
 * their expected compact form, and one loop compares the two.
 */
#include "timeline/commit/compact_clip.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

TEST(CompactClip, DropsOnlyFieldsThatHoldTheirDefault) {
    struct Case {
        const char* name;
        Json clip;
        Json compact;
    };
    // Numbers match a default by value, so speed 1 and volume 1.0 both go, but the type has to fit
    // too: the string "1", a true volume, a 0 for loop and an empty object for effects stay. Zero
    // timing fields such as timeline_in also stay, and a value that is not an object comes back
    // unchanged.
    const Case cases[] = {
        {"every default goes",
         {{"id", "c1"},
          {"speed", 1},
          {"volume", 1.0},
          {"opacity", 1},
          {"rotate", 0},
          {"glow", 0},
          {"loop", false},
          {"stretch", false},
          {"blend", "normal"},
          {"transform", Json::object()},
          {"crop", Json::object()},
          {"flip", Json::object()},
          {"color", Json::object()},
          {"style", Json::object()},
          {"animation", Json::object()},
          {"fade", Json::object()},
          {"duck", Json::object()},
          {"effects", Json::array()}},
         {{"id", "c1"}}},
        {"values that only look like defaults stay",
         {{"speed", "1"},
          {"volume", true},
          {"rotate", nullptr},
          {"loop", 0},
          {"blend", "Normal"},
          {"effects", Json::object()},
          {"fade", Json::array()},
          {"opacity", 0.5}},
         {{"speed", "1"},
          {"volume", true},
          {"rotate", nullptr},
          {"loop", 0},
          {"blend", "Normal"},
          {"effects", Json::object()},
          {"fade", Json::array()},
          {"opacity", 0.5}}},
        {"identity, timing and set values keep their order",
         {{"id", "c2"},
          {"timeline_in", 0},
          {"speed", 2},
          {"timeline_out", 0},
          {"loop", true},
          {"fade", {{"in", 6}}},
          {"source_in", 0},
          {"glow", 10}},
         {{"id", "c2"},
          {"timeline_in", 0},
          {"speed", 2},
          {"timeline_out", 0},
          {"loop", true},
          {"fade", {{"in", 6}}},
          {"source_in", 0},
          {"glow", 10}}},
        {"not a clip object", Json::array({1, 2}), Json::array({1, 2})},
    };
    for (const Case& c : cases) {
        const Json compact = compactClip(c.clip);
        // Comparing the texts makes key order count, so a clip whose fields were reshuffled would
        // fail.
        EXPECT_EQ(toJsonText(compact, 0), toJsonText(c.compact, 0)) << c.name;
    }
}

}  // namespace
}  // namespace reelmint
