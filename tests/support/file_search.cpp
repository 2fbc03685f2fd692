/*
 * Walks a folder tree, loads the files whole one at a time and compares raw bytes, so binary files
 * are searched as well.
 */
#include "support/file_search.h"

#include <QDirIterator>
#include <QFile>

namespace reelmint::test {

std::vector<std::string> filesContaining(const QString& root, const std::string& needle) {
    std::vector<std::string> found;
    const QByteArray wanted = QByteArray::fromStdString(needle);
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is skipped without notice.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(wanted))
            found.push_back(file.fileName().toStdString());
    }
    return found;
}

}  // namespace reelmint::test
