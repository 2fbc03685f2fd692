/*
 * Sends arguments to the canvas tool on an open project and checks both its answer and the
 * timeline it leaves behind. The tests open the same small timeline, call the tool through run()
 * and read the stored state back with current(). The table in the first test depends on its order,
 * because a case starts from the canvas the previous one left. The other tests compare snapshots
 * taken around an undo and a refusal.
 */
#include "tools/timeline/set_canvas.h"

#include <gtest/gtest.h>

#include "project/engine_fixture.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::runUntilDone;
using test::track;

class SetCanvasTool : public test::EngineTest {
protected:
    ToolResult run(Json args) {
        auto ctx = std::make_shared<const ClientToolContext>(
            ClientToolContext{store, nullptr, nullptr, std::nullopt, ID, nullptr});
        return runUntilDone(setCanvasTool(std::move(args), ctx));
    }
    TimelinePtr current() { return runUntilDone(loadTimeline(store)); }
};

TimelinePtr sample() {
    return doc(Json::array(
        {track("v1", "video",
               Json::array({test::video("a", 0, 30),
                            clip("t", 45, 90, {{"kind", "text"}, {"fade", {{"in", 9}}}})}))}));
}

TEST_F(SetCanvasTool, AnswersWithTheNoteThatMattersMost) {
    struct Case {
        const char* name;
        Json args;
        Json changed;
        const char* note;  // nullptr: none
    };
    // One after another on one open project.
    const Case cases[] = {
        {"the same size",
         {{"width", 1080}, {"height", 1920}},
         Json::array(),
         "settings already matched — nothing changed"},
        {"a plain preset", {{"aspect_ratio", "16:9"}}, Json::array({"resolution"}), nullptr},
        {"a new size with a disagreeing preset",
         {{"width", 1080}, {"height", 1080}, {"aspect_ratio", "16:9"}},
         Json::array({"resolution"}),
         "used your explicit 1080x1080; ignored aspect_ratio \"16:9\" — they disagreed."},
        {"a new rate outranks the resolver's note",
         {{"fps", 60}, {"size", {{"width", 1920}, {"height", 1080}, {"aspect_ratio", "1:1"}}}},
         Json::array({"fps", "resolution"}),
         "clip frames rescaled to 60fps — re-read get_timeline before frame-based edits"},
    };
    // The sample starts at 1080x1920, which is why the first case changes nothing. Adding or
    // reordering cases alters which settings the later ones report as changed.
    open(sample());
    for (const auto& c : cases) {
        const Json result = run(c.args);
        EXPECT_EQ(result["ok"], true) << c.name << result.dump();
        EXPECT_EQ(result["changed"], c.changed) << c.name;
        if (c.note)
            EXPECT_EQ(result.value("note", ""), c.note) << c.name;
        else
            EXPECT_FALSE(result.contains("note")) << c.name << result.dump();
    }
    const Json last = run({{"aspect_ratio", "2.4:1"}, {"quality", "720p"}});
    EXPECT_EQ(last["resolution"], "1706x720");
    // The reported ratio is the real size in lowest terms, not the text passed in: 1706x720
    // divided by 2 gives 853:360.
    EXPECT_EQ(last["aspect_ratio"], "853:360");
    EXPECT_EQ(last["fps"], 60);
}

TEST_F(SetCanvasTool, ARateChangeIsOneUndoEntryThatRestoresTheExactSnapshot) {
    open(sample());
    const TimelinePtr before = current();
    const Json result = run({{"fps", 25}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(current()->canvas()["fps"].dump(), "25");
    // Going from 30 to 25 fps turns frame 45 into 37.5 and the fade of 9 into 7.5; both round up,
    // to 38 and 8.
    EXPECT_EQ(*current()->tracks()[0]->clips()[1]->timelineIn(), 38);
    EXPECT_EQ(current()->tracks()[0]->clips()[1]->json()["fade"]["in"], 8);

    EXPECT_EQ(runUntilDone(doUndo(store))["ok"], true);
    // Undo has to bring back the stored snapshot. Scaling 38 back up would give 45.6, which rounds
    // to 46 and not the original 45.
    EXPECT_EQ(current()->toJson(), before->toJson());
    EXPECT_EQ(runUntilDone(doUndo(store))["error"], "nothing to undo");
}

TEST_F(SetCanvasTool, ARefusalChangesNothing) {
    open(sample());
    const TimelinePtr before = current();
    // The size is far beyond any integer type, so the range check and its message must work on the
    // number as given.
    const Json refused = run({{"width", 1e300}, {"height", 1e300}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"],
              "canvas must be 64..8192px on each edge (got 1e+300x1e+300). "
              "Omit width/height to keep the current 1080x1920, or use aspect_ratio/quality.");
    EXPECT_EQ(current()->toJson(), before->toJson());

    EXPECT_EQ(runUntilDone(setCanvasTool({{"fps", 24}}, nullptr)),
              (Json{{"ok", false}, {"error", "client tool runtime not ready"}}));
}

}  // namespace
}  // namespace reelmint
