/*
 * Checks which path the sidecar lookup settles on, then whether the command runner applies the
 * same rules. The lookup test builds a scratch tree of fake programs and passes its directories in
 * explicitly, so the result comes from the files it made. The runner test starts real processes:
 * it needs a working ffprobe, and it tests the message for a missing program only where that
 * program is absent.
 */
#include "platform/sidecar_programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/process_command_runner.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// Makes <dir>/<name>, executable or not; returns its path.
std::string makeFile(const QTemporaryDir& root, const QString& dir, const QString& name,
                     bool executable) {
    QDir(root.path()).mkpath(dir);
    QFile file(QDir(root.filePath(dir)).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    // The mode bits are the only difference between the two kinds of file. The lookup has to tell
    // them apart by permission, since the contents are the same.
    file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
    return file.fileName().toStdString();
}

TEST(LocateSidecar, PrefersTheShippedCopyThenTheInstalledOne) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string app = root.filePath("app").toStdString();
    const std::string bin = root.filePath("bin").toStdString();
    const std::string shipped = makeFile(root, "app", "ffmpeg", true);
    makeFile(root, "bin", "ffmpeg", true);
    makeFile(root, "app", "ffprobe", false);  // not executable: passed over
    const std::string installedProbe = makeFile(root, "bin", "ffprobe", true);
    // A runnable sh sits in the searched directory, so its refusal below comes from its name and
    // not from a failed search.
    makeFile(root, "bin", "sh", true);
    makeFile(root, "bin", "yt-dlp", true);  // reachable only through a relative PATH entry
    // The working directory is state of the whole process, so it is saved here and put back after
    // the loop. Moving it to the root makes "bin" and "./bin" lead to a real yt-dlp, so that case
    // fails only because relative entries are skipped.
    const QString before = QDir::currentPath();
    QDir::setCurrent(root.path());

    struct Case {
        const char* program;
        std::vector<std::string> path;
        std::string found;
        std::string error;
    };
    const Case cases[] = {
        {"ffmpeg", {bin}, shipped, ""},
        {"ffprobe", {bin}, installedProbe, ""},
        {"yt-dlp",
         {".", "", "bin", "./bin"},
         "",
         "yt-dlp is not installed: no copy ships with the application and none was found on "
         "the search path"},
        {"sh",
         {bin},
         "",
         "\"sh\" is not one of the programs this application runs (ffmpeg, ffprobe, yt-dlp, "
         "whisper-cli, reelmint-browser)"},
        {"../bin/ffmpeg", {bin}, "", ""},
        {"/usr/bin/ffmpeg", {bin}, "", ""},
        {"", {bin}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const ProgramLocation where = locateSidecar(c.program, {app}, c.path);
        EXPECT_EQ(where.path, c.found);
        // An empty path must come with a message. Rows that leave error empty accept any wording.
        if (c.found.empty()) {
            EXPECT_FALSE(where.error.empty());
            if (!c.error.empty()) {
                EXPECT_EQ(where.error, c.error);
            }
        }
    }
    QDir::setCurrent(before);
    for (std::string_view name : SIDECAR_BINS) EXPECT_TRUE(isSidecar(name)) << name;
}

TEST(ProcessCommandRunner, RunsOnlyTheSidecarsAndSaysWhichAreMissing) {
    ProcessCommandRunner runner;
    const CommandResult version = runUntilDone(runner.run("ffprobe", {"-version"}));
    EXPECT_EQ(version.code, 0) << version.stderr;
    EXPECT_NE(version.stdout.find("ffprobe version"), std::string::npos);

    const CommandResult refused = runUntilDone(runner.run("sh", {"-c", "echo hi"}));
    EXPECT_EQ(refused.code, -1);
    // The shell would have printed "hi", so empty output shows that it was not started.
    EXPECT_EQ(refused.stdout, "");
    EXPECT_NE(refused.stderr.find("\"sh\" is not one of the programs"), std::string::npos);

    for (const char* absent : {"whisper-cli", "reelmint-browser"}) {
        SCOPED_TRACE(absent);
        // Where the program is installed the message below would not appear, so only that name is
        // skipped.
        if (!QStandardPaths::findExecutable(QString::fromUtf8(absent)).isEmpty()) continue;
        const CommandResult r = runUntilDone(runner.run(absent, {"--help"}));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.stderr, std::string("command failed to run (") + absent + "): " + absent +
                                " is not installed: no copy ships with the application and "
                                "none was found on the search path");
    }
}

}  // namespace
}  // namespace reelmint
