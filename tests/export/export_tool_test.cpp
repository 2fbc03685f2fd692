// The export tools' refusals and answers on an in-memory project, with the encode queued on
// the application's queue and ffmpeg answered by the scripted runner.
#include "export/export_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lib/subscription.h"
#include "support/fake_command_runner.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline_file.h"

namespace reelmint::export_tool_test {
namespace {

using test::FakeCommandRunner;
using test::MemoryFs;
using test::runUntilDone;
using test::spinUntil;

// Fixture around an in-memory project at /p/demo. The member initializers run in declaration order
// before the constructor body, so memory must stay above store, which is built on it. The body
// fills ctx last, once the library and timeline files exist.
class ExportTool : public ::testing::Test {
protected:
    ExportTool() {
        memory->addDir("/dl");
        memory->addDir("/out");
        memory->setDownloadDir("/dl");
        memory->addFile("/p/demo/library/media_talk.mp4", "talk");
        memory->addFile("/media/linked.mp4", "linked");
        // The link gives /media/linked.mp4 a second name, /out/via/linked.mp4, so a test can aim
        // an export at a source through a path that differs from its library row.
        memory->addSymlink("/out/via", "/media");
        // Three shapes of row: an owned file with a project-relative path, an external file with
        // an absolute path, and a placeholder still generating, with no path at all.
        rows = Json::array({
            {{"id", "media_talk"}, {"filename", "talk.mp4"}, {"path", "library/media_talk.mp4"}},
            {{"id", "media_linked"},
             {"filename", "linked.mp4"},
             {"path", "/media/linked.mp4"},
             {"external", true}},
            {{"id", "media_gen"}, {"filename", "gen.mp4"}, {"status", "generating"}},
        });
        writeLibrary();
        writeTimeline({"media_talk"});
        ctx = std::make_shared<const ClientToolContext>(
            ClientToolContext{store, runner, nullptr, std::nullopt, "demo", nullptr});
    }
    // The export queue belongs to the application and outlives the fixture. Waiting for it to go
    // idle keeps one test's job out of the next test's listing.
    ~ExportTool() override {
        spinUntil([] { return !exportQueue().busy(); });
    }

    // Writes rows as they stand now; a test that adds rows must call this again for the library
    // file to show them.
    void writeLibrary() {
        memory->addFile("/p/demo/internals/library.json",
                        Json{{"version", 1}, {"clips", rows}, {"folders", Json::array()}}.dump());
    }

    // Lays the refs end to end on one video track, 30 units each, and names each clip after its
    // start. Two refs give c0 at 0 to 30 and c30 at 30 to 60, hence the c30 in the expected
    // messages.
    void writeTimeline(const std::vector<std::string>& refs) {
        Json clips = Json::array();
        double at = 0;
        for (const std::string& ref : refs) {
            // The cast to int shapes the id: std::to_string on the double would give c30.000000.
            clips.push_back(test::clip(
                "c" + std::to_string(int(at)), at, at + 30,
                {{"kind", "video"}, {"media_ref", ref}, {"source_in", 0}, {"source_out", 30}}));
            at += 30;
        }
        const TimelinePtr timeline = test::doc(Json::array({test::track("v1", "video", clips)}));
        memory->addFile("/p/demo/internals/timeline.json", serializeTimeline(*timeline));
    }

    // Returns once the tool has answered, which for an accepted export means queued, not encoded.
    // Tests that then look at the queue or the files wait for those separately.
    ToolResult exportWith(Json args) { return runUntilDone(exportTimelineTool(args, ctx)); }
    ToolResult manage(Json args) { return runUntilDone(manageExportsTool(args, ctx)); }

