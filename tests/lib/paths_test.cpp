#include "lib/paths.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

TEST(Paths, JoinPathNormalisesAndDropsEmptyParts) {
    EXPECT_EQ(joinPath("C:\\Users\\me/", "/proj/", "", "clip.mp4"), "C:/Users/me/proj/clip.mp4");
    EXPECT_EQ(joinPath("/data/projects//", "p1", INTERNAL_DIR, "timeline.json"),
              "/data/projects/p1/internals/timeline.json");
    EXPECT_EQ(joinPath("relative", "\\a\\b\\"), "relative/a/b");
    EXPECT_EQ(joinPath("", "a", "b"), "a/b");
    EXPECT_EQ(joinPath("/", "tmp"), "/tmp");  // the root keeps its "/"
    EXPECT_EQ(joinPath("/proj", "/"), "/proj");
}

TEST(Paths, AbsolutePathRule) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {
        {"/home/me", true}, {"C:/x", true},       {"c:\\x", true}, {"\\\\server\\share", true},
        {"C:x", false},     {"library/a", false}, {"\\x", false},  {"", false},
        {"1:/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(Paths, UnsafeAgentReferences) {
    struct Case {
        std::string ref;
        bool unsafe;
    };
    const Case cases[] = {
        // Accepted: library ids, file names, aliases, contained relative paths.
        {"media_0123456789ab", false},
        {"media_0123456789ab.mp4", false},
        {"library/clip.mp4", false},
        {"  library/clip.mp4  ", false},
        {"a..b.mp4", false},
        {"Take 2: final.mp4", false},  // a colon after a space is no scheme
        {"my-clip.mp4", false},
        // Escapes.
        {"/etc/passwd", true},
        {"  /etc/passwd", true},
        {"C:\\Windows\\x", true},
        {"\\\\host\\share", true},
        {"../secret.mp4", true},
        {"library/../../secret.mp4", true},
        {"library\\..\\x", true},
        {"..", true},
        // Text another program would read as an option or a protocol.
        {"-i", true},
        {"-filter_complex", true},
        {"http://example.test/a.mp4", true},
        {"file:clip.mp4", true},
        {"concat:a.mp4|b.mp4", true},
        {"subfile,,start,0,end,0,,:x", true},
        {std::string("clip.mp4\0.txt", 13), true},
    };
    for (const auto& c : cases) EXPECT_EQ(isUnsafeAgentRef(c.ref), c.unsafe) << c.ref;
}

TEST(Paths, ClipAbsOfOwnedAndLinkedRows) {
    const Json owned = {{"id", "media_1"}, {"path", "library/a.mp4"}};
    const Json linked = {{"id", "media_2"}, {"path", "D:\\footage\\b.mov"}, {"external", true}};
    const Json notLinked = {{"path", "library\\c.wav"}, {"external", false}};
    EXPECT_EQ(clipAbs("/p/proj/", owned), "/p/proj/library/a.mp4");
    EXPECT_EQ(clipAbs("/p/proj", linked), "D:/footage/b.mov");
    EXPECT_EQ(clipAbs("/p/proj", notLinked), "/p/proj/library/c.wav");
}

}  // namespace
}  // namespace reelmint
