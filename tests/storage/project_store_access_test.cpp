/*
 * Runs the project store against an in-memory and a local filesystem, with the same expectations
 * unless local() says otherwise. A test seeds files, builds a filesystem that may lack some
 * optional capabilities, wraps it in a store for one project folder, and drives each returned
 * coroutine to its end before looking at the files left behind. The checks cover writes dropped
 * for dead folders or ended sessions, the memory ceiling on reads, fallbacks for missing
 * capabilities, export paths and tolerant catalogue reading. Tombstones and sessions live outside
 * the store, so tests that set a tombstone also clear it.
 */
#include "storage/project_store_access.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <chrono>

#include "lib/paths.h"
#include "storage/project_session.h"
#include "storage/tombstones.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using StoreAccess = FsFixture;

// Turns a failing task into its message so tests can compare the exact wording. A task that
// succeeds gives "(no failure)", which shows up plainly in the mismatch.
template <class T>
std::string failureText(QCoro::Task<T> task) {
    try {
        runUntilDone(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST_P(StoreAccess, TombstonedFolderDropsEveryWriteButNotRemoval) {
    seed("proj/internals/project.json", "old");
    seed("proj/library/a.mp4", "A");
    seed("outside/src.bin", "S");
    auto fs = makeFs();
    auto store = ProjectStoreAccess::create(path("proj"), fs);
    // Snapshot taken before the folder is marked dead; comparing against it later catches stray
    // folders and temporary files as well as changed names.
    const auto before = entries();

    // Any spelling of the folder hits the same tombstone.
    markProjectDirDead(local() ? path("proj") + "/" : path("proj") + "\\");
    const std::string settings = path("proj/internals/project.json");
    // Writers with a boolean result report the drop as false and do not throw, so a caller that
    // needs to know must look at the result.
    EXPECT_FALSE(runUntilDone(store->writeTextAtomic(settings, "new")));
    EXPECT_FALSE(runUntilDone(store->writeProjectText(path("proj/internals/chat/t.json"), "{}")));
    EXPECT_FALSE(runUntilDone(store->appendBytes(path("proj/library/spool.bin"), "x")));
    // These writers have no result to report, so the drop is silent: they finish normally and the
    // caller cannot tell that nothing was written.
    runUntilDone(store->writeText(settings, "new"));
    runUntilDone(store->writeBytes(path("proj/library/new/b.bin"), "x"));
    runUntilDone(store->writeBytesAtomic(path("proj/library/new/c.bin"), "x"));
    runUntilDone(store->copyFile(path("outside/src.bin"), path("proj/library/copy/d.bin")));
    // The path is still worked out and returned, but its proxies folder is not created. A returned
    // path is therefore no proof that its parent exists.
    EXPECT_EQ(runUntilDone(store->prepareArtifact("proxies/k.r3.mp4")),
              path("proj/internals/cache/proxies/k.r3.mp4"));
    EXPECT_EQ(entries(), before);  // nothing written, no folder created
    EXPECT_EQ(contents("proj/internals/project.json"), "old");

    // Reads and removal still work on a dead folder.
    EXPECT_EQ(runUntilDone(store->readText(settings)), "old");
    runUntilDone(store->remove(path("proj/library/a.mp4")));
    EXPECT_FALSE(runUntilDone(store->exists(path("proj/library/a.mp4"))));

    // Clears the tombstone so that the same store can write again; no new store is needed after a
    // revival.
    reviveProjectDir(path("proj"));
    EXPECT_TRUE(runUntilDone(store->writeTextAtomic(settings, "new")));
    EXPECT_EQ(contents("proj/internals/project.json"), "new");
}

// Covers the gap between starting a write and finishing it. The folder is alive when the call
// begins, so a single check at the start would not be enough to keep the old text.
TEST_P(StoreAccess, WriteInFlightIsDroppedWhenTheFolderDiesOrTheSessionEnds) {
    struct Case {
        const char* label;
        bool endSession;  // else the folder is deleted
    };
    for (const Case c : {Case{"deleted", false}, Case{"session ended", true}}) {
        SCOPED_TRACE(c.label);
        const std::string dir = c.endSession ? "ended" : "deleted";
        seed(dir + "/internals/transcript.json", "old");
        auto fs = makeFs();
        auto store = ProjectStoreAccess::create(path(dir), fs);
        // The hook changes the state from inside the filesystem's own text write, when the store
        // has already decided to go ahead. Other operations pass through untouched.
        fs->onCall([&](const FsCall& call) {
            if (call.op != "writeTextFile") return;
            if (c.endSession)
                beginProjectClose(path(dir));
            else
                markProjectDirDead(path(dir));
        });
        // The predicate holds the store by value, keeping it alive for the write, and tells the
        // writer whether its session still stands. The deleted case never begins a close, so there
        // it is the tombstone that has to stop the write.
        const bool written =
            runUntilDone(store->writeProjectText(path(dir + "/internals/transcript.json"), "new",
                                                 [store] { return store->sessionLive(); }));
        EXPECT_FALSE(written);
        EXPECT_EQ(contents(dir + "/internals/transcript.json"), "old");
        // Each round seeds three entries: the project folder, internals and transcript.json. The
        // second round sees its own three plus the first three, six in all, so a leftover
        // temporary file would break the count.
        EXPECT_EQ(entries().size(), 3u + (c.endSession ? 3u : 0u));
        // The close drain runs on the event loop; let it finish inside the test.
        EXPECT_TRUE(test::spinUntil([&] { return whenProjectIdle(path(dir)).settled(); }));
        reviveProjectDir(path(dir));
    }
}

TEST_P(StoreAccess, ByteReadsStopAtTheCeilingUnlessArchiving) {
    // 65 * 1024 * 1024 is 68157440 bytes, which the message prints as 65.0 MB, so its megabytes
    // are units of 1024 * 1024.
    const std::uint64_t size = 65ULL * 1024 * 1024;
    seedSized("proj/library/big.mov", size);
    const std::string big = path("proj/library/big.mov");
    // Reads of 64 MB and more under the sanitizers on a busy machine take seconds.
    constexpr std::chrono::minutes slow(2);
    auto store = ProjectStoreAccess::create(path("proj"), makeFs());
    // The refusal names the file, its size and the ceiling, and points to other ways of using the
    // file. The full text is compared, so any rewording has to be made here too.
    EXPECT_EQ(failureText(store->readBytes(big)),
              "refusing to read 65.0 MB into memory (" + big +
                  "). The ceiling is 64.0 MB: reading a file this size through the webview "
                  "costs several times its own size in RAM. Reference it by path, or stream it "
                  "with probeMedia.");
    // The archive variant reads the same file in full, past the ceiling, so its callers must be
    // ready to hold the whole file in memory.
    EXPECT_EQ(runUntilDone(store->readBytesForArchive(big), slow).size(), qsizetype(size));

    // Exactly at the ceiling is allowed; without stat the size is unknown and the read runs.
    seedSized("proj/library/edge.bin", std::uint64_t(MAX_HEAP_READ_BYTES));
    EXPECT_EQ(runUntilDone(store->readBytes(path("proj/library/edge.bin")), slow).size(),
              qsizetype(MAX_HEAP_READ_BYTES));
    // Leaving out Stat means the ceiling cannot be applied beforehand, and the same 65 MB file
    // that was refused above is now read whole.
    auto noStat = ProjectStoreAccess::create(path("proj"), makeFs({FsCapability::Stat}));
    EXPECT_EQ(runUntilDone(noStat->readBytes(big), slow).size(), qsizetype(size));
}

TEST_P(StoreAccess, MissingOptionalOperationsRefuseOrDegrade) {
    seed("proj/a.bin", "A");
    // Every capability listed here is left out, so what still works below needs only the
    // filesystem's basic text operations.
    const std::set<FsCapability> none = {
        FsCapability::ReadBytes,  FsCapability::WriteBytes,  FsCapability::AppendBytes,
        FsCapability::ProbeMedia, FsCapability::Stat,        FsCapability::ReadDir,
        FsCapability::Remove,     FsCapability::Trash,       FsCapability::CopyFile,
        FsCapability::Rename,     FsCapability::DownloadDir, FsCapability::RealPath};
    auto store = ProjectStoreAccess::create(path("proj"), makeFs(none));
    const std::string a = path("proj/a.bin");
    // Operations whose absence would lose data or leave the caller without a result fail with a
    // message naming the missing support.
    EXPECT_EQ(failureText(store->readBytes(a)), "this filesystem does not support binary reads");
    EXPECT_EQ(failureText(store->readBytesForArchive(a)),
              "this filesystem does not support binary reads");
    EXPECT_EQ(failureText(store->writeBytes(a, "x")),
              "this filesystem does not support binary writes");
    EXPECT_EQ(failureText(store->writeBytesAtomic(a, "x")),
              "this filesystem does not support binary writes");
    EXPECT_EQ(failureText(store->rename(a, path("proj/b.bin"))),
              "this filesystem does not support rename");
    EXPECT_EQ(failureText(store->copyFile(a, path("proj/b.bin"))),
              "this filesystem does not support copy");

    // From here on the missing operation degrades: false, no value or an empty list, and no
    // exception. Callers must treat an empty listing as possibly unknown, not as proof of an empty
    // folder.
    EXPECT_FALSE(runUntilDone(store->appendBytes(a, "x")));
    EXPECT_FALSE(runUntilDone(store->probeMedia(a)).has_value());
    EXPECT_FALSE(runUntilDone(store->byteSize(a)).has_value());
    EXPECT_TRUE(runUntilDone(store->readDir(path("proj"))).empty());
    EXPECT_FALSE(runUntilDone(store->downloadDir()).has_value());
    runUntilDone(store->remove(a));  // nothing to remove with
    EXPECT_EQ(contents("proj/a.bin"), "A");
    // The flags let a caller find out beforehand, before running into the exceptions above.
    EXPECT_FALSE(store->canStreamImport());
    EXPECT_FALSE(store->canRename());
    EXPECT_FALSE(store->canWriteBytes());
    EXPECT_FALSE(store->canRescanLibrary());

    // Text writes still work, directly.
    EXPECT_TRUE(runUntilDone(store->writeProjectText(path("proj/internals/p.json"), "{}")));
    EXPECT_EQ(contents("proj/internals/p.json"), "{}");
}

// Without Stat, a folder is recognised by having at least one child in its listing. An empty
// folder then looks like a missing path and is reported as no directory.
TEST_P(StoreAccess, SizesAndFolderTests) {
    seedDir("proj/empty");
    seed("proj/full/x.txt", "12345");
    struct Case {
        const char* label;
        std::set<FsCapability> omit;
        const char* rel;
        bool isDirectory;
        std::optional<std::uint64_t> size;
    };
    const std::set<FsCapability> onlyReadDir = {FsCapability::Stat};
    const std::set<FsCapability> neither = {FsCapability::Stat, FsCapability::ReadDir};
    const Case cases[] = {
        {"empty folder with stat", {}, "proj/empty", true, std::nullopt},
        {"empty folder with only readDir", onlyReadDir, "proj/empty", false, std::nullopt},
        {"folder with a child, only readDir", onlyReadDir, "proj/full", true, std::nullopt},
        {"folder without stat or readDir", neither, "proj/full", false, std::nullopt},
        {"file with stat", {}, "proj/full/x.txt", false, 5},
        {"missing path", {}, "proj/missing", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = ProjectStoreAccess::create(path("proj"), makeFs(c.omit));
        EXPECT_EQ(runUntilDone(store->isDirectory(path(c.rel))), c.isDirectory);
        // Only a file has a size: "12345" gives 5, while folders and missing paths give no value,
        // never 0.
        EXPECT_EQ(runUntilDone(store->byteSize(path(c.rel))), c.size);
    }
}

TEST_P(StoreAccess, WritesCreateTheirParentFolders) {
    seed("outside/src.bin", "S");
    auto fs = makeFs();
    auto store = ProjectStoreAccess::create(path("proj"), fs);
    runUntilDone(store->writeBytes(path("proj/library/a/x.bin"), "X"));
    runUntilDone(store->writeBytesAtomic(path("proj/library/b/y.bin"), "Y"));
    EXPECT_TRUE(runUntilDone(store->appendBytes(path("proj/library/c/z.bin"), "Z1")));
    // The second append finds the folder and file already there and adds to the end, giving
    // "Z1Z2"; a writer that truncated would leave only "Z2".
    EXPECT_TRUE(runUntilDone(store->appendBytes(path("proj/library/c/z.bin"), "Z2")));
    runUntilDone(store->copyFile(path("outside/src.bin"), path("proj/library/d/s.bin")));
    EXPECT_TRUE(runUntilDone(store->writeProjectText(path("proj/internals/chat/t.json"), "{}")));
    EXPECT_EQ(contents("proj/library/a/x.bin"), "X");
    EXPECT_EQ(contents("proj/library/b/y.bin"), "Y");
    EXPECT_EQ(contents("proj/library/c/z.bin"), "Z1Z2");
    EXPECT_EQ(contents("proj/library/d/s.bin"), "S");
    EXPECT_EQ(contents("proj/internals/chat/t.json"), "{}");
    // A plain text write creates nothing.
    EXPECT_THROW(runUntilDone(store->writeText(path("proj/nowhere/t.txt"), "x")), FsError);
}

TEST_P(StoreAccess, ExportPathPrefersDownloads) {
    auto store = ProjectStoreAccess::create(path("proj"), makeFs({FsCapability::DownloadDir}));
    EXPECT_EQ(runUntilDone(store->exportPath("cut.mp4")),
              path("proj/internals/cache/exports/cut.mp4"));
    // Nothing was seeded, so these four folders are exactly what asking for the path created. The
    // file cut.mp4 is absent: the caller still has to write it.
    EXPECT_EQ(entries(), (std::vector<std::string>{"proj", "proj/internals", "proj/internals/cache",
                                                   "proj/internals/cache/exports"}));
    auto withDownloads = ProjectStoreAccess::create(path("proj"), makeFs());
    const auto downloads = runUntilDone(withDownloads->downloadDir());
    if (!local()) {
        EXPECT_FALSE(downloads.has_value());  // the memory fs knows none by default
    } else {
        ASSERT_TRUE(downloads.has_value());
        // Asking for an export path with a downloads folder present gives a path directly inside
        // it, with no project subfolder in between.
        EXPECT_EQ(runUntilDone(withDownloads->exportPath("cut.mp4")), *downloads + "/cut.mp4");
    }
}

// Whatever is wrong with the catalogue, the caller gets an empty list and the file stays as it
// was, so a damaged catalogue can still be repaired by hand.
TEST_P(StoreAccess, ListClipsNeverFails) {
    struct Case {
        const char* label;
        std::optional<std::string> text;
        std::size_t rows;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0},
        {"not JSON", "{oops", 0},
        {"no clips array", R"({"version": 1, "clips": {}})", 0},
        {"top level array", R"([{"id": "media_a"}])", 0},
        {"two rows", R"({"version": 1, "clips": [{"id": "media_a"}, {"id": "media_b"}]})", 2},
        {"nested too deep",
         R"({"version": 1, "clips": [)" + std::string(100000, '[') + std::string(100000, ']') +
             "]}",
         0},
    };
    // Gives each case a folder of its own, p1 to p6, so the "missing" case cannot pick up a
    // catalogue left by another.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = "p" + std::to_string(++n);
        if (c.text) seed(dir + "/internals/library.json", *c.text);
        auto store = ProjectStoreAccess::create(path(dir), makeFs());
        EXPECT_EQ(runUntilDone(store->listClips()).size(), c.rows);
        if (c.text) {
            EXPECT_EQ(contents(dir + "/internals/library.json"), *c.text);  // untouched
        }
    }
    // The text is valid and holds one row, so an empty result can come only from the failed read,
    // not from parsing.
    seed("denied/internals/library.json", R"({"clips": [{"id": "x"}]})");
    auto fs = makeFs();
    fs->makeUnreadable(path("denied/internals/library.json"));
    EXPECT_TRUE(runUntilDone(ProjectStoreAccess::create(path("denied"), fs)->listClips()).empty());
}

TEST_P(StoreAccess, CapabilityFlags) {
    auto full = ProjectStoreAccess::create(path("proj"), makeFs());
    EXPECT_TRUE(full->canRename());
    EXPECT_TRUE(full->canWriteBytes());
    EXPECT_TRUE(full->canRescanLibrary());
    // Streaming import needs the host's media probe, which only the memory fs stands in for.
    EXPECT_EQ(full->canStreamImport(), !local());
    // Streaming import depends on appending and library rescans on binary reads; leaving out that
    // one capability is enough to turn the flag off.
    auto noAppend = ProjectStoreAccess::create(path("proj"), makeFs({FsCapability::AppendBytes}));
    EXPECT_FALSE(noAppend->canStreamImport());
    auto noRead = ProjectStoreAccess::create(path("proj"), makeFs({FsCapability::ReadBytes}));
    EXPECT_FALSE(noRead->canRescanLibrary());
}

// Runs each parameterised test above once per backend, with the backend's name in the test name.
INSTANTIATE_TEST_SUITE_P(Fs, StoreAccess, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

}  // namespace
}  // namespace reelmint::test
