/*
 * Checks how a program instance marks a project folder as in use through a small lock file holding
 * its id and a time stamp. claim writes the stamp and starts a heartbeat, beatNow runs one beat on
 * demand, and release ends the heartbeat and removes the file if it is still the instance's own.
 * Before a beat writes, it reads the file, which is how an instance finds out that another has
 * taken over. Injected clocks stand in for waiting, and file systems that count, hold or fail
 * operations expose the order of steps; the last test uses a real process and disk.
 */
#include "storage/project_lock_file.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/json.h"
#include "storage/local_fs.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using test::FaultyFs;
using test::MemoryFs;
using test::runUntilDone;

// Milliseconds. The tests express ages as offsets from this fixed moment, so none has to wait for
// a lock to grow old.
constexpr std::int64_t NOW = 1'700'000'000'000;
const std::string DIR = "/projects/demo";
const std::string LOCK = "/projects/demo/internals/.lock";

// Compared as text with what the service writes, so key order and the compact layout (indent 0)
// must match the service's own output.
std::string lockText(const std::string& instance, std::int64_t at) {
    return toJsonText(Json{{"instance", instance}, {"at", at}}, 0);
}

std::size_t countOf(const FaultyFs& fs, const std::string& op) {
    return fs.pathsOf(op).size();
}

