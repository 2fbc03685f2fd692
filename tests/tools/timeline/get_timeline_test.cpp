/*
 * Runs the timeline-reading tool through two failures, no context and then no timeline, and
 * through one windowed read that succeeds.
 */
#include "tools/timeline/get_timeline.h"

#include <gtest/gtest.h>

#include "project/engine_fixture.h"

namespace reelmint {
namespace {

using test::runUntilDone;

class GetTimelineTool : public test::EngineTest {};

TEST_F(GetTimelineTool, FailsWithoutAContextOrATimeline) {
    const Json notReady = runUntilDone(getTimelineTool(Json::object(), nullptr));
    EXPECT_EQ(notReady, (Json{{"ok", false}, {"error", "client tool runtime not ready"}}));

    auto ctx = std::make_shared<ClientToolContext>();
    ctx->store = store;
    ctx->projectId = ID;
    const Json missing = runUntilDone(getTimelineTool(Json::object(), ctx));
    EXPECT_EQ(missing["ok"], false);
    // Only the start is compared because the message goes on with a detail in parentheses.
    EXPECT_TRUE(missing["error"].get<std::string>().starts_with(
        "timeline.json not found — bootstrap the timeline first ("))
        << missing.dump();

    // The context made before this call is used again, so the tool must look the timeline up on
    // each run.
    open(test::clips(3));
    const Json windowed =
        runUntilDone(getTimelineTool({{"start_frame", 0}, {"end_frame", 35}}, ctx));
    ASSERT_EQ(windowed["ok"], true) << windowed.dump();
    EXPECT_EQ(windowed["timeline"]["tracks"][0]["total_clips"], 3);
}

}  // namespace
}  // namespace reelmint
