// What every widget test here starts from: the themed application and a settings store
// in a temporary file, so no test reads or writes the real user configuration.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace reelmint {
class LocalStorage;
}

namespace reelmint::test {

class UiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    QString storagePath() const;
    // A new store over the same file: what the next run of the editor would see.
    std::shared_ptr<LocalStorage> restartStorage();

    QTemporaryDir dir;
    std::shared_ptr<LocalStorage> storage;

private:
    std::shared_ptr<LocalStorage> previous_;
};

// Sets TOVEL_REDUCED_MOTION for one scope.
class ScopedReducedMotion : public ScopedEnv {
public:
    explicit ScopedReducedMotion(bool on)
        : ScopedEnv("TOVEL_REDUCED_MOTION", on ? std::optional<std::string>("1") : std::nullopt) {}
};

// Mean perceived brightness (0..255) of an image.
double meanLuma(const QImage& image);
// The share of pixels that are pale neutral grey (Qt's default control fill).
double paleGreyShare(const QImage& image);
// True when a colour is close to another (each channel within `tolerance`).
bool near(QColor a, QColor b, int tolerance = 6);

}  // namespace reelmint::test
