// Project thumbnails: what a good, a missing, a corrupt and an oversized file show, and that
// decoding happens off the main thread.
#include "ui/picker/project_thumb.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::spinUntil;

QByteArray jpegOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG"));
    return bytes;
}

// A JPEG whose frame header claims another size; the data after it stays as it was.
QByteArray withClaimedSize(QByteArray jpeg, int width, int height) {
    for (int i = 0; i + 8 < jpeg.size(); ++i) {
        const auto marker = std::uint8_t(jpeg[i + 1]);
        if (std::uint8_t(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

class ProjectThumbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString projectWith(const char* name, const std::optional<QByteArray>& thumbnail) {
        const QString project = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QDir().mkpath(project + QStringLiteral("/internals")));
        if (thumbnail) {
            QFile file(project + QStringLiteral("/internals/thumbnail.jpg"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*thumbnail);
        }
        return project;
    }

    QTemporaryDir dir;
};

TEST_F(ProjectThumbTest, AnyFailureShowsThePlaceholder) {
    const QByteArray good = jpegOf(480, 270);
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        std::optional<QSize> shown;  // none: the placeholder
    };
    for (const Case& c : {
             // Scaled down to cover the 36 px box: the short side meets it.
             Case{"good", good, QSize(64, 36)},
             Case{"small", jpegOf(20, 30), QSize(20, 30)},
             Case{"missing", std::nullopt, std::nullopt},
             Case{"corrupt", QByteArray("\xFF\xD8\xFF not a picture at all", 24), std::nullopt},
             Case{"huge", withClaimedSize(good, 20000, 20000), std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        ProjectThumb thumb(projectWith(c.name, c.file));
        ASSERT_TRUE(spinUntil([&] { return thumb.settled(); }));
        EXPECT_EQ(thumb.image().isNull(), !c.shown);
        if (c.shown) {
            EXPECT_EQ(thumb.image().size(), *c.shown);
        }
        EXPECT_EQ(thumb.size(), QSize(THUMB_SIZE, THUMB_SIZE));
        // What it paints: the picture's colour, or the grey placeholder.
        const QImage painted = thumb.grab().toImage();
        const QColor middle = painted.pixelColor(painted.width() / 2, painted.height() / 2);
        if (!c.shown) {
            EXPECT_EQ(middle, theme::GREY_800.toQColor());
        } else {
            EXPECT_GT(middle.red(), 150);
        }
    }
}

TEST_F(ProjectThumbTest, DecodesOffTheMainThread) {
    const QString project = projectWith("p", jpegOf(480, 270));
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore gate;
    pool.start([&gate] { gate.acquire(); });  // the pool's one thread is busy

    ProjectThumb thumb(project, THUMB_SIZE, nullptr, &pool);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // The main thread ran on; the picture waits for the pool.
    EXPECT_FALSE(thumb.settled());
    EXPECT_TRUE(thumb.image().isNull());

    gate.release();
    ASSERT_TRUE(spinUntil([&] { return thumb.settled(); }));
    EXPECT_EQ(thumb.image().size(), QSize(64, 36));
    pool.waitForDone();
}

TEST_F(ProjectThumbTest, AThumbGoneBeforeItsPictureIsFine) {
    const QString project = projectWith("p", jpegOf(480, 270));
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore gate;
    pool.start([&gate] { gate.acquire(); });
    auto thumb = std::make_unique<ProjectThumb>(project, THUMB_SIZE, nullptr, &pool);
    thumb.reset();
    gate.release();
    pool.waitForDone();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace
}  // namespace reelmint
