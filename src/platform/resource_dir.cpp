#include "platform/resource_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <mutex>

#include "lib/paths.h"

namespace reelmint {

namespace {

std::optional<std::string> lookUp() {
    if (QCoreApplication::instance() == nullptr) return std::nullopt;
    const QDir bin(QCoreApplication::applicationDirPath());
    // An installation, and the build tree's staged copy beside bin/ (resourceDirFor).
    const QString installed =
        QString::fromStdString(resourceDirFor(bin.absolutePath().toStdString()));
    if (QFileInfo(installed + "/brand.json").isFile())
        return QDir(installed).canonicalPath().toStdString();
    // A build tree: the program lies somewhere below the folder holding resources/.
    QDir dir = bin;
    do {
        const QString candidate = dir.absoluteFilePath("resources");
        if (QFileInfo(candidate + "/brand.json").isFile())
            return QDir(candidate).canonicalPath().toStdString();
    } while (dir.cdUp());
    return std::nullopt;
}

std::optional<std::string> below(std::string_view folder) {
    const std::optional<std::string> root = resourceDir();
    if (!root) return std::nullopt;
    return joinPath(*root, folder);
}

}  // namespace

std::string resourceDirFor(std::string_view executableDir) {
    const QString dir =
        QString::fromUtf8(executableDir.data(), static_cast<qsizetype>(executableDir.size()));
    return QDir::cleanPath(QDir(dir).absoluteFilePath(QStringLiteral("../share/reelmint")))
        .toStdString();
}

std::optional<std::string> resourceDir() {
    static std::mutex mutex;
    static std::optional<std::optional<std::string>> cached;
    const std::lock_guard lock(mutex);
    if (!cached) {
        std::optional<std::string> found = lookUp();
        // Without an application object there is nothing to look from yet; ask again later.
        if (QCoreApplication::instance() == nullptr) return found;
        cached = std::move(found);
    }
    return *cached;
}

std::optional<std::string> bundledBrandDir() {
    return below("brand");
}

std::optional<std::string> bundledFontDir() {
    return below("fonts");
}

}  // namespace reelmint
