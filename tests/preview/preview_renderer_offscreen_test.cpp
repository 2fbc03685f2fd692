/*
 * Checks that, where no OpenGL context can be made, constructing the renderer throws a
 * runtime_error with the exact message that the client tests expect through onError.
 */
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <stdexcept>
#include <string>

#include "preview/preview_renderer.h"

namespace reelmint {
namespace {

TEST(PreviewRendererOffscreen, NoContextIsReported) {
    QOffscreenSurface surface;
    surface.setFormat(previewSurfaceFormat());
    surface.create();
    try {
        PreviewRenderer renderer(&surface);
        FAIL() << "a context was made";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "WebGL2 is not available in this environment");
    }
}

}  // namespace
}  // namespace reelmint
