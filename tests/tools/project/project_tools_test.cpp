/*
 * Runs the project tools by name against an in-memory file system and checks both what they return
 * and what they leave in the files. A fixture seeds five registry entries, four of them with a
 * project folder behind them, and ties the tool context to one open project. Tests compare the
 * returned JSON with the registry and with the projects' own settings files, which have to agree
 * after a change. The registry's active project may move during a test, while the context keeps
 * acting on the project it was built with. Refusal tables compare whole answers, so a changed word
 * in an error fails.
 */
#include "tools/project/project_tools.h"

#include <gtest/gtest.h>

#include "lib/abort.h"
#include "lib/json.h"
#include "project/engine_fixture.h"
#include "storage/fs_like.h"

namespace reelmint {
namespace {

using test::runUntilDone;

constexpr const char* REGISTRY = "/projects.json";
// The last folder name has capitals and a space and differs from the id "film_2", so this project
// can be found only through the path kept in its registry entry, not by building a path from the
// id.
constexpr const char* MOVED_DIR = "/elsewhere/My Film";

// Schema 1 is the newest that the tools accept here; passing 2 makes a project that is listed but
// refuses to open. The model id "m-7" is a marker that lets a test see settings carried into a new
// project.
Json settingsFile(const std::string& id, const std::string& name, int schema = 1) {
    return Json{{"id", id},
                {"name", name},
                {"schemaVersion", schema},
                {"settings",
                 {{"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                  {"model_id", "m-7"},
                  {"active_style", ""},
                  {"active_workflow", ""}}}};
}

// The open project "demo" in /p/demo, "alpha_1" beside it, "film_2" moved by Save As to a
// folder named by the user, "newer_3" from a newer schema, and "gone_4" whose folder is gone.
class ProjectTools : public test::EngineTest {
protected:
    ProjectTools() {
        seedProject(DIR, settingsFile("demo", "Demo"));
        seedProject("/p/alpha_1", settingsFile("alpha_1", "Alpha"));
        seedProject(MOVED_DIR, settingsFile("film_2", "Film"));
        seedProject("/p/newer_3", settingsFile("newer_3", "Newer", 2));
        // Entries are deliberately not in time order, so a listing that merely echoes the registry
        // fails the newest-first check. "gone_4" has the latest time of the five but no settings
        // file, so it would head the list if missing folders were not filtered out.
        const Json registry{{"version", 1},
                            {"activeProjectId", "demo"},
                            {"projects",
                             {entry("alpha_1", "Alpha", "/p/alpha_1", "2026-01-03T00:00:00.000Z"),
                              entry("demo", "Demo", DIR, "2026-01-01T00:00:00.000Z"),
                              entry("film_2", "Film", MOVED_DIR, "2026-01-04T00:00:00.000Z"),
                              entry("newer_3", "Newer", "/p/newer_3", "2026-01-02T00:00:00.000Z"),
                              entry("gone_4", "Gone", "/p/gone_4", "2026-01-05T00:00:00.000Z")}}};
        memory->addFile(REGISTRY, toJsonText(registry));
        registerBuiltProjectTools(tools);
        registerBuiltFileTools(tools);
    }

    static Json entry(const char* id, const char* name, const std::string& path,
                      const char* opened) {
        return Json{{"id", id}, {"name", name}, {"path", path}, {"lastOpenedAt", opened}};
    }

    // Writes only the settings file, which is enough for a folder to count as a project in these
    // tests. A second call for the same folder replaces the earlier settings; the project config
    // test relies on that for each row.
    void seedProject(const std::string& dir, const Json& settings) {
        memory->addFile(dir + "/internals/project.json", toJsonText(settings));
    }

    // Builds a new context for each call over the same store and the same project id. That is why
    // a tool without a project argument keeps acting on "demo" even after another project became
    // active in the registry.
    ClientToolContextPtr context(AbortSignalPtr signal = nullptr) const {
        return std::make_shared<const ClientToolContext>(
            ClientToolContext{store, nullptr, std::move(signal), std::nullopt, ID, nullptr});
    }

    // Goes through the registry by tool name and blocks until the task finishes, so the files can
    // be inspected as soon as it returns. An exception from a tool would reach the test instead of
    // becoming a result.
    ToolResult call(const std::string& name, Json args, AbortSignalPtr signal = nullptr) {
        return runUntilDone(tools.run(name, std::move(args), context(std::move(signal))));
    }

    Json registryFile() const { return *parseJson(memory->fileText(REGISTRY).value_or("")); }
    // A missing settings file reads as JSON null, so a comparison with an expected name or canvas
    // cannot pass by accident.
    Json projectFile(const std::string& dir) const {
        return *parseJson(memory->fileText(dir + "/internals/project.json").value_or("null"));
    }
    std::string activeId() const { return registryFile().value("activeProjectId", ""); }
    std::string registryName(const std::string& id) const {
        const Json stored = registryFile();
        for (const Json& e : stored["projects"])
            if (e["id"] == id) return e.value("name", "");
        return "";
    }
    // Counts the directories directly under /p by adding each entry's flag as 0 or 1. Files do not
    // count, nor does the moved project, which lives elsewhere.
    std::size_t projectFolders() const {
        std::size_t n = 0;
        for (const DirEntry& e : runUntilDone(memory->readDir("/p"))) n += e.isDirectory;
        return n;
    }

    ClientToolRegistry tools;
};

TEST_F(ProjectTools, EveryToolNeedsItsContext) {
    // Handlers are called directly, past the registry, because only then can the context be null.
    // One argument object serves them all: read_file gets no path, yet must still answer with the
    // context error, so the context check has to come before argument checks.
    for (const ToolHandler& handler :
         {ToolHandler(listProjectsTool), ToolHandler(newProjectTool), ToolHandler(openProjectTool),
          ToolHandler(setProjectSettingsTool), ToolHandler(renameProjectTool),
          ToolHandler(duplicateProjectTool), ToolHandler(getProjectStateTool),
          ToolHandler(readFileTool)})
        EXPECT_EQ(runUntilDone(handler({{"name", "n"}, {"project", "demo"}}, nullptr)),
                  (Json{{"ok", false}, {"error", "client tool runtime not ready"}}));
}

TEST_F(ProjectTools, ListProjectsGivesIdsNamesAndTimesNewestFirst) {
    const Json result = call("list_projects", Json::object());
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["active_project_id"], "demo");
    // Four rows for five entries: "gone_4" is dropped. "newer_3" stays, since listing does not
    // depend on being able to open the project.
    const Json expected = Json::array(
        {{{"id", "film_2"}, {"name", "Film"}, {"lastOpenedAt", "2026-01-04T00:00:00.000Z"}},
         {{"id", "alpha_1"}, {"name", "Alpha"}, {"lastOpenedAt", "2026-01-03T00:00:00.000Z"}},
         {{"id", "newer_3"}, {"name", "Newer"}, {"lastOpenedAt", "2026-01-02T00:00:00.000Z"}},
         {{"id", "demo"}, {"name", "Demo"}, {"lastOpenedAt", "2026-01-01T00:00:00.000Z"}}});
    EXPECT_EQ(result["projects"], expected);
    // The caller is given ids, not locations. The whole answer is searched as text, so a folder
    // path leaking through any field is caught, for the ordinary folder and for the moved one.
    EXPECT_EQ(result.dump().find("/p/"), std::string::npos);
    EXPECT_EQ(result.dump().find("elsewhere"), std::string::npos);
}

TEST_F(ProjectTools, NewProjectCreatesRegistersAndLeavesTheCallerWhereItIs) {
    const Json result = call("new_project", {{"name", "  Trip  "}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    const std::string id = result["id"];
    EXPECT_EQ(result["name"], "Trip");
    EXPECT_EQ(result["canvas"], (Json{{"width", 1080}, {"height", 1920}, {"fps", 30}}));
    EXPECT_EQ(result["note"],
              "Created, and set as the app's active project. This does NOT switch YOU: your "
              "next tool calls still act on the project you already had open. To work on this "
              "one, call manage_project {action:'open', id}.");
    // The new project becomes active in the registry under its trimmed name, while the note tells
    // the caller that its own tool calls stay where they were.
    EXPECT_EQ(activeId(), id);
    EXPECT_EQ(registryName(id), "Trip");
    const Json created = projectFile("/p/" + id);
    // The arguments name no model, so "m-7" has to come from settings that already existed.
    EXPECT_EQ(created["settings"]["model_id"], "m-7");
    EXPECT_EQ(created["settings"]["canvas"], result["canvas"]);

    // The short side follows the quality and the long side the ratio: 720 lines at 16:9 give 720 *
    // 16 / 9 = 1280. The rate 24.9 becomes 24, so fractions are cut off, not rounded to 25.
    const Json wide =
        call("new_project",
             {{"name", "W"}, {"aspect_ratio", "16:9"}, {"quality", "720p"}, {"fps", 24.9}});
    EXPECT_EQ(wide["canvas"], (Json{{"width", 1280}, {"height", 720}, {"fps", 24}}));

    struct Case {
        Json args;
        std::string error;
    };
    const Case refusals[] = {
        {{{"name", "   "}}, "name is required"},
        {{{"name", "x"}, {"fps", 0}}, "fps must be between 1 and 120 (got 0)"},
        {{{"name", "x"}, {"aspect_ratio", "5:2"}},
         "unknown aspect_ratio '5:2' (use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14)"},
    };
    // Taken after the two successful creations, so an equal count afterwards means that no refused
    // call left a folder behind.
    const std::size_t folders = projectFolders();
    for (const Case& c : refusals) {
        EXPECT_EQ(call("new_project", c.args), (Json{{"ok", false}, {"error", c.error}}))
            << c.args.dump();
    }
    EXPECT_EQ(projectFolders(), folders);
}

TEST_F(ProjectTools, OpenProjectResolvesOnlySafeReferences) {
    struct Case {
        std::string project;
        std::string id;  // empty: refused with `error`
        std::string error;
    };
    // Two refusals differ on purpose. A reference that is malformed or not in the registry is
    // "unknown or invalid", even an absolute path with a well-formed last part; "gone_4" is
    // registered, so it gets as far as "not found". Accepted forms are an id, padded or not, and a
    // registered path with a trailing slash. The accepted rows go alpha_1, film_2, demo, starting
    // from active "demo", so each one has to change the active id.
    const Case cases[] = {
        {"", "", "project id or path is required"},
        {"../x", "", "unknown or invalid project: ../x"},
        {"a/../../b", "", "unknown or invalid project: a/../../b"},
        {"/etc/Not Safe", "", "unknown or invalid project: /etc/Not Safe"},
        {"/elsewhere/missing_9", "", "unknown or invalid project: /elsewhere/missing_9"},
        {"Alpha_1", "", "unknown or invalid project: Alpha_1"},
        {"gone_4", "", "project not found: gone_4"},
        {"/p/alpha_1/", "alpha_1", ""},
        {" film_2 ", "film_2", ""},
        {"demo", "demo", ""},
    };
    for (const Case& c : cases) {
        const Json result = call("open_project", {{"project", c.project}});
        if (c.id.empty()) {
            EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}})) << c.project;
            continue;
        }
        EXPECT_EQ(result["ok"], true) << c.project << result.dump();
        EXPECT_EQ(result["id"], c.id);
        EXPECT_EQ(activeId(), c.id);
        EXPECT_EQ(result["note"],
                  "Set active. The current conversation continues on its own project; the "
                  "opened project resumes in a fresh session.");
    }
    // Also makes "film_2" active again, which the next refusal needs: without it the final check
    // could not tell an unchanged active project from one that was reset to "demo".
    EXPECT_EQ(call("open_project", {{"project", "film_2"}})["name"], "Film");

