/*
 * Checks how a project id becomes a folder and how a folder leads back to its id. isSafeProjectId
 * judges the id, safeProjectDir joins it to the projects folder or throws, and projectDirFor
 * prefers the path saved in projects.json and falls back to the joined one. boundProjectId goes
 * the other way, but knows a moved folder only after projectDirFor has resolved it, so the order
 * of calls matters in the last test. The fixture sets the data root through the environment and
 * keeps the registry in an in-memory file system.
 */
#include "platform/project_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/data_root.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"

namespace reelmint::test {
namespace {

TEST(ProjectId, OnlyShortLowerCaseWordCharactersThatAreNoDeviceNames) {
    struct Case {
        std::string id;
        bool safe;
    };
    // The length limit lies between 64 and 65. Device names are refused as whole words with a
    // single digit: "con" and "com0" fail, while "console", "con_1" and "com10" pass. The last
    // entry is a UTF-8 é, so letters outside ASCII do not count as word characters.
    const Case cases[] = {
        {"my_reel_a1b2c3", true},
        {std::string(64, 'a'), true},
        {"console", true},
        {"com10", true},
        {"con_1", true},
        {"", false},
        {std::string(65, 'a'), false},
        {"My_reel", false},
        {"con", false},
        {"prn", false},
        {"aux", false},
        {"nul", false},
        {"com0", false},
        {"lpt7", false},
        {"a.b", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a-b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSafeProjectId(c.id), c.safe) << '"' << c.id << '"';
}

class ProjectDir : public ::testing::Test {
protected:
    // A file system holding the data root, with the registry when one is given.
    static std::shared_ptr<FaultyFs> fsWithRegistry(const std::optional<std::string>& text) {
        // Without a text the data folder exists but projects.json does not, which is a different
        // case from a registry that cannot be parsed.
        auto memory = std::make_shared<MemoryFs>();
        memory->addDir("/mem/data");
        if (text) memory->addFile("/mem/data/projects.json", *text);
        return std::make_shared<FaultyFs>(memory);
    }

    ScopedEnv data_{dataDirEnvName(), "/mem/data"};
    // The projects folder has a variable of its own. It is held at nullopt so that a value from
    // the developer's environment cannot replace /mem/data/projects in the expected paths.
    ScopedEnv projects_{projectsDirEnvName(), std::nullopt};
};

TEST_F(ProjectDir, SafeDirIsAChildOfTheProjectsFolder) {
    EXPECT_EQ(safeProjectDir("reel_1"), "/mem/data/projects/reel_1");
    // The catch compares the message as well, which EXPECT_THROW alone does not do. ADD_FAILURE is
    // reached only if nothing was thrown.
    try {
        safeProjectDir("../etc");
        ADD_FAILURE() << "expected a refusal";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unsafe project id: ../etc");
    }
}

TEST_F(ProjectDir, RegistryPathWinsOnlyWhenAbsolute) {
    const std::string fallback = "/mem/data/projects/reel_1";
    struct Case {
        const char* label;
        std::optional<std::string> registry;  // nullopt: no file
        std::string expected;
    };
    // The backslash row is a raw string, so JSON does the unescaping: the value is
    // \\srv\reels\one\, which becomes //srv/reels/one once slashes are turned and the last one is
    // dropped. "///" has nothing left to name a folder. With two entries for one id, the unusable
    // first one leads to the fallback and the second is not tried.
    const Case cases[] = {
        {"no registry", std::nullopt, fallback},
        {"not JSON", "{projects", fallback},
        {"no projects list", R"({"projects": {"id": "reel_1"}})", fallback},
        {"other ids only", R"({"projects": [{"id": "reel_2", "path": "/x/two"}]})", fallback},
        {"saved elsewhere", R"({"projects": [{"id": "reel_1", "path": "/x/My Reel"}]})",
         "/x/My Reel"},
        {"trailing slashes", R"({"projects": [{"id": "reel_1", "path": "/x/reel///"}]})",
         "/x/reel"},
        {"backslashes", R"({"projects": [{"id": "reel_1", "path": "\\\\srv\\reels\\one\\"}]})",
         "//srv/reels/one"},
        {"relative path ignored", R"({"projects": [{"id": "reel_1", "path": "x/reel"}]})",
         fallback},
        {"path not text", R"({"projects": [{"id": "reel_1", "path": 7}]})", fallback},
        {"bare root", R"({"projects": [{"id": "reel_1", "path": "///"}]})", fallback},
        {"first entry decides",
         R"({"projects": [{"id": "reel_1", "path": "rel"}, {"id": "reel_1", "path": "/x/b"}]})",
         fallback},
        {"odd entries skipped", R"({"projects": [7, null, {"id": "reel_1", "path": "/x/c"}]})",
         "/x/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto fs = fsWithRegistry(c.registry);
        EXPECT_EQ(runUntilDone(projectDirFor("reel_1", fs)), c.expected);
    }
}

TEST_F(ProjectDir, FailuresFallBackExceptForAnUnsafeId) {
    auto fs = fsWithRegistry(R"({"projects": [{"id": "reel_1", "path": "/x/reel"}]})");
    fs->makeUnreadable("/mem/data/projects.json");
    EXPECT_EQ(runUntilDone(projectDirFor("reel_1", fs)), "/mem/data/projects/reel_1");

    // The override pointing nowhere the fs knows is no failure either.
    {
        // The fallback follows the variable at the time of the call: the same fs and id now give a
        // folder below /mem/none.
        ScopedEnv elsewhere(dataDirEnvName(), "/mem/none");
        EXPECT_EQ(runUntilDone(projectDirFor("reel_1", fs)), "/mem/none/projects/reel_1");
    }

    const std::size_t callsBefore = fs->calls().size();
    // An unsafe id cannot fall back, because the fallback path would be built from that same id.
    EXPECT_THROW(runUntilDone(projectDirFor("../reel_1", fs)), std::invalid_argument);
    EXPECT_EQ(fs->calls().size(), callsBefore);  // refused before the registry is read
}

TEST_F(ProjectDir, BoundIdIsKnownOnlyAfterTheFolderWasResolved) {
    auto fs = fsWithRegistry(R"({"projects": [
        {"id": "moved_1", "path": "/x/Moved Reel/"},
        {"id": "home_1", "path": "/mem/data/projects/home_1"}]})");
    // All three name one folder, differing in trailing slashes and in the kind of slash, and the
    // registry adds a fourth spelling with one trailing slash. A lookup has to bring them to one
    // form before comparing.
    const std::string spellings[] = {"/x/Moved Reel", "/x/Moved Reel//", "\\x\\Moved Reel\\"};
    // These calls must come before projectDirFor: having the path in the registry is not enough to
    // bind it.
    for (const std::string& dir : spellings) EXPECT_EQ(boundProjectId(dir), "") << dir;

    EXPECT_EQ(runUntilDone(projectDirFor("moved_1", fs)), "/x/Moved Reel");
    for (const std::string& dir : spellings) EXPECT_EQ(boundProjectId(dir), "moved_1") << dir;

    // A project in its default folder is named by the folder itself.
    EXPECT_EQ(runUntilDone(projectDirFor("home_1", fs)), "/mem/data/projects/home_1");
    EXPECT_EQ(boundProjectId("/mem/data/projects/home_1"), "");
}

}  // namespace
}  // namespace reelmint::test
