/*
 * Creates, duplicates, saves elsewhere and edits project folders, then checks exactly which files
 * and registry entries are left. The tests run against both an in-memory and a real file system. A
 * typical test seeds a source project, takes a snapshot of all entries, runs one operation through
 * a newly made registry and compares. Refused and failed operations must give back the same
 * snapshot, while successful ones are checked file by file.
 */
#include "project/project_folders.h"

#include <gtest/gtest.h>

#include "lib/paths.h"
#include "lib/random.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "project/project_identity.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline_file.h"

namespace reelmint::test {
namespace {

// Each registry made here uses this as its clock, so timestamps in the written files can be
// compared as exact text.
constexpr std::int64_t NOW_MS = 1714557600000;  // 2024-05-01T10:00:00.000Z

class Folders : public FsFixture {
protected:
    // Makes a new registry over the same paths each time, so a test can give every operation its
    // own file system, with or without a fault in it.
    ProjectRegistry make(std::shared_ptr<FaultyFs> fs) {
        ProjectRegistry registry(path("data/projects"), path("data/projects.json"), std::move(fs));
        registry.setClock([] { return NOW_MS; });
        return registry;
    }
    // A template because the operations return tasks of different types. Success gives "(no
    // failure)", so a refusal that doesn't happen shows up as a mismatch.
    template <class T>
    std::string failureText(QCoro::Task<T> task) {
        try {
            runUntilDone(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }
    // A registered project with media, a catalogue, a cache and a timeline on disk.
    void seedSource() {
        // Three media files, so that a copy can fail with two already made. The cache is there to
        // be left out, the extra key to be kept, and the registry entry has no path, so the folder
        // is found from the id.
        seed("data/projects/src_1/library/a.mp4", "A");
        seed("data/projects/src_1/library/b.mp4", "B");
        seed("data/projects/src_1/library/c.mp4", "C");
        seed("data/projects/src_1/internals/library.json", R"({"version":1,"clips":[]})");
        seed("data/projects/src_1/internals/cache/proxy.mp4", "P");
        seed("data/projects/src_1/internals/timeline.json", "{}");
        seed("data/projects/src_1/internals/project.json",
             R"({"id":"src_1","name":"Source","extra":true,"settings":{"model_id":"m"}})");
        seed("data/projects.json",
             toJsonText(Json{{"version", 1},
                             {"activeProjectId", "src_1"},
                             {"projects", {{{"id", "src_1"}, {"name", "Source"}}}}}));
    }
    // Cuts the prefix off each match. Without a trailing slash the folder itself matches too and
    // appears as the empty string.
    std::vector<std::string> under(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& e : entries())
            if (e.starts_with(prefix)) out.push_back(e.substr(prefix.size()));
        return out;
    }
};

TEST_P(Folders, CreateWritesTheSettingsAndTheFolderTree) {
    const ScopedRandomSeed seed(3);
    const CreatedProject made =
        runUntilDone(createProject(make(makeFs()), "", ProjectCanvas{1920, 1080, 30}));
    EXPECT_TRUE(made.id.starts_with("project_")) << made.id;
    EXPECT_EQ(made.dir, path("data/projects/" + made.id));
    const std::string rel = "data/projects/" + made.id;
    // The name passed in was empty, so the new project's id serves as its name.
    EXPECT_EQ(*contents(rel + "/internals/project.json"),
              toJsonText(Json{{"id", made.id},
                              {"name", made.id},
                              {"schemaVersion", 1},
                              {"createdAt", "2024-05-01T10:00:00.000Z"},
                              {"modifiedAt", "2024-05-01T10:00:00.000Z"},
                              {"activeTimeline", "timeline.json"},
                              {"settings",
                               {{"canvas", {{"width", 1920}, {"height", 1080}, {"fps", 30}}},
                                {"model_id", ""},
                                {"active_style", ""},
                                {"active_workflow", ""},
                                {"planning_mode", "beats"}}}}));
    const TimelinePtr timeline = parseTimeline(*contents(rel + "/internals/timeline.json"));
    EXPECT_TRUE(timeline->tracks().empty());
    EXPECT_EQ(under(rel), (std::vector<std::string>{
                              "", "/internals", "/internals/cache", "/internals/chat",
                              "/internals/chat/checkpoints", "/internals/chat/tool_calls",
                              "/internals/project.json", "/internals/styles",
                              "/internals/timeline.json", "/internals/workflows", "/library"}));
    // No temp folder left beside it, nothing registered.
    EXPECT_EQ(under("data/projects/").size(), under(rel).size());
    // Creating a project doesn't register it; the registry file isn't even made.
    EXPECT_FALSE(contents("data/projects.json").has_value());
}

TEST_P(Folders, CreateRefusalsWriteNothing) {
    seed("taken/internals/project.json", "{}");
    seed("full/notes.txt", "mine");
    seedDir("empty");
    struct Case {
        double fps;
        std::optional<std::string> at;
        std::string message;
    };
    // The "taken" folder isn't empty either, yet the message speaks of a project, so that check
    // comes before the one for emptiness. Its trailing slash doesn't show in the quoted name.
    const std::vector<Case> cases = {
        {0.5, std::nullopt, "fps must be between 1 and 120 (got 0.5)"},
        {121, std::nullopt, "fps must be between 1 and 120 (got 121)"},
        {30, "relative/folder", "choose a folder for the project"},
        {30, path("taken") + "/", "there is already a project in \"taken\""},
        {30, path("full"), "choose an empty folder for the project (\"full\" is not empty)"},
    };
    const auto before = entries();
    for (const Case& c : cases) {
        EXPECT_EQ(failureText(
                      createProject(make(makeFs()), "x", ProjectCanvas{640, 360, c.fps}, "", c.at)),
                  c.message);
        EXPECT_EQ(entries(), before) << c.message;
    }
    // An empty chosen folder takes the project; 120.9 fps is still 120 whole frames.
    const CreatedProject made = runUntilDone(
        createProject(make(makeFs()), "x", ProjectCanvas{640, 360, 120.9}, "", path("empty")));
    EXPECT_EQ(made.dir, path("empty"));
    EXPECT_TRUE(contents("empty/internals/project.json").has_value());
}

TEST_P(Folders, DuplicateOfAnOpenProjectHoldsItsUnsavedEdits) {
    seedSource();
    // This document is never opened and has no children. Having a timeline session is enough for
    // the copy to take the timeline from memory.
    const auto doc = ProjectDocument::create(asProjectId("src_1"), nullptr);
    auto load = []() -> QCoro::Task<TimelinePtr> {
        co_return test::doc(Json::array({test::track("v1", "video", Json::array())}));
    };
    const auto session = runUntilDone(doc->timelineSession(load));
    const auto resolver = openDocumentResolverSeam().overrideForScope(
        [doc](const std::string& id) { return id == "src_1" ? doc : nullptr; });

    const DuplicatedProject copy = runUntilDone(duplicateProject(make(makeFs()), "src_1", "Copy"));
    const std::string rel = "data/projects/" + copy.id;
    EXPECT_TRUE(copy.id.starts_with("copy_"));
    EXPECT_EQ(copy.path, path(rel));
    // The file on disk holds only "{}", so a match with the session's text proves that the copy
    // didn't come from there.
    EXPECT_EQ(*contents(rel + "/internals/timeline.json"), serializeTimeline(*session->current()));
    EXPECT_EQ(*contents(rel + "/internals/library.json"), R"({"version":1,"clips":[]})");
    EXPECT_EQ(*contents(rel + "/library/b.mp4"), "B");
    EXPECT_FALSE(contents(rel + "/internals/cache").has_value());
    const Json settings = *parseJson(*contents(rel + "/internals/project.json"));
    // The copy gets its own id, name and times, while the unknown key and the nested settings are
    // carried over from the source.
    EXPECT_EQ(settings, (Json{{"id", copy.id},
                              {"name", "Copy"},
                              {"extra", true},
                              {"settings", {{"model_id", "m"}}},
                              {"createdAt", "2024-05-01T10:00:00.000Z"},
                              {"modifiedAt", "2024-05-01T10:00:00.000Z"}}));
    const Json registry = *parseJson(*contents("data/projects.json"));
    // The copy becomes the active project, and its entry is added behind that of the source.
    EXPECT_EQ(registry["activeProjectId"], copy.id);
    EXPECT_EQ(registry["projects"][1]["lastOpenedAt"], "2024-05-01T10:00:00.000Z");
    // The unsaved edits went only into the copy; the source's file wasn't written on the way.
    EXPECT_EQ(*contents("data/projects/src_1/internals/timeline.json"), "{}");
}

TEST_P(Folders, AFailedCopyLeavesNoTraceAnywhere) {
    struct Case {
        std::string name;
        std::function<void(FaultyFs&)> inject;
    };
    const std::vector<Case> cases = {
        {"third file copy",
         [](FaultyFs& fs) {
             // Shared ownership keeps the counter alive after this function returns, as the
             // callback goes on running for the whole copy.
             auto copies = std::make_shared<int>(0);
             fs.onCall([&fs, copies](const FsCall& call) {
                 // The count rises only for copyFile calls, because && stops at the first false
                 // operand. The failure is armed on the third one, when two files have already
                 // been copied.
                 if (call.op == "copyFile" && ++*copies == 3) fs.failOperation("copyFile");
             });
         }},
        {"final rename", [](FaultyFs& fs) { fs.failOperation("rename"); }},
        {"settings write", [](FaultyFs& fs) { fs.failOperation("writeTextFile"); }},
    };
    seedSource();
    seedDir("dest");
    const auto before = entries();
    const std::string registryBytes = *contents("data/projects.json");
    for (const Case& c : cases) {
        for (const bool saveAs : {false, true}) {
            // A new file system for each round, so that a fault or a call count from the last one
            // can't carry over.
            auto fs = makeFs();
            c.inject(*fs);
            const ProjectRegistry registry = make(fs);
            if (saveAs)
                EXPECT_NE(failureText(saveProjectAs(registry, "src_1", path("dest"))),
                          "(no failure)");
            else
                EXPECT_NE(failureText(duplicateProject(registry, "src_1", "Copy")), "(no failure)");
            // The snapshot includes the empty "dest" folder, so a failed save must remove what it
            // copied there but leave the folder that was chosen.
            EXPECT_EQ(entries(), before) << c.name << (saveAs ? " (save as)" : " (duplicate)");
            // The snapshot lists paths and not contents, so the registry's text is compared
            // separately.
            EXPECT_EQ(*contents("data/projects.json"), registryBytes) << c.name;
        }
    }
}

TEST_P(Folders, SaveAsMovesTheEntryOnlyOnceTheCopyLanded) {
    seedSource();
    seed("other/internals/project.json", "{}");
    const auto before = entries();
    struct Case {
        std::string dest;
        std::string message;
    };
    // The last case lies inside the source, where the copy would become part of what is being
    // copied.
    const std::vector<Case> refusals = {
        {"relative", "choose a folder for the project"},
        {path("other"), "there is already a project in \"other\""},
        {path("data/projects/src_1/library/inner"), "choose a folder outside the project"},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(failureText(saveProjectAs(make(makeFs()), "src_1", c.dest)), c.message);
        EXPECT_EQ(entries(), before) << c.message;
    }

    auto fs = makeFs();
    // The project's own folder, spelled with a trailing slash, is accepted as a destination but
    // nothing is done.
    const SavedProjectAs same =
        runUntilDone(saveProjectAs(make(fs), "src_1", path("data/projects/src_1") + "/"));
    EXPECT_EQ(same.path, path("data/projects/src_1"));
    EXPECT_EQ(entries(), before);
    // The list of entries would look the same if a file had been rewritten in place, so the
    // recorded writes are checked too.
    EXPECT_TRUE(fs->pathsOf("writeTextFile").empty());

    const SavedProjectAs moved = runUntilDone(saveProjectAs(make(makeFs()), "src_1", path("new")));
    EXPECT_EQ(moved.id, "src_1");
    EXPECT_EQ(moved.path, path("new"));
    EXPECT_EQ(*contents("new/library/a.mp4"), "A");
    EXPECT_FALSE(contents("new/internals/cache").has_value());
    // Only the registry entry moves. The old folder stays on disk, cache included, while the new
    // one has no cache.
    EXPECT_TRUE(contents("data/projects/src_1/internals/cache/proxy.mp4").has_value());
    const Json registry = *parseJson(*contents("data/projects.json"));
    EXPECT_EQ(registry["projects"][0]["path"], path("new"));
    EXPECT_EQ(registry["projects"][0]["lastOpenedAt"], "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(registry["activeProjectId"], "src_1");
}

TEST_P(Folders, SettingsUpdateKeepsWhatItDoesNotSet) {
    seedSource();
    // The edit changes the settings in place and returns an empty optional, and the changed object
    // is then what gets written.
    JsonEdit edit = [](Json& settings) {
        settings["settings"]["active_style"] = "warm";
        return std::optional<Json>();
    };
    const Json written = runUntilDone(updateProject(make(makeFs()), "src_1", edit));
    EXPECT_EQ(*parseJson(*contents("data/projects/src_1/internals/project.json")), written);
    // There is no modifiedAt in the result: an update adds nothing beyond the edit itself.
    EXPECT_EQ(written, (Json{{"id", "src_1"},
                             {"name", "Source"},
                             {"extra", true},
                             {"settings", {{"model_id", "m"}, {"active_style", "warm"}}}}));
}

// Each test above runs once in memory and once on the real disk, so a difference between the two
// shows up as a failure in one of them.
INSTANTIATE_TEST_SUITE_P(Fs, Folders, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

}  // namespace
}  // namespace reelmint::test
