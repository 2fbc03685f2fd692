#include "preview/fonts.h"

#include <QDebug>
#include <QFontDatabase>
#include <QString>
#include <mutex>

namespace reelmint {

void loadBundledFonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& [family, url] : BUNDLED_FONT_URLS) {
            const QString path = QString::fromUtf8(url.data(), qsizetype(url.size()));
            if (QFontDatabase::addApplicationFont(path) < 0)
                qWarning().noquote() << "[preview] caption font failed to load:" << path;
        }
    });
}

}  // namespace reelmint
