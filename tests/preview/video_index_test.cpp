// Finding a file's index: how much of the file it costs, and where the search gives up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "preview/owner_thread.h"
#include "preview/preview_media.h"
#include "preview/source_session.h"

namespace reelmint {
namespace {

using test::OwnerThread;
using test::SourceSession;
using test::testMedia;

TEST(VideoIndex, AnIndexBehindALargeMediaBoxCostsLittleReading) {
    // 170 s of uncompressed stereo beside a small picture: over 30 MB of media data with the
    // index written after it, as a recorder writes it.
    const std::string file = testMedia().make(
        "index-at-end.mov", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=170", "-f", "lavfi",
                             "-i", "anoisesrc=d=170:r=48000", "-ac", "2", "-c:v", "libx264",
                             "-preset", "ultrafast", "-g", "20", "-c:a", "pcm_s16le"});
    ASSERT_GT(QFileInfo(QString::fromStdString(file)).size(), 30'000'000);
    const test::ReferenceFrames ref =
        test::referenceFrames(file, {64, 48}, {"-map", "0:v", "-vf", "select=eq(n\\,1000)"});
    ASSERT_EQ(ref.count(), 1);

    OwnerThread owner;
    SourceSession source(owner, file);
    source.ready();
    EXPECT_LT(source.on([](VideoSource& s) { return s.indexBytesRead(); }), 1024 * 1024);
    EXPECT_TRUE(test::samePixels(source.frameAt(100.0), ref, 0));
}

// `prefix` bytes of empty boxes ahead of a whole file (sparse, so nothing is written).
std::string behindEmptyBoxes(const QTemporaryDir& dir, const std::string& file,
                             std::int64_t prefix) {
    QFile in(QString::fromStdString(file));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray body = in.readAll();
    const std::string out = dir.filePath("prefixed.mp4").toStdString();
    const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, prefix + body.size()), 0);
    constexpr std::int64_t BOX = 16 * 1024;
    const unsigned char header[8] = {0, 0, BOX >> 8 & 0xff, 0, 'f', 'r', 'e', 'e'};
    for (std::int64_t at = 0; at < prefix; at += BOX)
        EXPECT_EQ(::pwrite(fd, header, sizeof header, at), 8);
    EXPECT_EQ(::pwrite(fd, body.constData(), static_cast<std::size_t>(body.size()), prefix),
              body.size());
    ::close(fd);
    return out;
}

TEST(VideoIndex, NoIndexWithinTheFirst64MiBFailsAsUndecodable) {
    const std::string clip = test::h264Clip("10", "64x48", "1", {"-movflags", "+faststart"});
    const struct {
        std::int64_t prefix;
        bool found;
    } cases[] = {{1 << 20, true}, {70 << 20, false}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const std::string file = behindEmptyBoxes(dir, clip, c.prefix);
        OwnerThread owner;
        SourceSession source(owner, file);
        if (c.found) {
            EXPECT_NO_THROW(source.ready()) << c.prefix;
        } else {
            try {
                source.ready();
                ADD_FAILURE() << "an index past the budget was found";
            } catch (const VideoSourceError& e) {
                EXPECT_STREQ(e.what(), "no sample index found (no moov)");
            }
        }
    }
}

}  // namespace
}  // namespace reelmint
