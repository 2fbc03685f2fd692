/*
 * Turns a program name into an absolute path by trying folders in order and taking the first
 * executable file found. locateProgram sends heif-convert to the search path alone and passes
 * other names to locateSidecar, which checks the fixed list before it looks in a folder. The
 * one-argument forms gather the folders afresh on each call.
 */
#include "platform/sidecar_programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <optional>

namespace reelmint {

namespace {

std::optional<std::string> executableIn(const std::string& dir, std::string_view name) {
    const QString folder = QString::fromStdString(dir);
    // An empty name would make QDir use the working folder, so it is turned away together with
    // relative ones.
    if (folder.isEmpty() || QDir::isRelativePath(folder)) return std::nullopt;
    const QFileInfo candidate(
        QDir(folder).filePath(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
    // Folders usually carry the execute bit as well, so that bit alone would let a folder named
    // ffmpeg through.
    if (!candidate.isFile() || !candidate.isExecutable()) return std::nullopt;
    return candidate.absoluteFilePath().toStdString();
}

std::optional<std::string> firstExecutableIn(const std::vector<std::string>& dirs,
                                             std::string_view name) {
    for (const std::string& dir : dirs)
        if (auto path = executableIn(dir, name)) return path;
    return std::nullopt;
}

std::string sidecarList() {
    std::string list;
    for (std::string_view name : SIDECAR_BINS) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

}  // namespace

bool isSidecar(std::string_view program) {
    return std::find(SIDECAR_BINS.begin(), SIDECAR_BINS.end(), program) != SIDECAR_BINS.end();
}

std::vector<std::string> bundledSidecarDirs() {
    // Qt needs the application object to know the program's folder; without one, the lookup goes
    // on to the search path.
    if (!QCoreApplication::instance()) return {};
    const QDir appDir(QCoreApplication::applicationDirPath());
    // For a program in /usr/bin the second folder is /usr/libexec/reelmint, with the ".." folded
    // away by cleanPath.
    return {appDir.absolutePath().toStdString(),
            QDir::cleanPath(appDir.absoluteFilePath(QStringLiteral("../libexec/reelmint")))
                .toStdString()};
}

std::vector<std::string> searchPathDirs() {
    std::vector<std::string> dirs;
    // An empty PATH entry traditionally means the working folder; skipping it turns /usr/bin::/bin
    // into two folders.
    const QStringList entries =
        qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : entries) dirs.push_back(entry.toStdString());
    return dirs;
}

ProgramLocation locateSidecar(std::string_view program, const std::vector<std::string>& bundledDirs,
                              const std::vector<std::string>& searchPath) {
    ProgramLocation found;
    if (!isSidecar(program)) {
        found.error.append("\"").append(program).append("\" is not one of the programs this ");
        found.error.append("application runs (").append(sidecarList()).append(")");
        return found;
    }
    // The bundled folders are all tried before the first search path folder, so a shipped copy
    // beats an installed one.
    for (const auto* dirs : {&bundledDirs, &searchPath}) {
        if (auto path = firstExecutableIn(*dirs, program)) {
            found.path = std::move(*path);
            return found;
        }
    }
    found.error.append(program).append(
        " is not installed: no copy ships with the application and none was found on the "
        "search path");
    return found;
}

ProgramLocation locateSidecar(std::string_view program) {
    return locateSidecar(program, bundledSidecarDirs(), searchPathDirs());
}

ProgramLocation locateProgram(std::string_view program, const std::vector<std::string>& bundledDirs,
                              const std::vector<std::string>& searchPath) {
    if (program != HEIF_CONVERT_BIN) return locateSidecar(program, bundledDirs, searchPath);
    ProgramLocation found;
    if (auto path = firstExecutableIn(searchPath, program)) {
        found.path = std::move(*path);
        return found;
    }
    found.error.append(program).append(" is not installed: none was found on the search path");
    return found;
}

ProgramLocation locateProgram(std::string_view program) {
    return locateProgram(program, bundledSidecarDirs(), searchPathDirs());
}

}  // namespace reelmint
