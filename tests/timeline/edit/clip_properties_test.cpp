/*
 * Checks how the JSON arguments of the clip property and keyframe tools become typed requests, or
 * the text of a refusal. Each parser returns a variant, and the tables compare either the error
 * text or the fields of the plan, including which source lengths or dimensions the caller still
 * has to look up. The last test turns accepted keyframe rows into the curve that a clip stores.
 */
#include "timeline/edit/clip_properties.h"

#include <gtest/gtest.h>

#include "support/timeline_builders.h"

namespace reelmint {
namespace {

// Gives an empty string for accepted arguments, so a case that expects a refusal fails when the
// parser lets it through.
std::string refusalOf(const std::variant<ClipPropertyRequest, std::string>& parsed) {
    return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "";
}

TEST(ParseClipPropertyArgs, RefusesInOrderAndGuardsTheEditRules) {
    const std::string guarded =
        " — move clips with move_clips, link them with link_clips, and place other media with "
        "add_clips";
    struct Case {
        const char* args;
        std::string expected;
    };
    // The window has to be longer than nothing, so equal edges are refused as well. The last case
    // takes one edge from properties and the other from the top level, which shows that the two
    // are merged before they are compared.
    const Case cases[] = {
        {R"({"clip_ids":"c1","opacity":1})", "clip_ids must be a list"},
        {R"({"clip_ids":["c1"],"properties":{}})", "pass at least one property to set"},
        {R"({"clip_ids":["c1"],"source_in":30,"source_out":30})",
         "source_out must be after source_in (got in=30, out=30 frames)"},
        {R"({"clip_ids":["c1"],"properties":{"source_in":40},"source_out":12.5})",
         "source_out must be after source_in (got in=40, out=12.5 frames)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(refusalOf(parseClipPropertyArgs(Json::parse(c.args))), c.expected);
    }
    // The valid opacity beside each key shows that one guarded name refuses the whole request. The
    // end of a clip, timeline_out, is not among them and is accepted in the next test.
    for (const char* key : {"id", "media_ref", "kind", "link_group", "timeline_in"}) {
        SCOPED_TRACE(key);
        const Json args = {{"clip_ids", {"c1"}}, {"properties", {{"opacity", 1}, {key, "x"}}}};
        EXPECT_EQ(refusalOf(parseClipPropertyArgs(args)),
                  "set_clip_properties can't change '" + std::string(key) + "'" + guarded);
    }
}

TEST(ParseClipPropertyArgs, ResolvesThePlanAndTheProbesItNeeds) {
    struct Case {
        const char* args;
        const char* props;
        std::optional<double> durationRaw, sourceIn, sourceOut;
        bool namesEdge, speedChanged, explicitLen, needsLengths, needsDims;
    };
    // A flat argument beats the same one in properties, so opacity is 0.5 and not 0.2. A duration
    // and source edges go to the window and stay out of props. The duration -3 is kept as given
    // but does not count as an explicit length, a null speed stays in props without counting as a
    // change, and the duration "7" is dropped because it is a string.
    const Case cases[] = {
        {R"({"clip_ids":["c1"],"properties":{"timeline_out":90,"opacity":0.2},"opacity":0.5})",
         R"({"timeline_out":90,"opacity":0.5})",
         {},
         {},
         {},
         false,
         false,
         true,
         false,
         false},
        {R"({"clip_ids":["c1"],"duration":45,"speed":2})",
         R"({"speed":2})",
         45,
         {},
         {},
         false,
         true,
         true,
         true,
         false},
        {R"({"clip_ids":["c1"],"duration":-3,"speed":null})",
         R"({"speed":null})",
         -3,
         {},
         {},
         false,
         false,
         false,
         false,
         false},
        {R"({"clip_ids":["c1"],"source_in":10,"duration":"7"})",
         "{}",
         {},
         10,
         {},
         true,
         false,
         false,
         true,
         false},
        {R"({"clip_ids":["c1"],"transform":{"scale_y":2}})",
         R"({"transform":{"scale_y":2}})",
         {},
         {},
         {},
         false,
         false,
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto parsed = parseClipPropertyArgs(Json::parse(c.args));
        ASSERT_TRUE(std::holds_alternative<ClipPropertyRequest>(parsed)) << refusalOf(parsed);
        const ClipPropertyRequest& request = std::get<ClipPropertyRequest>(parsed);
        const ClipPropertyPlan& plan = request.plan;
        // Compared as text, so the order of the keys and the way numbers are written are checked
        // too.
        EXPECT_EQ(toJsonText(plan.props, 0), c.props);
        EXPECT_EQ(plan.durationRaw, c.durationRaw);
        EXPECT_EQ(plan.window.duration, c.durationRaw);
        EXPECT_EQ(plan.window.sourceIn, c.sourceIn);
        EXPECT_EQ(plan.window.sourceOut, c.sourceOut);
        EXPECT_EQ(plan.namesEdge, c.namesEdge);
        EXPECT_EQ(plan.speedChanged, c.speedChanged);
        EXPECT_EQ(plan.explicitLen, c.explicitLen);
        EXPECT_EQ(request.needsSourceLengths, c.needsLengths);
        EXPECT_EQ(request.needsSourceDims, c.needsDims);
        EXPECT_EQ(request.clipIds, Json::array({"c1"}));
    }
}

TEST(ParseKeyframeArgs, RefusesUnknownPropertiesAndValuesThatAreNotNumbers) {
    struct Case {
        const char* args;
        std::string expected;  // "" when accepted
    };
    // Position rows need both x and y, and the other properties need v. The index in the message
    // is that of the offending row, and a numeric string such as "0.5" is not converted.
    const Case cases[] = {
        {R"({"property":"blur","keyframes":[]})",
         R"(property must be one of ["opacity","rotate","volume","position","scale","scale_x","scale_y"])"},
        {R"({"property":"opacity","keyframes":{}})", "keyframes must be a list"},
        {R"({"property":"opacity","keyframes":[{"t":0,"v":1},{"t":5,"v":"0.5"}]})",
         "keyframes[1].v must be a number"},
        {R"({"property":"volume","keyframes":[{"t":0,"v":null}]})",
         "keyframes[0].v must be a number"},
        {R"({"property":"position","keyframes":[{"t":0,"x":0.5,"y":{}}]})",
         "keyframes[0].y must be a number"},
        {R"({"property":"position","keyframes":[{"t":0,"v":1}]})",
         "keyframes[0].x must be a number"},
        {R"({"property":"position","keyframes":[{"t":0,"x":0.5,"y":0.2}]})", ""},
        {R"({"property":"rotate","keyframes":[]})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto parsed = parseKeyframeArgs(Json::parse(c.args));
        EXPECT_EQ(std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "",
                  c.expected);
    }
    const auto scale =
        parseKeyframeArgs(Json::parse(R"({"property":"scale_x","keyframes":[{"t":0,"v":2}]})"));
    EXPECT_TRUE(std::get<KeyframeRequest>(scale).needsSourceDims);
    // An empty list is accepted and has no scale values to work out, so the source size is not
    // needed.
    const auto cleared = parseKeyframeArgs(Json::parse(R"({"property":"scale","keyframes":[]})"));
    EXPECT_FALSE(std::get<KeyframeRequest>(cleared).needsSourceDims);
}

TEST(KeyframeCurve, WritesFramesSortedWithTheLastRowPerFrame) {
    // At 30 fps "0:00.5" is frame 15, and 30.2 rounds to 30. That row comes later than the one at
    // 30 and replaces it, so x ends at 1 instead of 0.9 and y at 0 instead of 0.1.
    const Json rows = Json::parse(
        R"([{"t":30,"x":0.9,"y":0.1},{"t":"0:00.5","x":0.2,"y":0.3,"ease":"hold"},{"t":0,"x":0,"y":0},{"t":30.2,"x":1,"y":0}])");
    EXPECT_EQ(toJsonText(keyframeCurve(rows, "x", 30), 0),
              R"([{"t":0,"v":0},{"t":15,"v":0.2,"ease":"hold"},{"t":30,"v":1}])");
    EXPECT_EQ(toJsonText(keyframeCurve(rows, "y", 30), 0),
              R"([{"t":0,"v":0},{"t":15,"v":0.3,"ease":"hold"},{"t":30,"v":0}])");
    const std::string refused =
        test::refusal([] { keyframeCurve(Json::parse(R"([{"t":"soon","v":1}])"), "v", 30); });
    // rfind with position 0 matches only at the start, so just the beginning of the message is
    // fixed.
    EXPECT_EQ(refused.rfind("time must be an integer frame count", 0), 0u) << refused;
}

}  // namespace
}  // namespace reelmint
