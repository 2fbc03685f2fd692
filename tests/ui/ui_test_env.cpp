/*
 * Gives each widget test the themed application and its own settings store, and measures rendered
 * images. SetUp swaps the shared LocalStorage for one over a temporary file and keeps the old one,
 * which TearDown puts back, so the two work as a pair. The image helpers convert to one 32-bit
 * format first, so the source format does not matter.
 */
#include "ui_test_env.h"

#include <QApplication>
#include <algorithm>
#include <cstdlib>

#include "lib/local_storage.h"
#include "ui/theme.h"

namespace reelmint::test {

void UiTest::SetUpTestSuite() {
    // One flag serves all suites derived from UiTest, so the theme is applied once per process.
    static bool themed = false;
    if (themed) return;
    theme::applyTheme(*qApp);
    themed = true;
}

void UiTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    storage = std::make_shared<LocalStorage>(storagePath());
    previous_ = LocalStorage::setShared(storage);
}

void UiTest::TearDown() {
    LocalStorage::setShared(previous_);
}

QString UiTest::storagePath() const {
    return dir.filePath(QStringLiteral("prefs.ini"));
}

std::shared_ptr<LocalStorage> UiTest::restartStorage() {
    storage = std::make_shared<LocalStorage>(storagePath());
    LocalStorage::setShared(storage);
    return storage;
}

double meanLuma(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            sum += 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
        }
    const double n = static_cast<double>(img.width()) * img.height();
    // An image without pixels gives 0 instead of a division by zero.
    return n > 0 ? sum / n : 0;
}

double paleGreyShare(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    double pale = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
            const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
            // (200, 205, 210) counts; (200, 205, 216) has a spread of 16 and does not.
            if (lo > 170 && hi - lo < 16) ++pale;
        }
    const double n = static_cast<double>(img.width()) * img.height();
    return n > 0 ? pale / n : 0;
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace reelmint::test
