// Stills decode to the pixels ffmpeg decodes, and failures name their reason and source.
#include "preview/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "preview/owner_thread.h"
#include "preview/preview_media.h"

namespace reelmint {
namespace {

using test::OwnerThread;
using test::testMedia;

// Compares this loader with ffmpeg's decoding of the same finished file, not with the generated
// pattern. What a lossy format changed while encoding is therefore in both sides and does not
// count as a difference.
TEST(LoadImage, StillsDecodeAsFfmpegDecodesThem) {
    const std::string picture = "testsrc2=s=64x48:d=1";
    // Used twice: to write a single picture from the endless or one-second pattern, and to take a
    // single frame when the reference is decoded.
    const std::vector<std::string> one = {"-frames:v", "1"};
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        // Half-transparent, so straight alpha shows.
        {"still.png", {"-f", "lavfi", "-i", picture + ",format=rgba,colorchannelmixer=aa=0.5"}},
        {"still.jpg", {"-f", "lavfi", "-i", picture, "-q:v", "3"}},
        {"still.webp", {"-f", "lavfi", "-i", picture, "-c:v", "libwebp"}},
        {"still.gif", {"-f", "lavfi", "-i", picture}},
        {"still.bmp", {"-f", "lavfi", "-i", picture}},
        {"still.avif",
         {"-f", "lavfi", "-i", picture, "-c:v", "libaom-av1", "-cpu-used", "8", "-still-picture",
          "1"}},
    };
    OwnerThread owner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // Appended after the input, where ffmpeg reads them as options of the output. A copy of
        // the arguments is extended because the cases are const.
        args.insert(args.end(), one.begin(), one.end());
        const std::string file = testMedia().make(c.name, args);
        const test::ReferenceFrames ref = test::referenceFrames(file, {64, 48}, one);
        // Declared outside the try block so that the checks after it can read the result.
        LoadedImage image;
        try {
            image = owner.await([&] { return loadImage(file); });
        } catch (const ImageLoadError& e) {
            ADD_FAILURE() << e.what();
            // Without this the checks below would compare an image that was never loaded and bury
            // the real reason under further failures. The remaining formats are still tried.
            continue;
        }
        EXPECT_EQ(image.dims, (FrameDims{64, 48}));
        // The reference holds one frame, so index 0 is the whole comparison.
        EXPECT_TRUE(test::samePixels(image.bitmap, ref, 0));
    }
}

TEST(LoadImage, FailuresNameTheReasonAndTheSource) {
    QTemporaryDir dir;
    const std::string text = dir.filePath("notes.png").toStdString();
    {
        // The inner block closes the file before anything loads it, so the buffered text is on
        // disk by then.
        QFile f(QString::fromStdString(text));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture at all, just words\n");
    }
    // A pipe without a writer would block an ordinary open for reading, so this case also guards
    // against waiting on something that is not a file.
    const std::string fifo = dir.filePath("pipe.png").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A real, intact picture. It is refused for its format alone, with the same reason as the
    // plain text that is merely named .png.
    const std::string tiff = testMedia().make(
        "still.tiff", {"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1", "-frames:v", "1"});
    // Only the path is formed; no file is ever created there.
    const std::string missing = dir.filePath("gone.png").toStdString();

    const struct {
        std::string source;
        std::string reason;
    } cases[] = {
        {text, "unsupported image format"},
        {tiff, "unsupported image format"},
        {fifo, "not a regular file"},
        {missing, "No such file or directory"},
        {"library/still.png", "not an absolute file path"},
    };
    OwnerThread owner;
    for (const auto& c : cases) {
        try {
            owner.await([&] { return loadImage(c.source); });
            // Reached only when loadImage returns normally. A source that loads without complaint
            // must count as a failure, or the case would pass unnoticed.
            ADD_FAILURE() << c.source << " loaded";
        } catch (const ImageLoadError& e) {
            // The whole message is compared, so both the reason and the path exactly as it was
            // passed in must appear. The pipe gives "asset fetch failed (not a regular file) for "
            // followed by its path.
            EXPECT_EQ(std::string(e.what()),
                      "asset fetch failed (" + c.reason + ") for " + c.source);
        }
    }
}

}  // namespace
}  // namespace reelmint
