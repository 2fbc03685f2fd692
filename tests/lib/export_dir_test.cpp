#include "lib/export_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "lib/local_storage.h"

namespace reelmint {
namespace {

class ExportDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        use(dir.filePath(QStringLiteral("prefs.ini")));
    }
    void TearDown() override { LocalStorage::setShared(previous); }

    void use(const QString& iniPath) {
        auto store = std::make_shared<LocalStorage>(iniPath);
        auto old = LocalStorage::setShared(store);
        if (!previous) previous = old;
    }

    QTemporaryDir dir;
    std::shared_ptr<LocalStorage> previous;
};

TEST_F(ExportDirTest, RemembersTheFolderOfTheChosenFile) {
    struct Case {
        std::string chosen;
        std::optional<std::string> stored;
    } cases[] = {
        {"clip.mp4", std::nullopt},
        {"/clip.mp4", std::nullopt},
        {"/home/u/out/clip.mp4", "/home/u/out"},
        // A backslash is part of a Linux file name, not a folder separator.
        {"/home/u/a\\b.mp4", "/home/u"},
        {"a/b.mp4", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        LocalStorage::shared().removeItem(EXPORT_DIR_KEY);
        rememberExportDir(c.chosen);
        EXPECT_EQ(lastExportDir(), c.stored);
    }

    // A bare name leaves the folder remembered before; the next run still sees it.
    rememberExportDir("/srv/renders/final.mp4");
    rememberExportDir("final.mp4");
    EXPECT_EQ(LocalStorage(dir.filePath(QStringLiteral("prefs.ini"))).getItem(EXPORT_DIR_KEY),
              "/srv/renders");
}

TEST_F(ExportDirTest, BlankOrUnusableStorageActsAsUnset) {
    for (const char* blank : {"", "   ", "\t\n"}) {
        ASSERT_TRUE(LocalStorage::shared().setItem(EXPORT_DIR_KEY, blank));
        EXPECT_EQ(lastExportDir(), std::nullopt) << '"' << blank << '"';
    }

    // A settings file that cannot be read or written: its folder is a regular file.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    use(dir.filePath(QStringLiteral("blocker/prefs.ini")));
    EXPECT_EQ(lastExportDir(), std::nullopt);
    EXPECT_NO_THROW(rememberExportDir("/home/u/out/clip.mp4"));
    // Not even in memory: the next Save dialog must not open in a folder that was never kept.
    EXPECT_EQ(lastExportDir(), std::nullopt);
}

}  // namespace
}  // namespace reelmint