TEST(ProjectLockFile, ReadsOnlyAnotherInstancesLockAndOnlyWhileFresh) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<ProjectLockStamp> read;
        bool foreign;
    };
    // The freshness limit lies between 119 and 121 seconds. read hands back a stale stamp too;
    // foreign alone applies the age. A time that is not a number counts as 0, which makes the lock
    // far too old to be in force.
    const std::vector<Case> cases = {
        {"another's, 119 s old", lockText("other123", NOW - 119'000),
         ProjectLockStamp{"other123", NOW - 119'000}, true},
        {"another's, 121 s old", lockText("other123", NOW - 121'000),
         ProjectLockStamp{"other123", NOW - 121'000}, false},
        {"one's own", lockText("self1234", NOW), std::nullopt, false},
        {"not JSON", "{instance: other", std::nullopt, false},
        {"at not a number", R"({"instance":"other123","at":"soon"})",
         ProjectLockStamp{"other123", 0}, false},
        {"no file", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fs = std::make_shared<MemoryFs>();
        fs->addDir(DIR + "/internals");
        if (c.file) fs->addFile(LOCK, *c.file);
        ProjectLockService service("self1234", [] { return NOW; });
        // read yields nothing for the instance's own lock, so a result always means somebody
        // else's.
        EXPECT_EQ(runUntilDone(service.read(fs, DIR)), c.read);
        EXPECT_EQ(runUntilDone(service.foreign(fs, DIR)).has_value(), c.foreign);
    }
}

TEST(ProjectLockFile, ClaimOverwritesADamagedLockAndReleaseRemovesOnlyItsOwn) {
    auto fs = std::make_shared<MemoryFs>();
    fs->addFile(LOCK, "not json at all");
    ProjectLockService service("self1234", [] { return NOW; });
    runUntilDone(service.claim(fs, DIR));
    EXPECT_EQ(fs->fileText(LOCK), R"({"instance":"self1234","at":1700000000000})");
    EXPECT_TRUE(service.hasHeartbeat(DIR));
    // Claimed without the trailing slash and released with it: both spellings must reach the same
    // heartbeat and file.
    runUntilDone(service.release(fs, DIR + "/"));
    EXPECT_FALSE(fs->fileText(LOCK));
    EXPECT_FALSE(service.hasHeartbeat(DIR));

    // Creates internals/ when it is missing; a release of another's lock leaves it.
    auto bare = std::make_shared<MemoryFs>();
    bare->addDir(DIR);
    runUntilDone(service.claim(bare, DIR));
    EXPECT_TRUE(bare->fileText(LOCK));
    // Replaces the lock behind the service's back. No beat has run since, so release can learn of
    // the new owner only from the file itself.
    bare->addFile(LOCK, lockText("other123", NOW));
    runUntilDone(service.release(bare, DIR));
    EXPECT_EQ(bare->fileText(LOCK), lockText("other123", NOW));
}

TEST(ProjectLockFile, TheInstanceThatLostItsClaimStopsWithoutWritingAndIsToldOnce) {
    // Both clocks return NOW, so the stamps tie on time and the instance that wrote last must win.
    // Running both orders rules out a result that hangs on the ids.
    for (const bool firstWins : {false, true}) {
        SCOPED_TRACE(firstWins ? "first claim stamps last" : "second claim stamps last");
        auto disk = std::make_shared<MemoryFs>();
        disk->addDir(DIR);
        // Two wrappers over one disk: the instances see the same lock, while writes are counted
        // for each separately.
        auto fsA = std::make_shared<FaultyFs>(disk);
        auto fsB = std::make_shared<FaultyFs>(disk);
        ProjectLockService a("aaaaaaaa", [] { return NOW; });
        ProjectLockService b("bbbbbbbb", [] { return NOW; });
        std::vector<std::string> lostA, lostB;
        a.setClaimLostHandler([&](std::string dir) { lostA.push_back(dir); });
        b.setClaimLostHandler([&](std::string dir) { lostB.push_back(dir); });
        if (firstWins) {
            runUntilDone(b.claim(fsB, DIR));
            runUntilDone(a.claim(fsA, DIR));
        } else {
            runUntilDone(a.claim(fsA, DIR));
            runUntilDone(b.claim(fsB, DIR));
        }
        ProjectLockService& winner = firstWins ? a : b;
        ProjectLockService& loser = firstWins ? b : a;
        FaultyFs& loserFs = firstWins ? *fsB : *fsA;
        const auto& loserLost = firstWins ? lostB : lostA;
        const auto& winnerLost = firstWins ? lostA : lostB;

        // Counted after both claims, so the loser's own claim is in the baseline and only a later
        // write would raise the number.
        const std::size_t loserWrites = countOf(loserFs, "writeTextFile");
        runUntilDone(loser.beatNow(DIR));
        runUntilDone(winner.beatNow(DIR));
        runUntilDone(loser.beatNow(DIR));  // stopped: nothing more
        EXPECT_EQ(countOf(loserFs, "writeTextFile"), loserWrites);
        EXPECT_FALSE(loser.hasHeartbeat(DIR));
        EXPECT_TRUE(winner.hasHeartbeat(DIR));
        // Exactly one entry after two beats: the first reports the loss, and the second finds the
        // heartbeat already stopped.
        EXPECT_EQ(loserLost, std::vector<std::string>{DIR});
        EXPECT_TRUE(winnerLost.empty());

        runUntilDone(loser.release(firstWins ? fsB : fsA, DIR));
        EXPECT_EQ(disk->fileText(LOCK), lockText(winner.instanceId(), NOW));
        runUntilDone(winner.release(firstWins ? fsA : fsB, DIR));
    }
}

TEST(ProjectLockFile, OneHeartbeatPerFolderWhateverItsSpelling) {
    auto fs = std::make_shared<MemoryFs>();
    fs->addDir(DIR);
    ProjectLockService service("self1234", [] { return NOW; });
    runUntilDone(service.claim(fs, DIR));
    // A second heartbeat under the other spelling would survive the single release below and go on
    // stamping the folder.
    runUntilDone(service.claim(fs, DIR + "/"));
    EXPECT_EQ(service.heartbeatCount(), 1u);
    runUntilDone(service.release(fs, DIR));
    EXPECT_EQ(service.heartbeatCount(), 0u);
    EXPECT_FALSE(fs->fileText(LOCK));
}

TEST(ProjectLockFile, ABeatInFlightWritesNothingOnceReleaseBegan) {
    auto disk = std::make_shared<MemoryFs>();
    disk->addDir(DIR);
    auto fs = std::make_shared<FaultyFs>(disk);
    ProjectLockService service("self1234", [] { return NOW; });
    runUntilDone(service.claim(fs, DIR));
    const std::size_t writes = countOf(*fs, "writeTextFile");

    // Parks the beat between reading the lock and writing its new stamp, the gap in which a
    // release can slip in.
    Deferred<void> read = fs->hold("readTextFile");
    auto beating = service.beatNow(DIR);
    // Waits until the read is on record, so that release begins with the beat midway and not
    // before it.
    ASSERT_TRUE(test::spinUntil([&] { return countOf(*fs, "readTextFile") == 1; }));
    auto releasing = service.release(fs, DIR);
    // Resolved only after release was called. Resumed any earlier, the beat would be entitled to
    // write.
    read.resolve();
    runUntilDone(std::move(releasing));
    runUntilDone(std::move(beating));
    EXPECT_EQ(countOf(*fs, "writeTextFile"), writes);
    // A late write would bring the lock back after its removal, and the folder would look occupied
    // until the stamp went stale.
    EXPECT_FALSE(disk->fileText(LOCK));
    EXPECT_FALSE(service.hasHeartbeat(DIR));
}

TEST(ProjectLockFile, AReadOnlyFolderMakesEveryOperationSilent) {
    auto disk = std::make_shared<MemoryFs>();
    disk->addFile(LOCK, lockText("self1234", NOW));
    auto fs = std::make_shared<FaultyFs>(disk);
    // Fails reading as well as writing, so the service can neither learn who owns the lock nor
    // change it.
    for (const char* op : {"mkdir", "writeTextFile", "remove", "readTextFile"})
        fs->failOperation(op);
    ProjectLockService service("self1234", [] { return NOW; });
    EXPECT_NO_THROW(runUntilDone(service.claim(fs, DIR)));
    EXPECT_NO_THROW(runUntilDone(service.beatNow(DIR)));
    EXPECT_FALSE(runUntilDone(service.foreign(fs, DIR)));
    EXPECT_NO_THROW(runUntilDone(service.release(fs, DIR)));
    // Read through the underlying disk, which the injected failures do not touch.
    EXPECT_EQ(disk->fileText(LOCK), lockText("self1234", NOW));
}

TEST(ProjectLockFile, ACrashedOwnersLockGoesStaleAndOursThenHolds) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString() + "/project";
    QProcess holder;
    holder.start(test::binaryDir() + "/tests/storage/reelmint_lock_holder",
                 {QString::fromStdString(dir), "crashed1"});
    ASSERT_TRUE(holder.waitForStarted());
    // The holder prints only once its claim has finished, so the lock is on disk before the
    // process is killed.
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    EXPECT_EQ(holder.readAllStandardOutput().trimmed(), "claimed");
    holder.kill();  // SIGKILL: no release runs
    ASSERT_TRUE(holder.waitForFinished());

    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    auto fs = std::make_shared<LocalFs>();
    // This clock stands 121 seconds ahead, past the limit, which ages the lock without a wait.
    ProjectLockService service("survivor", [now] { return now + 121'000; });
    // The explicit time overrides the service's clock. At the real time the dead owner's lock is
    // still fresh; the call below without a time uses the shifted clock and finds it stale.
    const auto fresh = runUntilDone(service.foreign(fs, dir, now));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->instance, "crashed1");
    EXPECT_FALSE(runUntilDone(service.foreign(fs, dir)));

    runUntilDone(service.claim(fs, dir));
    // A beat after the claim shows that the takeover holds: it finds the survivor's id in the file
    // and keeps going.
    runUntilDone(service.beatNow(dir));
    EXPECT_TRUE(service.hasHeartbeat(dir));
    // A third instance is needed to look, because read returns nothing to the lock's own holder.
    ProjectLockService other("another1");
    const auto held = runUntilDone(other.read(fs, dir));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->instance, "survivor");
    runUntilDone(service.release(fs, dir));
}

}  // namespace
}  // namespace reelmint
