// Builds every primitive in one window. With REELMINT_GALLERY_PNG naming a file, the
// window is saved there as a screenshot of the theme.
#include "gallery.h"

#include <gtest/gtest.h>

#include <QTest>

#include "ui/drag.h"
#include "ui/halo.h"
#include "ui/overlay.h"
#include "ui/pane.h"
#include "ui/pane_section.h"
#include "ui/shimmer_label.h"
#include "ui/spinner.h"
#include "ui_test_env.h"

namespace reelmint::test {
namespace {

class GalleryTest : public UiTest {};

TEST_F(GalleryTest, EveryPrimitiveShowsTogetherOnADarkTheme) {
    Gallery gallery;
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    gallery.showDragGhost();

    EXPECT_EQ(gallery.findChildren<Pane*>().size(), 3);
    EXPECT_GE(gallery.findChildren<PaneSection*>().size(), 5);
    EXPECT_TRUE(gallery.findChild<Overlay*>()->isVisible());
    EXPECT_TRUE(gallery.findChild<Spinner*>()->isSpinning());
    EXPECT_TRUE(gallery.findChild<Halo*>()->isVisible());
    ASSERT_NE(dragGhost(), nullptr);
    EXPECT_TRUE(dragGhost()->isVisible());

    QTest::qWait(300);  // let the animations move off their first frame
    const QImage shot = gallery.grab().toImage();
    EXPECT_LT(meanLuma(shot), 40);
    const QString path = qEnvironmentVariable("REELMINT_GALLERY_PNG");
    if (!path.isEmpty()) {
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }

    QTest::mouseRelease(gallery.windowHandle(), Qt::LeftButton, {},
                        gallery.lane->mapTo(&gallery, gallery.lane->rect().center()));
    EXPECT_EQ(dragGhost(), nullptr);
}

}  // namespace
}  // namespace reelmint::test
