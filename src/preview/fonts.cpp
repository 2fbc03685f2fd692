/*
 * Registers the caption faces with Qt and publishes completion through one atomic flag, which
 * other threads read without touching the font database.
 */
#include "preview/fonts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <QThread>
#include <atomic>

namespace reelmint {

namespace {

std::atomic<bool> loaded{false};

}  // namespace

void loadBundledFonts() {
    if (loaded.load(std::memory_order_acquire)) return;
    // The font database belongs to the GUI application and its thread.
    const auto* app = qobject_cast<const QGuiApplication*>(QCoreApplication::instance());
    // Returning here leaves the flag unset, so a later call on the right thread can still load the
    // faces.
    if (!app || QThread::currentThread() != app->thread()) return;
    for (const auto& [family, url] : BUNDLED_FONT_URLS) {
        const QString path = QString::fromUtf8(url.data(), qsizetype(url.size()));
        if (QFontDatabase::addApplicationFont(path) < 0)
            qWarning().noquote() << "[preview] caption font failed to load:" << path;
    }
    // Set even when a face failed, so failures are not retried.
    loaded.store(true, std::memory_order_release);
}

bool bundledFontsLoaded() {
    return loaded.load(std::memory_order_acquire);
}

}  // namespace reelmint
