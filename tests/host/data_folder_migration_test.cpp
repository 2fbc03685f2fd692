/*
 * Runs the data folder migration on temporary folders and checks both what is left on disk and
 * what is logged. Each case fills a folder, takes a listing, migrates twice and compares, since
 * the migration runs again at the next start. The listing holds inode numbers, so an entry counts
 * as moved only when it is the same one under a new name, not a copy. The step that moves the
 * folder is passed in, which lets a case make it fail.
 */
#include "host/lib/data_folder_migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host_test_support.h"

namespace reelmint {
namespace {

using test::readFile;
using test::writeFile;

// The host's log lines while it lives, as "<type>: <text>".
class HostLogCapture {
public:
    // current_ is set before the handler is installed, because the handler uses it without a
    // check; the destructor undoes the two in reverse order. There can be one capture at a time.
    HostLogCapture() {
        current_ = this;
        previous_ = qInstallMessageHandler(&HostLogCapture::handle);
    }
    ~HostLogCapture() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    HostLogCapture(const HostLogCapture&) = delete;
    HostLogCapture& operator=(const HostLogCapture&) = delete;

    // Hands over the lines and leaves the list empty, so the next call returns just what was
    // logged since.
    std::vector<std::string> take() { return std::exchange(lines_, {}); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // Messages of other categories are dropped. A message may come without a category, and a
        // null pointer must not reach std::string.
        if (std::string(context.category ? context.category : "") != "reelmint.host") return;
        const char* kind = type == QtInfoMsg       ? "info"
                           : type == QtWarningMsg  ? "warning"
                           : type == QtCriticalMsg ? "error"
                                                   : "other";
        current_->lines_.push_back(std::string(kind) + ": " + text.toStdString());
    }

    // Qt's message handler is a plain function without an object, so it finds the capture through
    // this static pointer.
    static inline HostLogCapture* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::vector<std::string> lines_;
};

// Every entry of the data folder: name -> inode and what it holds (a folder's projects.json).
using Listing = std::map<std::string, std::pair<ino_t, std::string>>;

Listing list(const std::string& data) {
    Listing out;
    for (const QString& name :
         QDir(QString::fromStdString(data)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const std::string path = data + "/" + name.toStdString();
        // lstat describes the entry itself and does not follow a symbolic link. The inode stays
        // the same through a rename, while a copy would get a new one.
        struct ::stat st {};
        ::lstat(path.c_str(), &st);
        out[name.toStdString()] = {st.st_ino,
                                   readFile(S_ISDIR(st.st_mode) ? path + "/projects.json" : path)};
    }
    return out;
}

// Fails the way a rename between two file systems does, and touches nothing.
std::error_code crossDevice(const std::string&, const std::string&) {
    return std::make_error_code(std::errc::cross_device_link);
}

TEST(DataFolderMigration, MovesTheLegacyFolderOnlyOntoAFreeName) {
    struct Case {
        const char* name;
        std::vector<const char*> folders;  // made with a projects.json naming them
        std::vector<const char*> files;
        FolderMove move;
        // What the data folder holds afterwards: name -> the entry that was under this name.
        std::map<std::string, std::string> after;
        std::vector<std::string> firstRun;
        // A successful move leaves no legacy folder, so the next start logs nothing. A conflict or
        // a failed move is still there and is reported again.
        std::vector<std::string> secondRun;  // the next start
    };
    const std::string moved = "info: moved project data from Tovel to Reelmint";
    const std::string both =
        "warning: project data exists under both Tovel and Reelmint; leaving Tovel untouched";
    const std::string failed =
        "error: could not move project data from Tovel to Reelmint: Invalid cross-device link";
    // In "after", {"Reelmint", "Tovel"} means that Reelmint must now have the inode and contents
    // that Tovel had before. A legacy name that belongs to a file is left alone without a message,
    // while a file on the new name counts as a conflict.
    const Case cases[] = {
        {"only the legacy folder",
         {"Tovel"},
         {},
         moveFolderNoReplace,
         {{"Reelmint", "Tovel"}},
         {moved},
         {}},
        {"both folders",
         {"Tovel", "Reelmint"},
         {},
         moveFolderNoReplace,
         {{"Tovel", "Tovel"}, {"Reelmint", "Reelmint"}},
         {both},
         {both}},
        {"the data folder's name taken by a file",
         {"Tovel"},
         {"Reelmint"},
         moveFolderNoReplace,
         {{"Tovel", "Tovel"}, {"Reelmint", "Reelmint"}},
         {both},
         {both}},
        {"neither", {}, {}, moveFolderNoReplace, {}, {}, {}},
        {"the legacy name is a file",
         {},
         {"Tovel"},
         moveFolderNoReplace,
         {{"Tovel", "Tovel"}},
         {},
         {}},
        {"the rename fails", {"Tovel"}, {}, crossDevice, {{"Tovel", "Tovel"}}, {failed}, {failed}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        const std::string data = temp.path().toStdString();
        for (const char* folder : c.folders) {
            ASSERT_TRUE(QDir(temp.path()).mkdir(QString::fromLatin1(folder)));
            writeFile(data + "/" + folder + "/projects.json", std::string("data of ") + folder);
        }
        for (const char* file : c.files) writeFile(data + "/" + file, std::string("file ") + file);
        // Taken before migrating, because the expected listing is built from these inodes and
        // contents.
        const Listing before = list(data);

        HostLogCapture log;
        migrateDataFolderIn(data, c.move);
        EXPECT_EQ(log.take(), c.firstRun);

        Listing expected;
        // Names not listed in "after" must be gone, since the whole listings are compared.
        for (const auto& [name, was] : c.after) expected[name] = before.at(was);
        EXPECT_EQ(list(data), expected);

        // Stands for the next start: the same folder and the same move, with the first run's
        // result as the starting point.
        migrateDataFolderIn(data, c.move);
        EXPECT_EQ(log.take(), c.secondRun);
        EXPECT_EQ(list(data), expected);
    }
}

TEST(DataFolderMigration, CreatesNothingWhereTheDataFolderIsMissing) {
    QTemporaryDir temp;
    const std::string data = temp.path().toStdString() + "/share";
    HostLogCapture log;
    // Without a second argument the migration uses its default move. The "share" folder was not
    // made, so the call must stay silent and must not create it.
    migrateDataFolderIn(data);
    EXPECT_TRUE(log.take().empty());
    EXPECT_FALSE(QDir(QString::fromStdString(data)).exists());
}

// The move itself never replaces, not even an empty folder, which rename(2) would.
TEST(DataFolderMigration, TheMoveNeverReplacesWhatIsThere) {
    QTemporaryDir temp;
    const std::string data = temp.path().toStdString();
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Tovel")));
    writeFile(data + "/Tovel/projects.json", "legacy");
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Empty")));
    writeFile(data + "/File", "file");
    const Listing before = list(data);

    // The refusal comes back as an error code, the same for a folder and for a file on the target
    // name.
    EXPECT_EQ(moveFolderNoReplace(data + "/Tovel", data + "/Empty"),
              std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(moveFolderNoReplace(data + "/Tovel", data + "/File"),
              std::make_error_code(std::errc::file_exists));
    // Equal inodes and contents show that neither attempt moved or replaced an entry.
    EXPECT_EQ(list(data), before);
}

}  // namespace
}  // namespace reelmint
