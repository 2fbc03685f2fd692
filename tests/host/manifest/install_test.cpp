// Installs the build into a temporary prefix, as a packager would, and checks that what the
// desktop and the program look for is where they look.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "host/lib/updater.h"
#include "host/manifest/app_icon.h"
#include "host/manifest/manifest.h"
#include "platform/resource_dir.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

QString qs(std::string_view text) {
    // The length is passed because a string_view need not end in a NUL.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every file below `dir` by its relative path, with its bytes.
std::map<QString, QByteArray> filesUnder(const QString& dir) {
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is left out, so it appears as missing when two maps are
        // compared. A folder that does not exist gives an empty map.
        if (file.open(QIODevice::ReadOnly))
            files[QDir(dir).relativeFilePath(file.fileName())] = file.readAll();
    }
    return files;
}

// Reads "Key=value" lines without judging the format, which desktop-file-validate does. An
// unreadable file gives an empty map.
std::map<QString, QString> desktopEntryKeys(const QString& path) {
    QFile file(path);
    std::map<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Splits at the first '=', so a value may hold more of them: "Exec=reelmint" has it at 4
        // and gives "Exec" and "reelmint". Group headers and blank lines have none and are
        // skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) keys[line.left(eq)] = line.mid(eq + 1);
    }
    return keys;
}

struct ProgramRun {
    // Stays -1 when the program did not start, ran too long or crashed.
    int exitCode = -1;
    QString output;
};

ProgramRun runProgram(const QString& program, const QStringList& args) {
    QProcess process;
    // Error output is merged in so that a failed check can show the reason.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ProgramRun result;
    // Waits at most five minutes. This is also false when the program could not be started, and
    // errorString then says why.
    if (!process.waitForFinished(300000)) {
        result.output = process.errorString();
        return result;
    }
    // exitCode() means nothing after a crash, so a crash must not pass as 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

TEST(Install, PutsTheProgramItsDesktopEntryIconsAndResourcesWhereTheyAreLookedFor) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    // Installs the finished build tree; the prefix keeps it away from the system folders.
    const ProgramRun install = runProgram(QStringLiteral(REELMINT_CMAKE_COMMAND),
                                          {QStringLiteral("--install"), test::binaryDir(),
                                           QStringLiteral("--prefix"), prefix.path()});
    // Stops here on failure, as everything below reads the installed files.
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    const QDir root(prefix.path());
    const AppIdentity identity = appIdentity();
    const QString id = qs(identity.bundleIdentifier);

    // The desktop entry names the program and icon that were installed.
    const QString entryPath =
        root.filePath(QStringLiteral("share/applications/%1.desktop").arg(id));
    const ProgramRun validate = runProgram(QStringLiteral("desktop-file-validate"), {entryPath});
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    // The validator can print warnings and still exit with 0, so its output has to be empty too.
    EXPECT_TRUE(validate.output.isEmpty()) << validate.output.toStdString();
    const std::map<QString, QString> expected = {
        {"Type", "Application"},
        {"Name", "Reelmint"},
        {"Comment", "Reelmint desktop app"},
        {"Exec", "reelmint"},
        {"Icon", "com.tovel.app"},
        {"Categories", "AudioVideo;Video;AudioVideoEditing;"},
        {"StartupWMClass", "Reelmint"},
    };
    const std::map<QString, QString> entry = desktopEntryKeys(entryPath);
    // Whole maps are compared, so an extra key in the entry fails as much as a missing one.
    EXPECT_EQ(entry, expected);
    // The program is looked up by the name the entry gives, which ties the two together. at()
    // throws if the key is missing, and the test then fails.
    const QFileInfo program(root.filePath(QStringLiteral("bin/") + entry.at("Exec")));
    EXPECT_TRUE(program.isFile() && program.isExecutable()) << program.filePath().toStdString();
    // Icon files are named after the bundle identifier, so the entry finds them only if both are
    // the same.
    EXPECT_EQ(entry.at("Icon"), id);

    // The scalable icon and the sizes drawn from it, each a real picture of its size.
    const QString icons = root.filePath(QStringLiteral("share/icons/hicolor"));
    EXPECT_TRUE(QFileInfo(icons + QStringLiteral("/scalable/apps/%1.svg").arg(id)).isFile());
    for (int size : APP_ICON_SIZES) {
        // For a size of 64 this ends in /64x64/apps/com.tovel.app.png; the first arg() fills both
        // %1.
        const QString png = icons + QStringLiteral("/%1x%1/apps/%2.png").arg(size).arg(id);
        const QImage image(png);
        // A missing or broken file loads as a null image of size 0 by 0, so this stops before a
        // pixel is read from it.
        ASSERT_EQ(image.size(), QSize(size, size)) << png.toStdString();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;                  // rounded corner
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;  // the artwork
    }

    // One lookup finds the resources from the installed program and from the build tree.
    const std::map<QString, QByteArray> source =
        filesUnder(test::sourceDir() + QStringLiteral("/resources"));
    // With no source files, the comparisons below could pass on two empty maps.
    ASSERT_FALSE(source.empty());
    // The lookup starts from the folder that holds the program: <prefix>/bin leads to
    // <prefix>/share/reelmint.
    const std::string installed =
        resourceDirFor(root.filePath(QStringLiteral("bin")).toStdString());
    EXPECT_EQ(installed, root.filePath(QStringLiteral("share/reelmint")).toStdString());
    // Names and bytes must both match, so a resource that is missing, stale or added fails.
    EXPECT_EQ(filesUnder(QString::fromStdString(installed)), source);
    // The build tree has the same bin and share layout, so an uninstalled program finds its
    // resources by the same rule.
    const std::string staged =
        resourceDirFor((test::binaryDir() + QStringLiteral("/bin")).toStdString());
    EXPECT_EQ(staged,
              QDir::cleanPath(test::binaryDir() + QStringLiteral("/share/reelmint")).toStdString());
    EXPECT_EQ(filesUnder(QString::fromStdString(staged)), source);

    // Everything installed is the application's own, so an update may replace the folder.
    EXPECT_NO_THROW(checkSelfContained(prefix.path().toStdString(), applicationInstallLayout()));
}

}  // namespace
}  // namespace reelmint
