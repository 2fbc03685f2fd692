#include "host/manifest/resource_dir.h"

#include <QCoreApplication>
#include <QDir>

namespace reelmint {

std::string resourceDirFor(std::string_view executableDir) {
    const QString dir =
        QString::fromUtf8(executableDir.data(), static_cast<qsizetype>(executableDir.size()));
    return QDir::cleanPath(QDir(dir).absoluteFilePath(QStringLiteral("../share/reelmint")))
        .toStdString();
}

std::string resourceDir() {
    // applicationDirPath follows symbolic links to the real executable, so a link to it in
    // another bin folder still finds the installation's resources.
    return resourceDirFor(QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace reelmint
