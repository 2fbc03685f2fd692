/*
 * Checks that a file is replaced by writing a temp sibling and renaming it over the target, and
 * what happens when a step of that fails or is not available. Each filesystem test seeds a folder,
 * asks makeFs for a filesystem with some capabilities left out or failing, and runs the write to
 * its end with runUntilDone. It then looks at the contents, the entries left behind and the calls
 * the filesystem recorded. Text writes also take a guard that can call off the commit.
 */
#include "storage/atomic_write.h"

#include <gtest/gtest.h>

#include "lib/random.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

TEST(AtomicWrite, TempSiblingStaysInTheTargetFolder) {
    struct Case {
        const char* path;
        const char* temp;
    };
    const Case cases[] = {
        {"/p/internals/timeline.json", "/p/internals/timeline.tmp-abc123.json"},
        {"/p/archive.tar.gz", "/p/archive.tar.tmp-abc123.gz"},
        {"/p/internals/.lock", "/p/internals/.tmp-abc123.lock"},
        {"/p/internals/noext", "/p/internals/noext.tmp-abc123"},
        // A dotted folder name never moves the temp into a folder that does not exist.
        {"/home/me/My.Project/internals/noext", "/home/me/My.Project/internals/noext.tmp-abc123"},
        {"relative.json", "relative.tmp-abc123.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(textTempPath(c.path, "abc123"), c.temp) << c.path;
}

using AtomicWriteText = FsFixture;

TEST_P(AtomicWriteText, CommitsOnlyWhatTheGuardAndRenameAllow) {
    struct Case {
        const char* label;
        // Capabilities the filesystem does not have at all, unlike renameFails, where rename
        // exists but fails when called.
        std::set<FsCapability> omit;
        bool renameFails;
        int guardFalseFromCheck;  // the guard turns false at this check (0: never)
        bool result;
        const char* target;
        bool tempLeft;
    };
    // The guard is asked after the temp is written and again before the fallback write. With a
    // failing rename and 2, the first check passes, the rename fails, the second check refuses,
    // and the old text stays with the temp removed. Without rename there is no temp, so a single
    // check comes before the direct write. A temp that cannot be removed does not turn a
    // successful fallback into a failure.
    const Case cases[] = {
        {"plain commit", {}, false, 0, true, "new", false},
        {"guard false once the temp is written", {}, false, 1, false, "old", false},
        {"failing rename falls back to a direct write", {}, true, 0, true, "new", false},
        {"failing rename, then the guard turns false", {}, true, 2, false, "old", false},
        {"without rename the direct write is the commit",
         {FsCapability::Rename},
         false,
         0,
         true,
         "new",
         false},
        {"without rename a false guard writes nothing",
         {FsCapability::Rename},
         false,
         1,
         false,
         "old",
         false},
        {"failing rename and no remove leaves the temp",
         {FsCapability::Remove},
         true,
         0,
         true,
         "new",
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder, so leftovers of one case are not counted in the next.
        const std::string dir = "case" + std::to_string(++n);
        seed(dir + "/state.json", "old");
        auto fs = makeFs(c.omit);
        if (c.renameFails) fs->failOperation("rename");
        int checks = 0;
        WriteGuard guard = [&] {
            ++checks;
            // With 2, check 1 gives 1 < 2 and passes, while check 2 and later ones fail.
            return c.guardFalseFromCheck == 0 || checks < c.guardFalseFromCheck;
        };
        const bool result =
            runUntilDone(atomicWriteText(fs, path(dir + "/state.json"), "new", guard));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(contents(dir + "/state.json"), c.target);
        const auto found = entries();
        const auto inCase = std::count_if(found.begin(), found.end(), [&](const std::string& e) {
            return e.starts_with(dir + "/");
        });
        // The prefix ends in a slash, so the folder itself is not counted: 1 is the target alone,
        // 2 the target and its temp.
        EXPECT_EQ(inCase, c.tempLeft ? 2 : 1);
        if (c.omit.contains(FsCapability::Rename)) {
            // No temp is ever written: the target is the only path touched.
            EXPECT_EQ(fs->pathsOf("writeTextFile").size(), c.result ? 1u : 0u);
        }
    }
}

// The guard passes when the write begins and turns false during it, so only a check made after the
// temp write can stop the rename.
TEST_P(AtomicWriteText, CloseDuringTheTempWriteAbandonsTheCommit) {
    seed("internals/timeline.json", "old");
    auto fs = makeFs();
    bool live = true;
    fs->onCall([&](const FsCall& call) {
        if (call.op == "writeTextFile") live = false;  // the project closes meanwhile
    });
    // From here on this variable hides the fixture's seed function, so files have to be seeded
    // above it.
    ScopedRandomSeed seed(7);
    const bool result = runUntilDone(
        atomicWriteText(fs, path("internals/timeline.json"), "new", [&] { return live; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(contents("internals/timeline.json"), "old");
    EXPECT_EQ(entries(), (std::vector<std::string>{"internals", "internals/timeline.json"}));
    // The single text write went to the temp name, with six BASE36 characters before the
    // extension; the target itself was not opened for writing.
    const auto temps = fs->pathsOf("writeTextFile");
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_TRUE(matchesSuffixed(temps[0], path("internals/timeline.tmp-"), 6, BASE36, ".json"))
        << temps[0];
    EXPECT_EQ(fs->pathsOf("rename").size(), 0u);
}

TEST_P(AtomicWriteText, FailedDirectWriteRejects) {
    // A folder stands where the file should go: the rename and the fallback both fail.
    seedDir("internals/project.json");
    auto fs = makeFs();
    // A write that fails reaches the caller as an FsError. It is not reported as false, which is
    // the answer when the guard refuses.
    EXPECT_THROW(runUntilDone(atomicWriteText(fs, path("internals/project.json"), "{}")), FsError);
}

using AtomicWriteBytes = FsFixture;

// For bytes the marker follows the whole file name, as in media_1.mp4.tmp- and six characters, not
// before the extension as it does for text.
TEST_P(AtomicWriteBytes, StagesBesideTheTargetAndDegrades) {
    struct Case {
        const char* label;
        std::set<FsCapability> omit;
        bool renameFails;
        std::size_t bytesWrites;  // writeBytes calls: temp + target when the rename fails
    };
    const Case cases[] = {
        {"staged and renamed", {}, false, 1},
        {"failing rename writes the target directly", {}, true, 2},
        {"without rename the direct write is the commit", {FsCapability::Rename}, false, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = "lib" + std::to_string(++n) + "/media_1.mp4";
        seedDir("lib" + std::to_string(n));
        auto fs = makeFs(c.omit);
        if (c.renameFails) fs->failOperation("rename");
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end.
        runUntilDone(atomicWriteBytes(fs, path(file), QByteArray("\x00\x01\x02", 3)));
        EXPECT_EQ(contents(file), std::string("\x00\x01\x02", 3));
        const auto writes = fs->pathsOf("writeBytes");
        ASSERT_EQ(writes.size(), c.bytesWrites);
        // Without rename the only write goes to the target, so there is no temp name to check.
        if (!c.omit.contains(FsCapability::Rename)) {
            EXPECT_TRUE(matchesSuffixed(writes[0], path(file) + ".tmp-", 6, BASE36)) << writes[0];
        }
        const auto found = entries();
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const std::string& e) { return e.find(".tmp-") != e.npos; }),
                  0);
    }
}

TEST_P(AtomicWriteBytes, RefusesWithoutBinaryWrites) {
    auto fs = makeFs({FsCapability::WriteBytes});
    try {
        runUntilDone(atomicWriteBytes(fs, path("x.bin"), QByteArray("x")));
        // Reached only when nothing was thrown; without it a missing refusal would pass unnoticed.
        ADD_FAILURE() << "expected a refusal";
    } catch (const FsError& e) {
        EXPECT_STREQ(e.what(), "this filesystem does not support binary writes");
    }
    // The refusal must come before anything is created, the temp included.
    EXPECT_TRUE(entries().empty());
}

// Both suite names are aliases of FsFixture, but googletest instantiates by suite name, so each
// one needs its own line.
INSTANTIATE_TEST_SUITE_P(Fs, AtomicWriteText, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);
INSTANTIATE_TEST_SUITE_P(Fs, AtomicWriteBytes, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

}  // namespace
}  // namespace reelmint::test
