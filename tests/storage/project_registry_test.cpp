/*
 * Checks the project list kept in projects.json and the folders it points to: making ids, finding
 * folders, opening, deleting, repairing entries and copying. The tests seed a registry and
 * folders, run one operation to its end, then compare the result with the stored JSON and the
 * directory listing. The registry and the disk must agree after success, and a refused or failed
 * operation must leave both as they were. Deleting also marks the folder path as dead outside the
 * registry object, so tests that delete successfully clear that mark at the end.
 */
#include "storage/project_registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <regex>

#include "lib/paths.h"
#include "lib/random.h"
#include "storage/local_fs.h"
#include "storage/tombstones.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"

namespace reelmint::test {
namespace {

TEST(ProjectIds, SlugAndSuffixFollowTheName) {
    // Fixes the random suffix, so that a failure shows up again on the next run.
    const ScopedRandomSeed seed(7);
    struct Case {
        std::string name;
        std::string slug;
    };
    // Letters are lowercased, each run of other characters becomes one underscore, the ends are
    // trimmed, and the slug is cut at 32 characters. In "Été" only the t is ASCII, so it shrinks
    // to "t". "trailing_punct_" takes 15 characters, which leaves room for 17 of the 30 b's. A
    // name with nothing usable becomes "project".
    const std::vector<Case> cases = {
        {"!!! ... ???", "project"},
        {"", "project"},
        {"  My Summer Été Vlog  ", "my_summer_t_vlog"},
        {"__Hello--World__", "hello_world"},
        {std::string(40, 'a'), std::string(32, 'a')},
        {"Trailing punct " + std::string(30, 'b') + "!!", "trailing_punct_bbbbbbbbbbbbbbbbb"},
    };
    for (const Case& c : cases) {
        const std::string id = newProjectId(c.name);
        EXPECT_TRUE(std::regex_match(id, std::regex(c.slug + "_[0-9a-f]{6}")))
            << c.name << " " << id;
        // The longest slug gives 32 + 1 + 6 = 39 characters, well within the 64 an id may have.
        EXPECT_TRUE(isSafeProjectId(id)) << id;
    }
}

TEST(ProjectIds, SafeIdRule) {
    // "com", "lpt10" and "console" only resemble reserved names, so a check by prefix would
    // wrongly reject them.
    for (const char* ok : {"a", "abc_123", "com", "lpt10", "console"})
        EXPECT_TRUE(isSafeProjectId(ok)) << ok;
    // Windows reserves con, nul, com1 and lpt9 as device names, so they can't serve as folder
    // names there. The others would break the lowercase rule or change the path.
    for (std::string bad : {"", "ABC", "a-b", "a/b", "..", "con", "nul", "com1", "lpt9"})
        EXPECT_FALSE(isSafeProjectId(bad)) << bad;
    // The limit is inclusive: 64 characters pass and 65 do not.
    EXPECT_TRUE(isSafeProjectId(std::string(64, 'a')));
    EXPECT_FALSE(isSafeProjectId(std::string(65, 'a')));
}

class Registry : public FsFixture {
protected:
    // Calls to make within one test share the fixture's files, so a new registry sees what an
    // earlier one stored.
    ProjectRegistry make(std::shared_ptr<FaultyFs> fs, std::vector<std::string> legacy = {}) {
        ProjectRegistry registry(path("data/projects"), path("data/projects.json"), std::move(fs),
                                 std::move(legacy));
        // A fixed time makes names built from the clock predictable, such as the trash folder
        // a_1-1714557600000.
        registry.setClock([] { return std::int64_t(1714557600000); });
        return registry;
    }
    void seedRegistry(const Json& registry) { seed("data/projects.json", toJsonText(registry)); }
    // Dereferences both optionals, so call it only when the file exists and holds valid JSON.
    Json storedRegistry() { return *parseJson(*contents("data/projects.json")); }
    // Without a time the lastOpenedAt key is left out altogether, which gives an entry with no
    // known opening.
    static Json entry(const std::string& id, const std::string& path, const char* at = nullptr) {
        Json e{{"id", id}, {"name", id}, {"path", path}};
        if (at) e["lastOpenedAt"] = at;
        return e;
    }
};

TEST_P(Registry, ReadFillsDefaultsAndKeepsUnknownKeys) {
    // Both known keys have the wrong type: the text version turns into 1 and the object into an
    // empty list. The missing active id reads as null, and the unknown key passes through.
    seed("data/projects.json", R"({"version":"x","projects":{},"extra":1})");
    const Json read = runUntilDone(make(makeFs()).read());
    EXPECT_EQ(read["version"], 1);
    EXPECT_TRUE(read["activeProjectId"].is_null());
    EXPECT_EQ(read["projects"], Json::array());
    EXPECT_EQ(read["extra"], 1);
}

TEST_P(Registry, LocationRuleAndLiveListing) {
    seedDir("data/projects/old_aaaaaa");
    seedDir("data/projects/new_bbbbbb");
    seedDir("elsewhere/moved");
    seedDir("elsewhere/unsafe");
    // gone_cccccc has the newest date but no folder, so it must drop out. new_bbbbbb has a
    // relative path, which is ignored in favour of its folder under data/projects.
    seedRegistry({{"projects",
                   {entry("old_aaaaaa", "", "2024-01-01T00:00:00.000Z"),
                    entry("gone_cccccc", "relative/path", "2025-01-01T00:00:00.000Z"),
                    entry("moved_dddddd", path("elsewhere/moved") + "/"),
                    entry("new_bbbbbb", "relative", "2024-06-01T00:00:00.000Z"),
                    entry("Unsafe Id", path("elsewhere/unsafe"), "2024-03-01T00:00:00.000Z")}}});
    const ProjectRegistry registry = make(makeFs());

    // The stored trailing slash is gone from the result, so callers get one spelling of the
    // folder.
    EXPECT_EQ(runUntilDone(registry.dirFor("moved_dddddd")), path("elsewhere/moved"));
    EXPECT_EQ(runUntilDone(registry.dirFor("new_bbbbbb")), path("data/projects/new_bbbbbb"));
    // An id that is not registered still maps to its default place; neither an entry nor a folder
    // is required.
    EXPECT_EQ(runUntilDone(registry.dirFor("unknown_1")), path("data/projects/unknown_1"));
    // Joined to the projects folder, this id would point outside it, so it is refused and not
    // resolved.
    EXPECT_THROW(runUntilDone(registry.dirFor("../x")), std::invalid_argument);

    std::vector<std::string> ids;
    for (const Json& e : runUntilDone(registry.listLive())) ids.push_back(e["id"]);
    // Newest first: June, March, January, then the entry without a date. An unsafe id is still
    // listed as long as its folder exists.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"new_bbbbbb", "Unsafe Id", "old_aaaaaa", "moved_dddddd"}));
}

TEST_P(Registry, SchemaCheckAtOpen) {
    struct Case {
        std::string stored;
        bool ok;
        int tooNew;
        bool rewritten;
    };
    // The current version is 1. A stored 2 is newer, so opening is refused and the number
    // reported; 0 is older, so the file is upgraded and written back. A file with no version opens
    // without being touched.
    const std::vector<Case> cases = {
        {R"({"id":"p","schemaVersion":2})", false, 2, false},
        {R"({"id":"p","schemaVersion":0})", true, 0, true},
        {R"({"id":"p"})", true, 0, false},
        {"{}", true, 0, false},
    };
    for (const Case& c : cases) {
        // No registry is seeded, so "p" resolves to its default folder.
        seed("data/projects/p/internals/project.json", c.stored);
        const OpenProjectData opened = runUntilDone(make(makeFs()).openProjectData("p"));
        EXPECT_EQ(opened.ok, c.ok) << c.stored;
        EXPECT_EQ(opened.tooNew, c.tooNew) << c.stored;
        EXPECT_EQ(opened.current, 1);
        const std::string now = *contents("data/projects/p/internals/project.json");
        if (c.rewritten) {
            EXPECT_EQ(*parseJson(now), (Json{{"id", "p"}, {"schemaVersion", 1}}));
            EXPECT_EQ(opened.data["schemaVersion"], 1);
        } else {
            // Compared as text, so even a rewrite that only changed the formatting would fail.
            EXPECT_EQ(now, c.stored);
        }
    }
}

TEST_P(Registry, DeleteTouchesNothingForUnknownOrUnsafeIds) {
    seedDir("data/projects/p_1");
    seedRegistry({{"activeProjectId", "p_1"}, {"projects", {entry("p_1", "")}}});
    const auto before = entries();
    // One id is not registered, one climbs out of the folder, and P_1 differs from the real entry
    // only in case. None may match p_1.
    for (const char* id : {"q_2", "../data", "P_1"}) {
        const DeleteProjectResult result = runUntilDone(make(makeFs()).deleteProject(id));
        EXPECT_FALSE(result.deleted) << id;
        EXPECT_EQ(result.activeProjectId, "p_1");
    }
    EXPECT_EQ(entries(), before);
}

TEST_P(Registry, FailingTrashLeavesEverythingAsItWas) {
    seed("data/projects/p_1/internals/project.json", "{}");
    seedRegistry({{"activeProjectId", "p_1"}, {"projects", {entry("p_1", "")}}});
    const auto before = entries();
    const std::string registryBytes = *contents("data/projects.json");
    auto fs = makeFs();
    // Breaks whichever step this backend uses for deleting: the trash where there is one,
    // otherwise the rename into the .trash folder.
    fs->failOperation(fs->has(FsCapability::Trash) ? "trash" : "rename");

    const DeleteProjectResult result = runUntilDone(make(fs).deleteProject("p_1"));
    EXPECT_EQ(result.toJson(), (Json{{"id", "p_1"},
                                     {"deleted", false},
                                     {"trashFailed", true},
                                     {"error", "couldn't move the project to the trash"},
                                     {"active_project_id", "p_1"}}));
    EXPECT_EQ(entries(), before);
    // The listing shows only names, so the registry's bytes are compared too: an entry dropped
    // before the trash step failed would show here.
    EXPECT_EQ(*contents("data/projects.json"), registryBytes);
    // The folder is still in use after the failed delete, so it must not be left marked as dead.
    EXPECT_FALSE(isProjectDirDead(path("data/projects/p_1")));
}

TEST_P(Registry, DeletingTheActiveProjectActivatesTheNewestLiveOne) {
    seedDir("data/projects/a_1");
    seedDir("data/projects/b_2");
    seedDir("data/projects/c_3");
    // After a_1 goes, gone_4 is the newest entry but has no folder, so the choice falls to c_3
    // (March) over b_2 (February).
    seedRegistry({{"activeProjectId", "a_1"},
                  {"projects",
                   {entry("a_1", "", "2024-09-01T00:00:00.000Z"),
                    entry("b_2", "", "2024-02-01T00:00:00.000Z"),
                    entry("gone_4", "", "2024-08-01T00:00:00.000Z"),
                    entry("c_3", "", "2024-03-01T00:00:00.000Z")}}});
    auto fs = makeFs({FsCapability::Trash});  // the .trash folder beside the projects folder

    const DeleteProjectResult result = runUntilDone(make(fs).deleteProject("a_1"));
    EXPECT_TRUE(result.deleted);
    EXPECT_EQ(result.activeProjectId, "c_3");
    const Json stored = storedRegistry();
    EXPECT_EQ(stored["activeProjectId"], "c_3");
    // Only the deleted entry leaves the list; gone_4 stays registered although its folder is
    // missing.
    EXPECT_EQ(stored["projects"].size(), 3u);
    EXPECT_FALSE(contents("data/projects/a_1").has_value());
    EXPECT_TRUE(isProjectDirDead(path("data/projects/a_1")));
    const auto all = entries();
    EXPECT_NE(std::find(all.begin(), all.end(), "data/.trash/a_1-1714557600000"), all.end());
    // The mark is reached by path alone and not through a registry, so it is cleared here to keep
    // it from later users of the same path.
    reviveProjectDir(path("data/projects/a_1"));
}

TEST_P(Registry, UnsafeIdRepair) {
    seedDir("data/projects/direct_1");
    seedDir("data/projects/taken_2");
    seedDir("data/projects/nested/deep_3");
    // "Direct 1" can take over its folder's name, which is a safe id and sits directly under
    // data/projects. The other three have no such way out: one folder lies a level too deep, one
    // already belongs to taken_2, and one does not exist.
    seedRegistry({{"activeProjectId", "Direct 1"},
                  {"projects",
                   {entry("taken_2", "", "2024-01-01T00:00:00.000Z"),
                    entry("Direct 1", path("data/projects/direct_1") + "/"),
                    entry("Nested", path("data/projects/nested/deep_3")),
                    entry("Dup", path("data/projects/taken_2")),
                    entry("Missing", path("data/projects/missing_4"))}}});
    const ProjectRegistry registry = make(makeFs());

    const UnsafeIdRepair repair = runUntilDone(registry.migrateUnsafeIds());
    EXPECT_EQ(repair.migrated, (std::vector<UnsafeIdRepair::Rekeyed>{{"Direct 1", "direct_1"}}));
    EXPECT_EQ(repair.dropped, (std::vector<std::string>{"Nested", "Dup", "Missing"}));
    EXPECT_TRUE(repair.failed.empty());
    const Json stored = storedRegistry();
    // The active id must follow the new key, or it would name a project that is no longer in the
    // list.
    EXPECT_EQ(stored["activeProjectId"], "direct_1");
    EXPECT_EQ(stored["projects"].size(), 2u);
    EXPECT_EQ(stored["projects"][1]["id"], "direct_1");

    // Nothing left to repair: the file is not written again.
    const std::string bytes = *contents("data/projects.json");
    auto fs = makeFs();
    runUntilDone(make(fs).migrateUnsafeIds());
    EXPECT_EQ(*contents("data/projects.json"), bytes);
    // Equal bytes alone would not reveal a rewrite with the same content, so the writes are
    // counted as well.
    EXPECT_TRUE(fs->pathsOf("writeTextFile").empty());
}

TEST_P(Registry, LegacyRootRepair) {
    seedDir("data/projects/moved_1");
    seedDir("OldApp/projects/stays_2");
    seedDir("data/projects/stays_2");
    // Only moved_1 qualifies: its path lies under the old root, matched without regard to case,
    // and its folder is found under data/projects. stays_2 still exists at its old place,
    // nowhere_3 has no folder in either, and other_4 lies under a root that was not named as
    // legacy.
    seedRegistry({{"projects",
                   {entry("moved_1", path("oldapp/Projects/moved_1") + "/"),
                    entry("stays_2", path("OldApp/projects/stays_2")),
                    entry("nowhere_3", path("OldApp/projects/nowhere_3")),
                    entry("other_4", path("Other/projects/moved_1"))}}});

    // Without legacy names nothing happens.
    EXPECT_TRUE(runUntilDone(make(makeFs()).repairLegacyRootPaths()).repaired.empty());

    const LegacyRootRepair repair =
        runUntilDone(make(makeFs(), {"OldApp"}).repairLegacyRootPaths());
    EXPECT_EQ(
        repair.repaired,
        (std::vector<LegacyRootRepair::Repointed>{{"moved_1", path("data/projects/moved_1")}}));
    // The new path replaces the old one whole, including its trailing slash.
    EXPECT_EQ(storedRegistry()["projects"][0]["path"], path("data/projects/moved_1"));

    // Once repaired, the entry no longer matches and nothing is written.
    auto fs = makeFs();
    EXPECT_TRUE(runUntilDone(make(fs, {"OldApp"}).repairLegacyRootPaths()).repaired.empty());
    EXPECT_TRUE(fs->pathsOf("writeTextFile").empty());
}

TEST_P(Registry, FolderCopyNeverFollowsFolderLinks) {
    seed("src/library/a.mp4", "A");
    seed("src/internals/cache/big.bin", "C");
    seed("outside/secret.txt", "S");
    // Following this link would lead back to the folder being copied and never end; the next one
    // would pull in files from outside it.
    seedSymlink("src/library/loop", path("src"));
    seedSymlink("src/library/out", path("outside"));
    auto fs = makeFs();
    runUntilDone(copyFolder(fs, path("src"), path("dst"), {"internals/cache"}));
    std::vector<std::string> copied;
    for (const std::string& e : entries())
        if (e.starts_with("dst")) copied.push_back(e);
    // internals itself is created, but empty, since its only content was the excluded cache.
    // Neither link appears in the copy, not even as a link.
    EXPECT_EQ(copied, (std::vector<std::string>{"dst", "dst/internals", "dst/library",
                                                "dst/library/a.mp4"}));
}

// Runs the registry tests on both backends, so rules such as skipping links are checked on real
// folders too.
INSTANTIATE_TEST_SUITE_P(Fs, Registry, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

// Uses the real desktop trash, which the fixture's tests do not rely on, and so needs its own
// folder tree on disk.
TEST(RegistryOnDisk, DeleteMovesTheFolderToTheDesktopTrash) {
    QTemporaryDir temp;
    const std::string root = temp.path().toStdString();
    // Has to be set before the delete: it moves the trash into the temporary folder and keeps the
    // test away from the user's own.
    const ScopedEnv xdg("XDG_DATA_HOME", root + "/xdg");
    QDir().mkpath(QString::fromStdString(root + "/xdg"));
    QDir().mkpath(QString::fromStdString(root + "/data/projects/p_1/internals"));
    QFile settings(QString::fromStdString(root + "/data/projects/p_1/internals/project.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("{}");
    settings.close();
    const ProjectRegistry registry(root + "/data/projects", root + "/data/projects.json",
                                   std::make_shared<LocalFs>());
    const Json entryJson{{"id", "p_1"}, {"name", "p"}, {"path", root + "/data/projects/p_1"}};
    // Registered as the active project, so the delete below also has to deal with the active id.
    // With no other project left, that id ends up empty.
    runUntilDone(registry.registerProject(entryJson, true));

    const DeleteProjectResult result = runUntilDone(registry.deleteProject("p_1"));
    EXPECT_TRUE(result.deleted);
    EXPECT_FALSE(result.activeProjectId.has_value());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root + "/data/projects/p_1")));
    const QDir trash(QString::fromStdString(root + "/xdg/Trash/files"));
    EXPECT_EQ(trash.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    // The desktop trash keeps a .trashinfo record beside each trashed item, which file managers
    // need to restore it. One folder must therefore give one item and one record.
    EXPECT_EQ(QDir(QString::fromStdString(root + "/xdg/Trash/info"))
                  .entryList({"*.trashinfo"}, QDir::Files)
                  .size(),
              1);
    reviveProjectDir(root + "/data/projects/p_1");
}

}  // namespace
}  // namespace reelmint::test
