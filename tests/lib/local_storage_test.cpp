/*
 * Builds LocalStorage objects on real files in a temporary folder and checks what they read back.
 * A second object opened on the same path plays the part of the next program start, so a value it
 * returns must have come from disk. Writes and removals report success as a bool, and a missing
 * key reads as nullopt, which differs from a stored empty string. The last test swaps the
 * process-wide store and has to put the old one back.
 */
#include "lib/local_storage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace reelmint {
namespace {

class LocalStorageTest : public ::testing::Test {
protected:
    // Gives the same path on each call, so stores opened within one test share a file.
    QString iniPath() const { return dir.filePath(QStringLiteral("prefs.ini")); }
    QTemporaryDir dir;
};

TEST_F(LocalStorageTest, ValuesComeBackExactlyAcrossARestart) {
    // Texts the settings format treats specially must still round-trip as plain strings.
    const std::pair<std::string, std::string> cases[] = {
        {"tovel-sections-v1", R"({"inspector.Transform":false,"library":true})"},
        {"tovel.api_base", "https://example.test/api"},
        {"tovel:libview", "grid"},
        {"tovel.export_dir", "/home/me/Videos, exports; \"quoted\" \\ back"},
        {"tovel-layout-v3", "@Variant(not really)"},
        {"tovel.session", "line one\nline two\ttab"},
        {"tovel.mcp.enabled", ""},
        {"unicode", "Größe — 動画 🎬"},
        {"numbers", "true"},
    };
    {
        LocalStorage store(iniPath());
        for (const auto& [key, value] : cases) EXPECT_TRUE(store.setItem(key, value)) << key;
        // Reading starts after the last write, so a key that a later write clobbered would show
        // here.
        for (const auto& [key, value] : cases) EXPECT_EQ(store.getItem(key), value) << key;
    }
    LocalStorage reopened(iniPath());
    for (const auto& [key, value] : cases) EXPECT_EQ(reopened.getItem(key), value) << key;
}

TEST_F(LocalStorageTest, MissingAndRemovedKeysReadAsAbsent) {
    LocalStorage store(iniPath());
    EXPECT_EQ(store.getItem("tovel.api_base"), std::nullopt);
    ASSERT_TRUE(store.setItem("tovel.api_base", "x"));
    ASSERT_TRUE(store.setItem("tovel.export_dir", "/tmp"));
    ASSERT_TRUE(store.removeItem("tovel.api_base"));
    EXPECT_EQ(store.getItem("tovel.api_base"), std::nullopt);
    EXPECT_EQ(store.getItem("tovel.export_dir"), "/tmp");  // only the named key went

    // The empty key is no key: removing it must not wipe the store.
    EXPECT_FALSE(store.removeItem(""));
    EXPECT_FALSE(store.setItem("", "v"));
    EXPECT_EQ(store.getItem(""), std::nullopt);
    // A new object reads the file while the first is still alive, which shows that the refused
    // empty key left the copy on disk intact too.
    EXPECT_EQ(LocalStorage(iniPath()).getItem("tovel.export_dir"), "/tmp");
}

TEST_F(LocalStorageTest, KeysListsEveryStoredKeyAsWritten) {
    {
        LocalStorage store(iniPath());
        ASSERT_TRUE(store.setItem("tovel-panels:tovel-layout-v3", "{}"));
        ASSERT_TRUE(store.setItem("tovel.api_base", "x"));
        ASSERT_TRUE(store.setItem("tovel-sections-v1", "[]"));
        ASSERT_TRUE(store.removeItem("tovel-sections-v1"));
    }
    std::vector<std::string> keys = LocalStorage(iniPath()).keys();
    // Sorted so that the test does not depend on the order keys() returns.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"tovel-panels:tovel-layout-v3", "tovel.api_base"}));
}

TEST_F(LocalStorageTest, AWriteThatCannotReachDiskReportsFailure) {
    // The folder the file should live in is a regular file, so nothing can be created.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    // Opening for writing creates the file, which then stands where a folder would be needed.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LocalStorage store(dir.filePath(QStringLiteral("blocker/prefs.ini")));
    EXPECT_FALSE(store.setItem("tovel-sections-v1", "{}"));
}

TEST_F(LocalStorageTest, TheSharedStoreCanBeReplaced) {
    auto mine = std::make_shared<LocalStorage>(iniPath());
    auto previous = LocalStorage::setShared(mine);
    EXPECT_EQ(&LocalStorage::shared(), mine.get());
    ASSERT_TRUE(LocalStorage::shared().setItem("tovel:libview", "list"));
    EXPECT_EQ(LocalStorage(iniPath()).getItem("tovel:libview"), "list");
    // Without this, later tests in the process would use a store whose temporary file is gone.
    LocalStorage::setShared(previous);
}

}  // namespace
}  // namespace reelmint
