/*
 * Runs the path helpers on plain text, with no file or folder created. Joining and collapsing turn
 * backslashes into "/", and clipAbs yields the same form when it turns a library row into a full
 * path. The other checks classify or take apart a path by its text alone, such as whether it is
 * absolute or whether a reference from an agent has to be refused.
 */
#include "lib/paths.h"

#include <gtest/gtest.h>

#include <utility>

#include "lib/text.h"

namespace reelmint {
namespace {

// A later part cannot restart the path at the root: "/proj/" loses both of its slashes when it
// follows "C:\\Users\\me/".
TEST(Paths, JoinPathNormalisesAndDropsEmptyParts) {
    EXPECT_EQ(joinPath("C:\\Users\\me/", "/proj/", "", "clip.mp4"), "C:/Users/me/proj/clip.mp4");
    EXPECT_EQ(joinPath("/data/projects//", "p1", INTERNAL_DIR, "timeline.json"),
              "/data/projects/p1/internals/timeline.json");
    EXPECT_EQ(joinPath("relative", "\\a\\b\\"), "relative/a/b");
    EXPECT_EQ(joinPath("", "a", "b"), "a/b");
    EXPECT_EQ(joinPath("/", "tmp"), "/tmp");  // the root keeps its "/"
    EXPECT_EQ(joinPath("/proj", "/"), "/proj");
}

TEST(Paths, CollapsePathWritesOneSpelling) {
    const std::pair<std::string, std::string> cases[] = {
        {"/x/load/spell", "/x/load/spell"},
        {"//x//load///spell/", "/x/load/spell"},
        {"/x/load/./spell", "/x/load/spell"},
        {"\\x\\load\\spell", "/x/load/spell"},
        {"/x/../spell", "/x/../spell"},
        {"library/./a.mp4", "library/a.mp4"},
        {"./a", "a"},
        {"/", "/"},
        {"///", "/"},
        {".", "."},
        {"", ""},
    };
    // A ".." stays in place, since removing it with the folder before it could name another
    // location when that folder is a symbolic link. A "." inside a path is dropped, but "." alone
    // survives.
    for (const auto& [in, out] : cases) EXPECT_EQ(collapsePath(in), out) << in;
}

TEST(Paths, SegmentParentAndExtensionReaders) {
    struct Case {
        std::string path;
        std::string last;
        std::string parent;
        std::string extension;
    };
    const Case cases[] = {
        {"/proj/library/Take 1.MOV", "Take 1.MOV", "/proj/library", ".mov"},
        {"/a", "a", "/", ""},  // right under the root: the root is its folder
        {"/", "", "/", ""},
        {"", "", "", ""},
        {"clip.mp4", "clip.mp4", "", ".mp4"},  // no "/" at all: no folder
        {"library/a.b-c", "a.b-c", "library", ""},
        {"dir.d/raw", "raw", "dir.d", ""},
        {"/proj/", "", "/proj", ""},
        {"C:\\media\\shot.PNG", "shot.PNG", "", ".png"},  // "\\" separates on input only
        {".png", ".png", "", ".png"},
        {"clip.", "clip.", "", ""},
        {"a.\xC3\x84", "a.\xC3\x84", "", ""},  // only ASCII letters and digits make one
    };
    for (const auto& c : cases) {
        // The readers differ on separators: for "C:\\media\\shot.PNG" the last segment is cut at
        // the backslash, yet the parent is empty because that reader looks for "/".
        EXPECT_EQ(lastPathSegment(c.path), c.last) << c.path;
        EXPECT_EQ(parentOf(c.path), c.parent) << c.path;
        // The text after the last dot must be non-empty and free of other characters: "clip." has
        // no extension, and the dash in "a.b-c" rules that one out.
        EXPECT_EQ(finalExtension(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(asciiLower("MP4 \xC3\x84 Ab"), "mp4 \xC3\x84 ab");  // other bytes untouched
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
    // A drive letter needs a colon and then a separator. "C:x" is relative to the current folder
    // of that drive, and "1:/x" has no letter.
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
    // Outer spaces do not hide a leading "/", and ".." counts as a whole segment, so "a..b.mp4" is
    // accepted. The row with a NUL is built with its length, 13 bytes, because a plain literal
    // would end after "clip.mp4".
    for (const auto& c : cases) EXPECT_EQ(isUnsafeAgentRef(c.ref), c.unsafe) << c.ref;
}

TEST(Paths, ClipAbsOfOwnedAndLinkedRows) {
    const Json owned = {{"id", "media_1"}, {"path", "library/a.mp4"}};
    const Json linked = {{"id", "media_2"}, {"path", "D:\\footage\\b.mov"}, {"external", true}};
    const Json notLinked = {{"path", "library\\c.wav"}, {"external", false}};
    // The external flag decides here: a linked row ignores the project folder, while a row with
    // the flag absent or false is joined to it.
    EXPECT_EQ(clipAbs("/p/proj/", owned), "/p/proj/library/a.mp4");
    EXPECT_EQ(clipAbs("/p/proj", linked), "D:/footage/b.mov");
    EXPECT_EQ(clipAbs("/p/proj", notLinked), "/p/proj/library/c.wav");
}

}  // namespace
}  // namespace reelmint
