/*
 * Runs commit_file, remove_file and trash_path on real files in temporary folders, then compares
 * the reply and the listing of the whole folder with what is expected. Commits go through a
 * FileCommandOps whose rename, write and unlink a table row can replace, so a move across volumes,
 * a full disk or an undeletable file needs no special machine. The folder is built first, the
 * command called next and the disk read last. Listings are sets of relative paths, so a leftover
 * temporary or an unexpected folder shows up as a difference.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/lib/host_commands.h"
#include "host_test_support.h"
#include "support/scoped_env.h"

namespace reelmint {
namespace {

using test::call;
using test::readFile;
using test::writeFile;

// Every file, folder and link below `root`, relative to it.
std::set<std::string> tree(const QString& root) {
    std::set<std::string> out;
    // Hidden and System also bring in dot files and dangling links. Links are listed but not
    // entered, since FollowSymlinks is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out.insert(QDir(root).relativeFilePath(it.next()).toStdString());
    return out;
}

struct PathCase {
    const char* name;   // below the folder
    std::string error;  // empty: success
};

// Runs `command` on each path in turn and checks its answer.
void expectAnswers(HostCommands& commands, const char* command, const std::string& root,
                   std::initializer_list<PathCase> cases) {
    // The cases share one folder and run in order, so a later one sees what earlier ones removed.
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HostReply reply = call(commands, command, {{"path", root + "/" + c.name}});
        // A success must carry an empty error text as well, which the next check covers.
        EXPECT_EQ(reply.ok(), c.error.empty());
        EXPECT_EQ(reply.error, c.error);
    }
}

// Larger than one copy chunk, and not a multiple of it.
std::string payload() {
    // 3145733 bytes in all; the odd 5 at the end force a short last chunk.
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    // Neighbouring bytes differ (the first three are 0, 247 and 238), so lost or shifted data does
    // not compare equal as it would in a file of zeros.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 5);
    return bytes;
}

TEST(CommitFile, MovesTheStagedFileAndNeverDestroysTheDestinationOnFailure) {
    struct Case {
        const char* name;
        std::string to;                          // relative to the folder
        // A row that expects an error must set this, because the failure branch dereferences it.
        // The folder of `to` must then exist already, as writeFile creates none.
        std::optional<std::string> before;       // what stood at `to` already
        bool renameFails;                        // as across volumes: the copy path runs
        std::optional<std::size_t> writeBudget;  // bytes the copy may write before ENOSPC
        bool unlinkFails;
        bool stagedMissing;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"into a missing folder",
         "exports/2024/final.mp4",
         std::nullopt,
         false,
         {},
         false,
         false,
         ""},
        {"over an earlier file", "final.mp4", "earlier export", false, {}, false, false, ""},
        {"rename failing copies with the mode bits",
         "final.mp4",
         "earlier export",
         true,
         {},
         false,
         false,
         ""},
        {"copy failing half way", "final.mp4", "earlier export", true, 1024 * 1024, false, false,
         "No space left on device"},
        {"staged file not removable after the copy",
         "final.mp4",
         std::nullopt,
         true,
         {},
         true,
         false,
         ""},
        {"staged file missing",
         "final.mp4",
         "earlier export",
         false,
         {},
         false,
         true,
         "No such file or directory"},
    };
    const std::string bytes = payload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string root = dir.path().toStdString();
        const std::string from = root + "/staging.part";
        const std::string to = root + "/" + c.to;
        if (!c.stagedMissing) {
            writeFile(from, bytes);
            // 0750 has execute bits that a newly created file does not get by default, so a copy
            // that forgets the mode is noticed.
            ASSERT_EQ(::chmod(from.c_str(), 0750), 0);
        }
        if (c.before) writeFile(to, *c.before);
        // Taken after the set-up and before the call: a failed commit has to leave exactly this
        // listing, without new folders either.
        const std::set<std::string> earlier = tree(dir.path());

        // Members that a row does not replace keep their defaults, which work on the real files.
        FileCommandOps ops;
        if (c.renameFails)
            ops.rename = [](const std::string&, const std::string&) {
                // The error a real rename gives between two file systems (EXDEV).
                return std::make_error_code(std::errc::cross_device_link);
            };
        // The counter sits behind a shared_ptr so that copies of the lambda draw on one budget. A
        // write larger than what is left is refused whole: with 1048576 bytes allowed, the 3145733
        // of the payload run out whatever the chunk size.
        if (c.writeBudget)
            ops.write = [left = std::make_shared<std::size_t>(*c.writeBudget)](
                            int fd, const void* data, std::size_t size) -> ssize_t {
                if (size > *left) {
                    errno = ENOSPC;
                    return -1;
                }
                *left -= size;
                return ::write(fd, data, size);
            };
        if (c.unlinkFails)
            ops.unlink = [](const char*) {
                errno = EACCES;
                return -1;
            };
        HostCommands commands(ops);
        const HostReply reply = call(commands, "commit_file", {{"from", from}, {"to", to}});

        if (c.error.empty()) {
            ASSERT_TRUE(reply.ok()) << reply.error;
            EXPECT_TRUE(reply.value.is_null());
            // EXPECT_TRUE on the comparison keeps megabytes of binary out of the log when it
            // fails; EXPECT_EQ would print both strings.
            EXPECT_TRUE(readFile(to) == bytes);
            struct ::stat st {};
            ASSERT_EQ(::stat(to.c_str(), &st), 0);
            // The mask drops the file type and keeps the permission, set-id and sticky bits.
            EXPECT_EQ(st.st_mode & 07777, 0750u);
            // A staged file that cannot be removed does not fail the commit: the destination is
            // complete, so the reply is a success and the source stays behind.
            EXPECT_EQ(QFileInfo::exists(QString::fromStdString(from)), c.unlinkFails);
            std::set<std::string> expected = {c.to};
            if (c.unlinkFails) expected.insert("staging.part");
            // Adds each parent folder of the destination: for "exports/2024/final.mp4" the slashes
            // at 7 and 12 give "exports" and "exports/2024".
            for (auto slash = c.to.find('/'); slash != std::string::npos;
                 slash = c.to.find('/', slash + 1))
                expected.insert(c.to.substr(0, slash));
            EXPECT_EQ(tree(dir.path()), expected);
        } else {
            EXPECT_EQ(reply.kind, HostReplyKind::Failed);
            EXPECT_EQ(reply.error, c.error);
            EXPECT_EQ(readFile(to), *c.before);  // byte for byte
            if (!c.stagedMissing) {
                EXPECT_TRUE(readFile(from) == bytes);
            }
            EXPECT_EQ(tree(dir.path()), earlier);  // no temporary left behind
        }
    }
}

TEST(RemoveFile, RemovesOneFileOrLinkAndNeverAFolder) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    writeFile(root + "/clip.mp4", "clip");
    writeFile(root + "/target.mp4", "target");
    ASSERT_EQ(::symlink((root + "/target.mp4").c_str(), (root + "/link.mp4").c_str()), 0);
    QDir(dir.path()).mkpath("renders/inner");

    HostCommands commands;
    // A path that does not exist counts as removed, so repeating the command is harmless, while a
    // folder is refused even though it could be emptied first.
    expectAnswers(commands, "remove_file", root,
                  {{"clip.mp4", ""},
                   {"link.mp4", ""},
                   {"never-there.mp4", ""},
                   {"renders", "Is a directory"}});
    // The link's target is still there, which shows that the link itself was unlinked and not
    // followed.
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"renders", "renders/inner", "target.mp4"}));
    EXPECT_EQ(readFile(root + "/target.mp4"), "target");
}

TEST(TrashPath, MovesItemsToTheFreedesktopTrash) {
    QTemporaryDir dataHome;
    QTemporaryDir dir;
    // The home trash lies in $XDG_DATA_HOME/Trash, so this keeps the test's items out of the real
    // trash of whoever runs it.
    const test::ScopedEnv xdg("XDG_DATA_HOME", dataHome.path().toStdString());
    const std::string root = dir.path().toStdString();
    writeFile(root + "/clip.mp4", "clip");
    QDir(dir.path()).mkpath("renders/inner");
    writeFile(root + "/renders/inner/frame.png", "frame");
    writeFile(root + "/target.mp4", "target");
    ASSERT_EQ(::symlink((root + "/target.mp4").c_str(), (root + "/link.mp4").c_str()), 0);

    HostCommands commands;
    // Unlike remove_file, a missing path is an error here.
    expectAnswers(commands, "trash_path", root,
                  {{"clip.mp4", ""},
                   {"renders", ""},
                   {"link.mp4", ""},  // the link goes; what it points at stays
                   {"never-there.mp4", "No such file or directory"}});
    for (const char* name : {"clip.mp4", "renders", "link.mp4"}) {
        const std::string info =
            dataHome.path().toStdString() + "/Trash/info/" + name + ".trashinfo";
        // readFile gives an empty string for a missing file, so this also checks that the info
        // file exists.
        EXPECT_TRUE(readFile(info).starts_with("[Trash Info]\n")) << info;
    }
    EXPECT_EQ(tree(dir.path()), std::set<std::string>{"target.mp4"});
    const QString files = dataHome.path() + "/Trash/files";
    // The folder arrives with its contents, and the link is a single entry beside it.
    EXPECT_EQ(tree(files), (std::set<std::string>{"clip.mp4", "link.mp4", "renders",
                                                  "renders/inner", "renders/inner/frame.png"}));
    EXPECT_TRUE(QFileInfo(files + "/link.mp4").isSymLink());
    EXPECT_EQ(readFile(root + "/target.mp4"), "target");
}

}  // namespace
}  // namespace reelmint
