// The file systems agree on the behaviour the editor relies on, so a test that passes on the
// in-memory one says something about the real one and about the editor's own (HostFs).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/lib/host_bridge.h"
#include "storage/local_fs.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"
#include "tools/host/host_fs.h"

namespace reelmint::test {
namespace {

// Adds what Backend::Host needs to the shared fixture: an override of the host bridge seam for the
// length of a test, and a HostFs to go with it. The tests below run unchanged on each backend.
class Conformance : public FsFixture {
protected:
    void SetUp() override {
        FsFixture::SetUp();
        // The other backends leave bridge_ empty and do not touch the seam.
        if (GetParam() == Backend::Host)
            bridge_.emplace(hostBridgeSeam().overrideForScope(bridgeTo(commands_)));
    }
    std::shared_ptr<FsLike> makeHostFs(std::set<FsCapability> omit) override {
        return std::make_shared<HostFs>(std::move(omit));
    }

private:
    // Declared before bridge_ and so destroyed after it: the override ends while the commands its
    // bridge was built on still exist. Keep this order.
    HostCommands commands_;
    std::optional<Seam<HostBridge>::Override> bridge_;
};

// Runs the task and returns the kind of the FsError it throws; another type of exception passes
// through. A task that succeeds is recorded as a failure here, because the Other returned
// afterwards could match what the caller expects.
template <class T>
FsErrorKind failureKind(QCoro::Task<T> task) {
    try {
        runUntilDone(std::move(task));
    } catch (const FsError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "expected an FsError";
    return FsErrorKind::Other;
}

// The steps build on each other: files made early are listed, copied and removed later, so their
// order matters.
TEST_P(Conformance, FilesAndFolders) {
    auto fs = makeFs();
    EXPECT_FALSE(runUntilDone(fs->exists(path("missing.json"))));
    EXPECT_EQ(failureKind(fs->readTextFile(path("missing.json"))), FsErrorKind::NotFound);
    // Writes never create folders; mkdir creates every missing parent and tolerates itself.
    EXPECT_EQ(failureKind(fs->writeTextFile(path("a/b/c.json"), "x")), FsErrorKind::NotFound);
    runUntilDone(fs->mkdir(path("a/b")));
    runUntilDone(fs->mkdir(path("a/b")));
    runUntilDone(fs->writeTextFile(path("a/b/c.json"), "first"));
    // A second write replaces the text and does not add to it.
    runUntilDone(fs->writeTextFile(path("a/b/c.json"), "second"));
    EXPECT_EQ(runUntilDone(fs->readTextFile(path("a/b/c.json"))), "second");
    // A folder where a file is expected exists but is no "not found".
    EXPECT_TRUE(runUntilDone(fs->exists(path("a/b"))));
    EXPECT_EQ(failureKind(fs->readTextFile(path("a/b"))), FsErrorKind::Other);

    // The first append creates the file and the second adds to it, which gives the size of 4
    // checked below.
    runUntilDone(fs->appendBytes(path("a/log.bin"), QByteArray("12")));
    runUntilDone(fs->appendBytes(path("a/log.bin"), QByteArray("34")));
    EXPECT_EQ(runUntilDone(fs->readBytes(path("a/log.bin"))), QByteArray("1234"));
    const FileStat info = runUntilDone(fs->stat(path("a/log.bin")));
    EXPECT_FALSE(info.isDirectory);
    EXPECT_EQ(info.size, 4u);
    EXPECT_TRUE(runUntilDone(fs->stat(path("a"))).isDirectory);

    auto listing = runUntilDone(fs->readDir(path("a")));
    // Sorted first, so the test does not depend on the order in which a backend lists entries.
    std::sort(listing.begin(), listing.end(),
              [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
    // Names come without their folder, and only one level deep: c.json inside b is not listed.
    EXPECT_EQ(listing, (std::vector<DirEntry>{{"b", true}, {"log.bin", false}}));

    runUntilDone(fs->copyFile(path("a/log.bin"), path("copy.bin")));
    EXPECT_EQ(contents("copy.bin"), "1234");
    // Removing a folder takes its contents along, so only the copy made outside it is left. A
    // second remove then finds nothing and says so.
    runUntilDone(fs->remove(path("a")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"copy.bin"}));
    EXPECT_EQ(failureKind(fs->remove(path("a"))), FsErrorKind::NotFound);
}

// Enough paths to span several of the real fs's probe batches, answered in order.
TEST_P(Conformance, ExistsEachAnswersEveryPathInOrder) {
    auto fs = makeFs();
    runUntilDone(fs->writeTextFile(path("file"), "x"));
    std::vector<std::string> paths;
    std::vector<std::optional<bool>> expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "dir" + std::to_string(i);
        // Every third folder exists, from dir0 to dir297, so answers shifted by one or two places
        // would not match.
        if (i % 3 == 0) runUntilDone(fs->mkdir(path(name)));
        paths.push_back(path(name));
        expected.push_back(i % 3 == 0);
    }
    paths.push_back(path("file/below"));  // a file in the way is "not there"
    expected.push_back(false);
    // The answers are optional because a single probe may fail; here each one must hold a value.
    EXPECT_EQ(runUntilDone(fs->existsEach(paths)), expected);
    EXPECT_TRUE(runUntilDone(fs->existsEach({})).empty());
}

// Renaming onto an existing file replaces it and leaves no trace of the source. realPath resolves
// the links in the part of a path that exists and appends the rest, so it also answers for a file
// not created yet.
TEST_P(Conformance, RenameReplacesAndRealPathFollowsLinks) {
    auto fs = makeFs();
    seed("from.json", "new");
    seed("to.json", "old");
    runUntilDone(fs->rename(path("from.json"), path("to.json")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"to.json"}));
    EXPECT_EQ(contents("to.json"), "new");
    EXPECT_EQ(failureKind(fs->rename(path("from.json"), path("x.json"))), FsErrorKind::NotFound);

    seedDir("outside");
    seedSymlink("proj/link", path("outside"));
    // The expected value goes through realPath too, since the test's own root may lie behind a
    // link.
    EXPECT_EQ(runUntilDone(fs->realPath(path("proj/link/not-yet.txt"))),
              runUntilDone(fs->realPath(path("outside"))) + "/not-yet.txt");
    seed("outside/x.txt", "through the link");
    EXPECT_EQ(runUntilDone(fs->readTextFile(path("proj/link/x.txt"))), "through the link");
}

// A link whose target is missing can still be resolved, but no operation may create something at
// the place it points to.
TEST_P(Conformance, DanglingLinksShowWhereTheyLeadAndNoWriteCreatesTheirTarget) {
    seedDir("outside");
    seed("outside/old.txt", "old");
    seed("src.bin", "S");
    seedSymlink("proj/file", path("outside/new.txt"));
    seedSymlink("proj/folder", path("outside/newdir"));
    seedSymlink("proj/relative", "../outside/rel.txt");
    seedSymlink("proj/chain", path("proj/file"));
    seedSymlink("proj/live", path("outside/old.txt"));
    auto fs = makeFs();
    const std::string outside = runUntilDone(fs->realPath(path("outside")));

    struct Where {
        const char* rel;
        std::string real;
    };
    // The chain goes through proj/file to outside/new.txt. The relative link is resolved from the
    // folder that holds it, proj, and the names below proj/folder are appended to its missing
    // target.
    const Where whereTo[] = {
        {"proj/file", outside + "/new.txt"},
        {"proj/chain", outside + "/new.txt"},
        {"proj/relative", outside + "/rel.txt"},
        {"proj/folder/a/b.txt", outside + "/newdir/a/b.txt"},
    };
    for (const Where& w : whereTo)
        EXPECT_EQ(runUntilDone(fs->realPath(path(w.rel))), w.real) << w.rel;

    struct Write {
        const char* label;
        // Holds a function and not a task, so each operation starts only when its turn comes in
        // the loop.
        std::function<QCoro::Task<void>()> run;
        FsErrorKind kind;
    };
    // Writing to the link itself gives Other, because something is there. Writing a file below a
    // link that leads nowhere gives NotFound, as for any missing parent folder.
    const Write writes[] = {
        {"text", [&] { return fs->writeTextFile(path("proj/file"), "x"); }, FsErrorKind::Other},
        {"bytes", [&] { return fs->writeBytes(path("proj/chain"), "x"); }, FsErrorKind::Other},
        {"append", [&] { return fs->appendBytes(path("proj/relative"), "x"); }, FsErrorKind::Other},
        {"copy", [&] { return fs->copyFile(path("src.bin"), path("proj/file")); },
         FsErrorKind::Other},
        {"folder", [&] { return fs->mkdir(path("proj/folder")); }, FsErrorKind::Other},
        {"folder below", [&] { return fs->mkdir(path("proj/folder/sub")); }, FsErrorKind::Other},
        {"file below", [&] { return fs->writeTextFile(path("proj/folder/x.txt"), "x"); },
         FsErrorKind::NotFound},
    };
    for (const Write& w : writes) EXPECT_EQ(failureKind(w.run()), w.kind) << w.label;
    // Exactly the seeded entries: new.txt, newdir and rel.txt must not have appeared in outside.
    EXPECT_EQ(entries(), (std::vector<std::string>{"outside", "outside/old.txt", "proj",
                                                   "proj/chain", "proj/file", "proj/folder",
                                                   "proj/live", "proj/relative", "src.bin"}));

    // A link to a file that exists is written through, and removing a link removes the link.
    runUntilDone(fs->writeTextFile(path("proj/live"), "new"));
    EXPECT_EQ(contents("outside/old.txt"), "new");
    runUntilDone(fs->remove(path("proj/live")));
    EXPECT_EQ(contents("outside/old.txt"), "new");
}

// A capability left out is reported by has, and calling the operation anyway fails with
// Unsupported and leaves the file alone.
TEST_P(Conformance, LeftOutOperationsAreAbsent) {
    auto fs = makeFs({FsCapability::Rename, FsCapability::Trash});
    EXPECT_FALSE(fs->has(FsCapability::Rename));
    EXPECT_FALSE(fs->has(FsCapability::Trash));
    EXPECT_TRUE(fs->has(FsCapability::Remove));
    seed("a.txt", "x");
    EXPECT_EQ(failureKind(fs->rename(path("a.txt"), path("b.txt"))), FsErrorKind::Unsupported);
    EXPECT_EQ(contents("a.txt"), "x");
}

TEST_P(Conformance, TrashMovesTheEntryAway) {
    QTemporaryDir dataHome;  // keeps the real user's trash out of the test
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    auto fs = makeFs();
    seed("doomed/clip.mp4", "x");
    runUntilDone(fs->trash(path("doomed")));
    EXPECT_TRUE(entries().empty());
    // The folder is moved as one entry, so the clip keeps its place below doomed inside the trash.
    if (local()) {
        // Recoverable from the user's trash, not deleted.
        QFile kept(dataHome.filePath("Trash/files/doomed/clip.mp4"));
        EXPECT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "x");
        // A failed trash stays a failure.
        EXPECT_THROW(runUntilDone(fs->trash(path("doomed"))), FsError);
    }
    // The variable belongs to the whole process, and dataHome is deleted when the test ends, so
    // later tests must not go on using it.
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

TEST(LocalFs, RefusesPathsHoldingNul) {
    LocalFs fs;
    // The length of 8 counts the NUL and the b after it; without it the string would end at /tmp/a
    // and be an ordinary path.
    const std::string withNul("/tmp/a\0b", 8);
    EXPECT_THROW(runUntilDone(fs.exists(withNul)), FsError);
    EXPECT_THROW(runUntilDone(fs.writeTextFile(withNul, "x")), FsError);
    EXPECT_FALSE(fs.has(FsCapability::ProbeMedia));
    // A probe that fails answers nullopt and leaves the others answered.
    EXPECT_EQ(runUntilDone(fs.existsEach({withNul, "/"})),
              (std::vector<std::optional<bool>>{std::nullopt, true}));
}

// A file whose size the kernel reports as 0 still copies whole.
TEST(LocalFs, CopiesFilesWhoseSizeIsMadeUp) {
    QTemporaryDir temp;
    LocalFs fs;
    const std::string to = temp.path().toStdString() + "/version";
    // The kernel makes this text up when it is read, so a copy that trusted the reported size
    // would come out empty.
    runUntilDone(fs.copyFile("/proc/version", to));
    const std::string copied = runUntilDone(fs.readTextFile(to));
    // Checked on its own, since two empty strings would satisfy the comparison below.
    EXPECT_FALSE(copied.empty());
    EXPECT_EQ(copied, runUntilDone(fs.readTextFile("/proc/version")));
}

// Only the Conformance suite runs once per backend; the LocalFs tests above are plain tests and
// run once.
INSTANTIATE_TEST_SUITE_P(Fs, Conformance,
                         ::testing::Values(Backend::Memory, Backend::Local, Backend::Host),
                         backendName);

}  // namespace
}  // namespace reelmint::test
