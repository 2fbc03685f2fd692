/*
 * Checks that a file's name alone decides its media kind, whether it needs a preview proxy and
 * whether it can be placed; no file is opened. The first test covers how the extension is found,
 * which the kind depends on. The other two cover the proxy choice and the difference between
 * accepting a kind and placing it.
 */
#include "formats/media_formats.h"

#include <gtest/gtest.h>

#include "lib/paths.h"

namespace reelmint {
namespace {

TEST(MediaFormats, KindOfReadsTheLastSegmentsExtension) {
    struct Case {
        const char* name;
        std::optional<MediaKind> kind;
    };
    const Case cases[] = {
        {"clip.mp4", MediaKind::Video},
        {"CLIP.MOV", MediaKind::Video},  // case does not matter
        {"take.Mkv", MediaKind::Video},
        {"photo.HEIC", MediaKind::Image},
        {"song.caf", MediaKind::Audio},
        {"song.tar.flac", MediaKind::Audio},  // the last extension counts
        {"talk.srt", MediaKind::Subtitle},
        {"talk.vtt", MediaKind::Subtitle},
        {"notes.txt", std::nullopt},
        {".mp4", std::nullopt},                     // hidden file: its only dot is first
        {"folder.mp4/clip", std::nullopt},          // the folder's dot is not the file's
        {"C:\\media\\shot.PNG", MediaKind::Image},  // backslash separators too
        {"media_3f9a1c2b4d5e", std::nullopt},       // a library id has no extension
        {"clip.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kindOf(c.name), c.kind) << c.name;
    EXPECT_EQ(extOf("a/b.c/Movie.MP4"), "mp4");
    EXPECT_EQ(extOf("noext"), "");
    // Unlike extOf, finalExtension keeps the dot. It also accepts a name that is nothing but an
    // extension, where kindOf sees a hidden file, and it rejects a suffix containing a hyphen.
    EXPECT_EQ(finalExtension("/outside/Take 1.MOV"), ".mov");
    EXPECT_EQ(finalExtension(".png"), ".png");
    EXPECT_EQ(finalExtension("a.b-c"), "");
    EXPECT_EQ(finalExtension("outside/raw"), "");
}

TEST(MediaFormats, OnlyNonNativePicturesNeedAProxy) {
    for (const char* name : {"a.mkv", "a.webm", "a.avi", "a.tif", "a.tiff", "a.heic", "a.HEIF"})
        EXPECT_TRUE(needsPreviewProxy(name)) << name;
    // Names of audio, subtitle, unknown and extensionless files answer false as well, so false
    // does not mean the file can be previewed.
    for (const char* name : {"a.mp4", "a.m4v", "a.mov", "a.png", "a.jpg", "a.webp", "a.avif",
                             "a.wav", "a.mp3", "a.srt", "a.txt", "noext"})
        EXPECT_FALSE(needsPreviewProxy(name)) << name;
}

TEST(MediaFormats, SubtitlesAreAcceptedButNotPlaceable) {
    EXPECT_TRUE(isPlaceable(MediaKind::Video));
    EXPECT_TRUE(isPlaceable(MediaKind::Image));
    EXPECT_TRUE(isPlaceable(MediaKind::Audio));
    EXPECT_FALSE(isPlaceable(MediaKind::Subtitle));
    // Compared as exact text, so adding, removing or reordering an extension changes the result.
    EXPECT_EQ(extAlternation(MediaKind::Video), "mp4|m4v|mov|webm|mkv|avi");
    EXPECT_EQ(extAlternation(MediaKind::Audio),
              "mp3|wav|m4a|aac|flac|ogg|oga|opus|aiff|aif|aifc|caf");
    EXPECT_EQ(parseMediaKind("subtitle"), MediaKind::Subtitle);
    EXPECT_EQ(parseMediaKind("lottie"), std::nullopt);
}

}  // namespace
}  // namespace reelmint
