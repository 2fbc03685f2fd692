#include "lib/export_dir.h"

#include "lib/local_storage.h"
#include "lib/text.h"

namespace reelmint {

std::optional<std::string> lastExportDir() {
    try {
        std::optional<std::string> stored = LocalStorage::shared().getItem(EXPORT_DIR_KEY);
        if (!stored || jsTrim(*stored).empty()) return std::nullopt;
        return stored;
    } catch (...) {
        return std::nullopt;
    }
}

void rememberExportDir(std::string_view filePath) {
    // "\" is an ordinary file-name character here, so only "/" ends the folder.
    const std::size_t slash = filePath.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return;
    try {
        LocalStorage& storage = LocalStorage::shared();
        const std::optional<std::string> before = storage.getItem(EXPORT_DIR_KEY);
        if (storage.setItem(EXPORT_DIR_KEY, filePath.substr(0, slash))) return;
        // The settings keep a failed write in memory; put back what the file still holds.
        if (before)
            storage.setItem(EXPORT_DIR_KEY, *before);
        else
            storage.removeItem(EXPORT_DIR_KEY);
    } catch (...) {
        // Remembering the folder is a convenience; the export itself is unaffected.
    }
}

}  // namespace reelmint
