/*
 * Checks how the data folder, the projects folder and the registry path follow from environment
 * variables, and how getEnv reads a single one. Each test sets the variables through ScopedEnv and
 * then calls the functions directly. Several cases run in one process with different values, so
 * the functions have to read the environment anew on each call.
 */
#include "platform/data_root.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>
#include <string>

#include "platform/env.h"
#include "support/scoped_env.h"

namespace reelmint::test {
namespace {

using Env = std::optional<std::string>;

TEST(DataRoot, OverridesAreTrimmedAndBlankMeansTheXdgDataFolder) {
    QTemporaryDir xdg;
    ASSERT_TRUE(xdg.isValid());
    const std::string os = xdg.path().toStdString() + "/Reelmint";

    struct Case {
        const char* label;
        Env dataDir;
        Env projectsDir;
        std::string root;
        std::string projects;
        std::string registry;
    };
    // Only the ends are trimmed: the space inside "reel data" stays. A value that is not UTF-8
    // counts as not set. The root keeps a trailing slash as given, but joined paths get a single
    // one. Moving the projects folder leaves the registry in the data folder.
    const Case cases[] = {
        {"no overrides", std::nullopt, std::nullopt, os, os + "/projects", os + "/projects.json"},
        {"spaces around", "  /srv/reel data \t\n", std::nullopt, "/srv/reel data",
         "/srv/reel data/projects", "/srv/reel data/projects.json"},
        {"blank", "   ", std::nullopt, os, os + "/projects", os + "/projects.json"},
        {"empty", "", "", os, os + "/projects", os + "/projects.json"},
        {"not UTF-8", "/srv/\xff", std::nullopt, os, os + "/projects", os + "/projects.json"},
        {"trailing slash", "/srv/d/", std::nullopt, "/srv/d/", "/srv/d/projects",
         "/srv/d/projects.json"},
        {"projects only", std::nullopt, " /work/reels ", os, "/work/reels", os + "/projects.json"},
        {"both", "/srv/d", "/work/reels", "/srv/d", "/work/reels", "/srv/d/projects.json"},
    };
    ScopedEnv xdgHome("XDG_DATA_HOME", xdg.path().toStdString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Created inside the loop so that one case's values are gone before the next; nullopt
        // stands for an unset variable.
        ScopedEnv data(dataDirEnvName(), c.dataDir);
        ScopedEnv projects(projectsDirEnvName(), c.projectsDir);
        EXPECT_EQ(dataRoot(), c.root);
        EXPECT_EQ(projectsRoot(), c.projects);
        EXPECT_EQ(registryPath(), c.registry);
    }
}

TEST(DataRoot, WithoutXdgDataHomeTheDataFolderIsUnderHome) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnv homeVar("HOME", home.path().toStdString());
    // Must be unset here, since XDG_DATA_HOME would otherwise decide the folder instead of HOME.
    ScopedEnv xdgHome("XDG_DATA_HOME", std::nullopt);
    ScopedEnv data(dataDirEnvName(), std::nullopt);
    EXPECT_EQ(dataRoot(), home.path().toStdString() + "/.local/share/Reelmint");
}

// The other tests ask these functions for the names, so only the literals here notice a renamed
// variable.
TEST(DataRoot, OverridesAreNamedAfterTheEnvironmentPrefix) {
    EXPECT_EQ(dataDirEnvName(), "TOVEL_DATA_DIR");
    EXPECT_EQ(projectsDirEnvName(), "TOVEL_PROJECTS_DIR");
}

TEST(GetEnv, AnswersLikeTheHostCommand) {
    struct Case {
        const char* label;
        Env set;
        Env expected;
    };
    // Unlike the folder overrides, nothing is trimmed and empty differs from unset. The last value
    // ends in a lead byte without its continuation byte, which is not valid UTF-8.
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"kept as set, untrimmed", " a b ", " a b "},
        {"empty", "", ""},
        {"invalid UTF-8", "a\xc3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv var("REELMINT_TEST_GET_ENV", c.set);
        EXPECT_EQ(getEnv("REELMINT_TEST_GET_ENV"), c.expected);
    }
    EXPECT_EQ(getEnv(""), std::nullopt);
}

}  // namespace
}  // namespace reelmint::test