    std::shared_ptr<MemoryFs> memory = std::make_shared<MemoryFs>();
    ProjectStorePtr store = ProjectStoreAccess::create("/p/demo", memory);
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    ClientToolContextPtr ctx;
    Json rows;
};

// "MOV " is accepted despite its capitals and trailing space, and is answered as mp4. The three
// refused source paths are an owned file, a linked file, and that linked file through the symlink,
// which comparing path text alone would miss.
TEST_F(ExportTool, FormatsAndRefusals) {
    struct Case {
        Json args;
        std::string error;  // "" when queued
    } cases[] = {
        {{{"format", "MOV "}}, ""},
        {{{"format", "gif"}},
         "unsupported export format 'gif'; the client renders 'mp4'. NLE interchange (fcpxml) is "
         "deferred."},
        {{{"output_path", "/p/demo/library/media_talk.mp4"}},
         "output_path '/p/demo/library/media_talk.mp4' is a media file this project uses; "
         "choose another name."},
        {{{"output_path", "/media/linked.mp4"}},
         "output_path '/media/linked.mp4' is a media file this project uses; choose another "
         "name."},
        {{{"output_path", "/out/via/linked.mp4"}},
         "output_path '/out/via/linked.mp4' is a media file this project uses; choose another "
         "name."},
        {{{"output_path", "/out/film.mov"}}, "mp4 exports must end in .mp4 (got '.mov')."},
    };
    for (const Case& c : cases) {
        const ToolResult result = exportWith(c.args);
        if (c.error.empty()) {
            EXPECT_EQ(result.value("ok", false), true) << result.dump();
            EXPECT_EQ(result["format"], "mp4");
            EXPECT_EQ(result["saved_to"], "demo.mp4");
            EXPECT_EQ(result["note"], "Saving to your Downloads folder.");
            EXPECT_EQ(result["duration_s"], 1);
        } else {
            EXPECT_EQ(result.value("error", ""), c.error) << c.args.dump();
        }
        spinUntil([] { return !exportQueue().busy(); });
    }
    EXPECT_EQ(memory->fileText("/p/demo/library/media_talk.mp4"), "talk");
    EXPECT_EQ(memory->fileText("/media/linked.mp4"), "linked");
}

TEST_F(ExportTool, TwoCallsToOnePathQueueOne) {
    // A hanging ffmpeg keeps the winning job, and its hold on /out/a.mp4, alive until the cancel
    // below. A quick encode could free the path before the second call was judged.
    runner->on("ffmpeg", FakeCommandRunner::hang());
    auto first = exportTimelineTool({{"output_path", "/out/a.mp4"}}, ctx);
    auto second = exportTimelineTool({{"output_path", "/out/a.mp4"}}, ctx);
    const ToolResult a = runUntilDone(std::move(first));
    const ToolResult b = runUntilDone(std::move(second));
    // Either call may reach the reservation first; exactly one of them is queued.
    const bool firstWon = a.value("status", "") == "exporting";
    const ToolResult& one = firstWon ? a : b;
    const ToolResult& two = firstWon ? b : a;
    // If neither call was queued, firstWon is false and one refers to b, so this still fails and
    // prints both answers.
    ASSERT_EQ(one.value("status", ""), "exporting") << a.dump() << "\n" << b.dump();
    EXPECT_EQ(two.value("error", ""),
              "an export to a.mp4 is already queued or running; wait for it or choose another "
              "name.")
        << two.dump();

    const ToolResult listed = manage(Json::object());
    ASSERT_EQ(listed["exports"].size(), 1u);
    EXPECT_EQ(listed["exports"][0]["state"], "running");
    EXPECT_EQ(manage({{"action", "cancel"}, {"job_id", one["job_id"]}})["cancelled"], true);
    ASSERT_TRUE(spinUntil([] { return !exportQueue().busy(); }));
    EXPECT_FALSE(memory->fileText("/out/a.mp4"));
}

TEST_F(ExportTool, StoppingTheTurnLeavesTheEncodeRunning) {
    runner->on("ffmpeg", FakeCommandRunner::hang());
    const auto turn = std::make_shared<AbortController>();
    ctx = std::make_shared<const ClientToolContext>(
        ClientToolContext{store, runner, turn->signal(), std::nullopt, "demo", runner});
    std::optional<SettledJob> settled;
    const ToolResult queued = exportWith({{"output_path", "/out/kept.mp4"}});
    ASSERT_EQ(queued["status"], "exporting") << queued.dump();
    // Listening only after queueing loses nothing, because the hanging encode cannot finish by
    // itself. The subscription is declared after settled and queued, so it is destroyed before the
    // variables its callback refers to.
    const Subscription listening =
        exportQueue().settled().add([&](const std::string& id, const SettledJob& job) {
            if (id == queued["job_id"]) settled = job;
        });
    // The abort has to hit an encode that is already running; sent earlier, it would prove nothing
    // about one.
    ASSERT_TRUE(spinUntil([&] { return runner->running() == 1; }));

    turn->abort();
    // This waits for something that must not happen, so a passing run spends the full 300 ms here.
    EXPECT_FALSE(spinUntil([&] { return runner->running() == 0 || settled; },
                           std::chrono::milliseconds(300)))
        << "the turn's stop reached the encode";
    EXPECT_FALSE(runner->callsTo("ffmpeg").back().cancelled);
    ASSERT_EQ(exportQueue().listExports().size(), 1u);
    EXPECT_EQ(exportQueue().listExports()[0].state, "running");

    // Only the export's own cancel ends it.
    EXPECT_EQ(manage({{"action", "cancel"}, {"job_id", queued["job_id"]}})["cancelled"], true);
    ASSERT_TRUE(spinUntil([&] { return settled.has_value(); }));
    EXPECT_EQ(settled->error, "export cancelled");
}

// Whole answers are compared, so an extra field fails too. Cancelling an unknown job is not an
// error: it answers ok with cancelled false, while a missing job_id or an unknown action is
// refused.
TEST_F(ExportTool, ManageExports) {
    struct Case {
        Json args;
        Json want;
    } cases[] = {
        {Json::object(), {{"ok", true}, {"exports", Json::array()}}},
        {{{"action", " cancel "}, {"job_id", "nope"}},
         {{"ok", true},
          {"cancelled", false},
          {"note", "that export had already finished; nothing to cancel"}}},
        {{{"action", "cancel"}},
         {{"ok", false}, {"error", "job_id is required to cancel an export"}}},
        {{{"action", "stop"}},
         {{"ok", false}, {"error", "unknown action 'stop'; use 'list' or 'cancel'"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(manage(c.args), c.want) << c.args.dump();
}

// A missing file is refused in the calling turn, owned or linked, before anything runs.
TEST_F(ExportTool, MissingMediaIsOffline) {
    rows.push_back({{"id", "media_0123456789ab"},
                    {"filename", "owned gone.mp4"},
                    {"path", "library/media_0123456789ab.mp4"}});
    rows.push_back({{"id", "media_far"},
                    {"filename", "far.mp4"},
                    {"path", "/media/far.mp4"},
                    {"external", true}});
    writeLibrary();
    // In the third case the timeline uses far.mp4 first, yet the message names owned gone.mp4
    // first, as the library rows do. media_linked is left out of that message because its file
    // exists.
    struct Case {
        std::vector<std::string> refs;
        std::string error;  // "" when queued
    } cases[] = {
        {{"media_talk", "media_0123456789ab"},
         "1 media file is offline (owned gone.mp4). Relink it in the library, then export "
         "again."},
        {{"media_far", "media_talk"},
         "1 media file is offline (far.mp4). Relink it in the library, then export again."},
        {{"media_far", "media_0123456789ab", "media_linked"},
         "2 media files are offline (owned gone.mp4, far.mp4). Relink them in the library, "
         "then export again."},
        // Files the timeline does not use do not hold it up, nor does a placeholder.
        {{"media_talk", "media_linked"}, ""},
    };
    for (const Case& c : cases) {
        writeTimeline(c.refs);
        const ToolResult result = exportWith(Json::object());
        if (c.error.empty()) {
            EXPECT_EQ(result.value("status", ""), "exporting") << result.dump();
        } else {
            EXPECT_EQ(result.value("error", ""), c.error) << result.dump();
            EXPECT_TRUE(exportQueue().listExports().empty());
        }
        ASSERT_TRUE(spinUntil([] { return !exportQueue().busy(); }));
    }
    // One ffmpeg call over four cases: the three refusals never got as far as an encode.
    EXPECT_EQ(runner->callsTo("ffmpeg").size(), 1u);
    writeTimeline({"media_talk", "media_gen"});
    EXPECT_EQ(exportWith(Json::object()).value("error", ""),
              "still generating — c30 is not ready yet. Export once it finishes.");
}

TEST_F(ExportTool, MediaStillGeneratingIsRefused) {
    writeTimeline({"media_talk", "media_gen"});
    const ToolResult result = exportWith(Json::object());
    EXPECT_EQ(result["error"], "still generating — c30 is not ready yet. Export once it finishes.");
    EXPECT_EQ(
        result["unresolved_media"],
        Json::array({{{"clip_id", "c30"}, {"media_ref", "media_gen"}, {"status", "generating"}}}));
    // The refusal must not leave the default destination reserved, or a later export to it would
    // be turned away.
    EXPECT_FALSE(isDestinationReserved("/dl/demo.mp4"));
    EXPECT_TRUE(exportQueue().listExports().empty());
}

}  // namespace
}  // namespace reelmint::export_tool_test
