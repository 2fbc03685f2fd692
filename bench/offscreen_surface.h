// An offscreen surface in the preview's GL format for the benchmarks that draw; they run
// on a virtual display (xvfb-run) when the machine has none.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <memory>
#include <string>

#include "preview/preview_renderer.h"

namespace reelmint::bench {

// The surface, or null with `error` set when the benchmark main made no GUI application.
inline std::unique_ptr<QOffscreenSurface> previewSurface(std::string& error) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        error = "no display: run under xvfb-run";
        return nullptr;
    }
    auto surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(previewSurfaceFormat());
    surface->create();
    return surface;
}

}  // namespace reelmint::bench
