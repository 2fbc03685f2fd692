#include "storage/project_key.h"

#include <QFileInfo>
#include <QString>

#include "lib/paths.h"

namespace reelmint {

namespace {

// `path` (absolute, collapsed) with every symbolic link of its longest existing head
// resolved; the part below what exists is kept as written, so a folder keeps its key from
// before it is made to after.
std::string withLinksResolved(const std::string& path) {
    std::string head = path;
    std::string tail;
    while (head.size() > 1) {
        const QString real = QFileInfo(QString::fromStdString(head)).canonicalFilePath();
        if (!real.isEmpty()) {
            std::string resolved = real.toStdString();
            if (resolved == "/") resolved.clear();
            return resolved + tail;
        }
        const auto slash = head.rfind('/');
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
    return path;
}

}  // namespace

std::string projectDirKey(std::string_view projectDir) {
    std::string key = collapsePath(projectDir);
    if (key.starts_with('/')) key = withLinksResolved(key);
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

std::string projectDirPath(std::string_view projectDir) {
    std::string path = normalizeSeparators(projectDir);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace reelmint