    EXPECT_EQ(call("open_project", {{"project", "newer_3"}})["error"],
              "project \"newer_3\" was created by a newer version of Reelmint (project schema "
              "v2 > supported v1); update the app to open it.");
    EXPECT_EQ(activeId(), "film_2");
}

TEST_F(ProjectTools, RenameAndDuplicateFindTheirProjectOrRefuse) {
    // Without a project argument the context's project is renamed. The name is stored twice, in
    // the settings file and in the registry entry, and both copies have to change together.
    EXPECT_EQ(call("rename_project", {{"name", "Renamed"}}),
              (Json{{"ok", true}, {"id", "demo"}, {"name", "Renamed"}}));
    EXPECT_EQ(projectFile(DIR)["name"], "Renamed");
    EXPECT_EQ(registryName("demo"), "Renamed");

    // The settings file has to be found through the registry path here; a path built from the id
    // would point to /p/film_2, which was never seeded.
    EXPECT_EQ(call("rename_project", {{"name", "Cut"}, {"project", "film_2"}})["ok"], true);
    EXPECT_EQ(projectFile(MOVED_DIR)["name"], "Cut");
    EXPECT_EQ(registryName("film_2"), "Cut");

    struct Case {
        const char* tool;
        Json args;
        std::string error;
    };
    // A bad reference must be refused, not treated as if none was given. Falling back to the open
    // project for "../demo" would rename "demo" to "X", which the two checks after the loop would
    // catch.
    const Case refusals[] = {
        {"rename_project", {{"name", " "}}, "name is required"},
        {"rename_project", {{"name", "X"}, {"project", "../demo"}}, "no project to rename"},
        {"rename_project", {{"name", "X"}, {"project", "gone_4"}}, "project not found: gone_4"},
        {"duplicate_project", {{"project", "a/../b"}}, "no project to duplicate"},
        {"duplicate_project", {{"project", "gone_4"}}, "project not found: gone_4"},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(call(c.tool, c.args), (Json{{"ok", false}, {"error", c.error}})) << c.args;
    EXPECT_EQ(projectFile(DIR)["name"], "Renamed");
    EXPECT_EQ(registryName("demo"), "Renamed");

    // "film_2" was renamed to "Cut" above, so the default name is "Cut copy". The copy is looked
    // up under /p by its new id, not beside the moved source folder.
    const Json copy = call("duplicate_project", {{"project", "film_2"}});
    ASSERT_EQ(copy["ok"], true) << copy.dump();
    EXPECT_EQ(copy["name"], "Cut copy");
    EXPECT_EQ(copy["note"],
              "Copied to a new project and set active. The current conversation continues on "
              "its own project.");
    EXPECT_EQ(activeId(), copy["id"]);
    EXPECT_EQ(projectFile("/p/" + copy["id"].get<std::string>())["name"], "Cut copy");
    // With no project named the call still succeeds, and the given name is trimmed and used
    // without the " copy" ending.
    EXPECT_EQ(call("duplicate_project", {{"name", " Two "}})["name"], "Two");
}

TEST_F(ProjectTools, SetProjectSettingsChangesTimelineAndSettingsTogether) {
    open(test::clips(2));
    // Size and rate go in one call, and the canvas must then match in two places: the timeline and
    // the project's saved default.
    const Json result =
        call("set_project_settings", {{"size", {{"width", 1920}, {"height", 1080}}}, {"fps", 25}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(runUntilDone(loadTimeline(store))->canvas(),
              (Json{{"width", 1920}, {"height", 1080}, {"fps", 25}}));
    EXPECT_EQ(projectFile(DIR)["settings"]["canvas"],
              (Json{{"width", 1920}, {"height", 1080}, {"fps", 25}}));

    // The settings write fails: the timeline still holds, and the note says so.
    faulty->onCall([](const test::FsCall& c) {
        // Only text writes whose path contains this fragment fail, so the timeline can still be
        // saved. Matching a part of the path also covers any longer name that begins the same way.
        if (c.op == "writeTextFile" && c.path.find("/internals/project") != std::string::npos)
            throw std::runtime_error("disk full");
    });
    const Json kept = call("set_project_settings", {{"fps", 50}});
    ASSERT_EQ(kept["ok"], true) << kept.dump();
    // Two notes joined by a space: one because the rate changed from 25 to 50, the other for the
    // failed save. The call still reports ok, and the two checks below show the split state, 50 in
    // the timeline and 25 in the settings.
    EXPECT_EQ(kept["note"],
              "clip frames rescaled to 50fps — re-read get_timeline before frame-based edits "
              "canvas applied to the timeline, but saving it as the project default failed "
              "(disk full); the timeline is correct.");
    EXPECT_EQ(runUntilDone(loadTimeline(store))->canvas()["fps"], 50);
    EXPECT_EQ(projectFile(DIR)["settings"]["canvas"]["fps"], 25);
    // The fault has to go before the next step; otherwise unchanged settings could be due to the
    // failing write and not to the stop.
    faulty->onCall(nullptr);

    // A stopped turn is refused before anything is written.
    const std::string settingsBefore =
        memory->fileText(DIR + std::string("/internals/project.json")).value();
    const Json timelineBefore = runUntilDone(loadTimeline(store))->toJson();
    // The signal is already aborted when the call starts. The tool answers with ok false and does
    // not throw; the full timeline and the exact settings text are compared, so even a rewrite in
    // another format would show.
    const Json stopped =
        call("set_project_settings", {{"fps", 60}}, AbortSignal::abortedWith("stopped"));
    EXPECT_EQ(stopped["ok"], false) << stopped.dump();
    EXPECT_EQ(runUntilDone(loadTimeline(store))->toJson(), timelineBefore);
    EXPECT_EQ(memory->fileText(DIR + std::string("/internals/project.json")), settingsBefore);
}

TEST_F(ProjectTools, GetProjectStateListsTheFirstSixtyRows) {
    Json clips = Json::array();
    // The first rows each try one way of filling the listing: row 0 has a file name, row 1 only a
    // path, whose last part is used, and row 4 neither, so its id stands in. An empty folder
    // string reads the same as no folder: null.
    for (int i = 0; i < 75; ++i) {
        Json row{{"id", "m" + std::to_string(i)}, {"kind", "video"}};
        if (i == 0) row["filename"] = "first.mp4";
        if (i == 1) row["path"] = "library/sub/second.mov";
        if (i == 2) row["folder"] = "B-roll";
        if (i == 3) row["folder"] = "";
        clips.push_back(row);
    }
    memory->addFile(DIR + std::string("/internals/library.json"),
                    toJsonText(Json{{"version", 1}, {"clips", clips}, {"folders", Json::array()}}));
    const Json state = call("get_project_state", Json::object());
    ASSERT_EQ(state["ok"], true) << state.dump();
    EXPECT_EQ(state["project_id"], "demo");
    EXPECT_EQ(state["name"], "Demo");
    EXPECT_EQ(state["model_id"], "m-7");
    EXPECT_EQ(state["canvas"]["width"], 1080);
    EXPECT_EQ(state["library"].size(), 60u);
    // The count reports the whole library, 75, not the 60 rows returned, so a caller can tell that
    // the list was cut.
    EXPECT_EQ(state["library_count"], 75);
    EXPECT_EQ(state["library_truncated"], "showing 60 of 75; use library_op list");
    const Json& rows = state["library"];
    EXPECT_EQ(rows[0], (Json{{"media_ref", "m0"},
                             {"filename", "first.mp4"},
                             {"kind", "video"},
                             {"folder", nullptr}}));
    EXPECT_EQ(rows[1]["filename"], "second.mov");
    EXPECT_EQ(rows[2]["folder"], "B-roll");
    EXPECT_EQ(rows[3]["folder"], nullptr);
    EXPECT_EQ(rows[4]["filename"], "m4");
}

TEST_F(ProjectTools, ReadFileStaysInsideTheProjectAndUnderTheCeiling) {
    // 249,997 ASCII characters, then an emoji across the cut, then more.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Lengths count UTF-16 units, in which the emoji takes two: 199,999 + 2 + 49,999 = 250,000. A
    // cut at 200,000 units would fall inside the emoji, so the content ends one unit earlier,
    // after the last "a".
    std::string long_text(199999, 'a');
    long_text += emoji + std::string(250000 - 200001, 'b');
    memory->addFile(DIR + std::string("/notes/long.txt"), long_text);
    // The outside file really exists, both for the direct path and behind the link, so those
    // refusals cannot be explained by a missing file.
    memory->addFile("/outside/secret.txt", "secret");
    memory->addSymlink(DIR + std::string("/link.txt"), "/outside/secret.txt");
    memory->addFile(DIR + std::string("/big.mov"), std::string(65 * 1024 * 1024 + 1, '\0'));
    memory->addFile(DIR + std::string("/still.png"), std::string("\x89PNG\r\n\x1a\n", 8));

    const Json read = call("read_file", {{"path_or_key", "notes/long.txt"}});
    ASSERT_EQ(read["ok"], true) << read.dump().substr(0, 200);
    EXPECT_EQ(read["path"], "notes/long.txt");
    EXPECT_EQ(read["content"].get<std::string>(), std::string(199999, 'a'));
    EXPECT_EQ(read["truncated"], true);
    EXPECT_EQ(read["total_chars"], 250000);

    const Json png = call("read_file", {{"path_or_key", " still.png "}});
    ASSERT_EQ(png["ok"], true) << png.dump();
    // The first byte, 0x89, cannot start a UTF-8 character and comes back as the replacement
    // character, three bytes long. Other bytes pass unchanged, so a binary file yields text and
    // not an error.
    EXPECT_EQ(png["content"], "\xEF\xBF\xBDPNG\r\n\x1a\n");
    EXPECT_EQ(png["truncated"], false);
    EXPECT_EQ(png["path"], "still.png");

    struct Case {
        std::string path;
        std::string error;
    };
    const Case refusals[] = {
        {" ", "path_or_key is required"},
        {"notes/../../alpha_1/internals/project.json",
         "path escapes the project or is invalid: notes/../../alpha_1/internals/project.json"},
        {"link.txt", "path escapes the project or is invalid: link.txt"},
        {"/outside/secret.txt", "path escapes the project or is invalid: /outside/secret.txt"},
        {"missing.txt", "file not found: missing.txt"},
        {"big.mov",
         "refusing to read 65.0 MB into memory (big.mov). The ceiling is 64.0 MB: reading a "
         "file this size through the webview costs several times its own size in RAM. "
         "Reference it by path, or stream it with probeMedia."},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(call("read_file", {{"path_or_key", c.path}}),
                  (Json{{"ok", false}, {"error", c.error}}))
            << c.path;
    // The size has to be checked before loading: a refusal given after the bytes were read would
    // have the right text but fail here.
    for (const std::string& path : faulty->pathsOf("readBytes"))
        EXPECT_EQ(path.find("big.mov"), std::string::npos);
}

TEST_F(ProjectTools, ProjectConfigAddsOnlyBodiesInsideTheProject) {
    memory->addFile(DIR + std::string("/internals/styles/punchy/style.md"), "Fast cuts.\n");
    memory->addFile(DIR + std::string("/internals/workflows/vlog/WORKFLOW.md"), "Step one.");
    memory->addFile(DIR + std::string("/internals/styles/blank/style.md"), "  \n ");
    // Baits outside the open project: a body from either of them in the result would mean that a
    // name in the settings was followed out of the folder.
    memory->addFile("/p/internals/styles/x/style.md", "from another project");
    memory->addFile("/x/WORKFLOW.md", "outside");

    struct Case {
        Json style;
        Json workflow;
        std::optional<std::string> styleBody;
        std::optional<std::string> workflowBody;
    };
    // Words such as "None", "OFF" and "skip" turn a choice off whatever their case. A missing
    // file, a body of only white space and a value that is not a string add nothing either, and
    // none of them is an error. With the open project in /p/demo, four steps up from its workflows
    // folder lead to /x, where a WORKFLOW.md does exist, so the last row tests the refusal itself.
    const Case cases[] = {
        {"punchy", "vlog", "Fast cuts.\n", "Step one."},
        {"None", "OFF", std::nullopt, std::nullopt},
        {"skip", "", std::nullopt, std::nullopt},
        {"missing", "missing", std::nullopt, std::nullopt},
        {"blank", 7, std::nullopt, std::nullopt},
        {"../../x", "../../../../x", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Json settings = settingsFile("demo", "Demo");
        settings["settings"]["active_style"] = c.style;
        settings["settings"]["active_workflow"] = c.workflow;
        seedProject(DIR, settings);
        const std::optional<Json> config = runUntilDone(projectConfig(store));
        ASSERT_TRUE(config) << c.style;
        // Starts from the stored settings, so the result must pass them through unchanged, odd
        // values included. A body key is added only when there is a body; it is never present as
        // null or empty.
        Json expected = settings["settings"];
        if (c.styleBody) expected["style_body"] = *c.styleBody;
        if (c.workflowBody) expected["workflow_body"] = *c.workflowBody;
        EXPECT_EQ(*config, (Json{{"settings", expected}})) << c.style;
    }

    // Valid JSON without settings and text that is not JSON both give no config at all, without
    // throwing.
    seedProject(DIR, Json{{"id", "demo"}});
    EXPECT_FALSE(runUntilDone(projectConfig(store)));
    memory->addFile(DIR + std::string("/internals/project.json"), "{not json");
    EXPECT_FALSE(runUntilDone(projectConfig(store)));
}

}  // namespace
}  // namespace reelmint
