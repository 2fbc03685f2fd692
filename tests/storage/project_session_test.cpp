/*
 * Exercises the state kept per project folder: a session generation, a closing flag with its
 * drain, and a tombstone. The state is reached through free functions that take a path, so it
 * outlives a single test, and the tests use different folder names to stay apart. A store belongs
 * to the session in force when it is created; ending or closing that session makes the store
 * stale, while one created afterwards is live. Closing also hands back a deferred that settles
 * once lock work queued earlier has finished.
 */
#include "storage/project_session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "storage/local_fs.h"
#include "storage/project_key.h"
#include "storage/project_lock.h"
#include "storage/project_store_access.h"
#include "storage/tombstones.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::runUntilDone;
using test::spinUntil;

TEST(ProjectSession, GenerationsAndStoreLiveness) {
    EXPECT_EQ(currentProjectSession("/s/never-closed"), 0u);

    const auto fs = std::make_shared<LocalFs>();
    // No folder is made on disk; the path serves only as a key. This store joins generation 0, so
    // the bump to 1 below makes it stale.
    const auto before = ProjectStoreAccess::create("/s/gen", fs);
    EXPECT_TRUE(before->sessionLive());
    endProjectSession("/s/gen/");  // another spelling of the same folder
    EXPECT_EQ(currentProjectSession("\\s\\gen"), 1u);
    EXPECT_FALSE(before->sessionLive());
    EXPECT_TRUE(ProjectStoreAccess::create("/s/gen", fs)->sessionLive());
    // Letter case is kept: a differently cased folder is another project.
    EXPECT_EQ(currentProjectSession("/s/GEN"), 0u);
}

// Every spelling of one folder keys the same state: separators, "." segments and links are
// resolved; a folder not made yet keeps the key it will have, its existing parent resolved.
TEST(ProjectSession, OneFolderIsOneKey) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The expected keys have links resolved, so the root must be canonical too; a temporary
    // directory that itself sits behind a link would otherwise fail the comparison.
    const std::string root = QFileInfo(temp.path()).canonicalFilePath().toStdString();
    ASSERT_TRUE(QDir().mkpath(temp.filePath("real/p")));
    ASSERT_TRUE(QFile::link(temp.filePath("real"), temp.filePath("via")));
    const std::string key = root + "/real/p";
    const struct {
        std::string spelling;
        std::string key;
    } cases[] = {
        {root + "/real/p", key},
        {root + "/real/p/", key},
        {"/" + root + "//real///p", key},
        {root + "/./real/p/.", key},
        {root + "/via/p", key},
        {root + "\\via\\p", key},
        {root + "/via/not-yet", root + "/real/not-yet"},
        {"/nowhere/./a//b/", "/nowhere/a/b"},
        {root + "/real/P", root + "/real/P"},
    };
    for (const auto& c : cases) EXPECT_EQ(projectDirKey(c.spelling), c.key) << c.spelling;

    // Ended through the link and read back through the real path: the count of 1 shows that both
    // spellings reach one entry.
    endProjectSession(root + "/via/p");
    EXPECT_EQ(currentProjectSession(root + "/real/./p"), 1u);
    markProjectDirDead(root + "//via/p/");
    EXPECT_TRUE(isProjectDirDead(key));
    reviveProjectDir(key);
    EXPECT_FALSE(isProjectDirDead(root + "/via/p"));
}

TEST(ProjectSession, CloseDrainsEarlierLockWorkAndIsShared) {
    const std::string dir = "/s/closing";
    std::vector<std::string> log;
    Deferred<void> releaseEarlier;
    auto earlier = withProjectLock(dir, [&]() -> QCoro::Task<void> {
        log.push_back("earlier start");
        co_await releaseEarlier;
        log.push_back("earlier end");
    });
    // The earlier work must be holding the lock before the close begins, or there would be nothing
    // for the drain to wait on.
    ASSERT_TRUE(spinUntil([&] { return !log.empty(); }));

    const auto store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    Deferred<void> drain = beginProjectClose(dir);
    EXPECT_FALSE(store->sessionLive());  // the session ends at once, not when drained
    EXPECT_TRUE(isProjectClosing(dir));
    EXPECT_TRUE(ProjectStoreAccess::create(dir, std::make_shared<LocalFs>())->sessionLive());

    Deferred<void> again = beginProjectClose(dir + "/");
    EXPECT_EQ(currentProjectSession(dir), 2u);  // every call raises the generation

    auto later = withProjectLock(dir, [&]() -> QCoro::Task<void> {
        log.push_back("later");
        co_return;
    });
    // The predicate is never true, so this just runs the event loop for 20 ms, giving a drain that
    // wrongly ignores the parked work time to settle.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(drain.settled());
    EXPECT_FALSE(whenProjectIdle(dir).settled());

    // The deferred and the log come in as parameters because the lambda is a temporary: captures
    // would die with it while the suspended coroutine still needed them, whereas parameters live
    // in the coroutine frame.
    auto watcher = [](Deferred<void> d, std::vector<std::string>* log) -> QCoro::Task<void> {
        co_await d;
        log->push_back("drained");
    }(drain, &log);
    releaseEarlier.resolve();
    runUntilDone(std::move(watcher));
    // One drain: both calls got it, and it settled once the earlier work had.
    EXPECT_TRUE(again.settled());
    EXPECT_FALSE(isProjectClosing(dir));
    EXPECT_TRUE(whenProjectIdle(dir).settled());
    runUntilDone(std::move(earlier));
    runUntilDone(std::move(later));
    // A missing entry yields log.end(), which would let "drained" or "later" pass the order checks
    // unseen. The size check of four entries closes that gap.
    const auto at = [&](const char* entry) { return std::find(log.begin(), log.end(), entry); };
    EXPECT_LT(at("earlier end"), at("drained"));
    EXPECT_LT(at("earlier end"), at("later"));
    EXPECT_EQ(log.size(), 4u);
}

TEST(ProjectSession, IdleProjectHasNothingToWaitFor) {
    EXPECT_TRUE(whenProjectIdle("/s/idle").settled());
    EXPECT_FALSE(isProjectClosing("/s/idle"));
    // A close with nothing queued still drains through the event loop, then ends.
    Deferred<void> drain = beginProjectClose("/s/idle");
    // The flag is already set before the event loop has turned, even with no work queued.
    EXPECT_TRUE(isProjectClosing("/s/idle"));
    ASSERT_TRUE(spinUntil([&] { return drain.settled(); }));
    EXPECT_FALSE(isProjectClosing("/s/idle"));
}

TEST(Tombstones, KeyedByNormalisedFolder) {
    EXPECT_FALSE(isProjectDirDead("/t/proj"));
    markProjectDirDead("/t/proj/");
    EXPECT_TRUE(isProjectDirDead("/t/proj"));
    EXPECT_TRUE(isProjectDirDead("\\t\\proj\\"));
    // The whole folder name has to match; sharing the prefix "/t/proj" is not enough.
    EXPECT_FALSE(isProjectDirDead("/t/proj2"));
    reviveProjectDir("\\t\\proj");
    EXPECT_FALSE(isProjectDirDead("/t/proj/"));
}

}  // namespace
}  // namespace reelmint
