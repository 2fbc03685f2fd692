/*
 * Pins down the text and choices the library list shows: size labels, icons, mention kinds, the
 * flattened media order, the stored view, and relink and import messages. Most tests run a table
 * of inputs through free functions; the tree test builds its nodes with file() and dir(), and the
 * view test goes through a real LocalStorage on a temporary file.
 */
#include "ui/files/library_items.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "lib/local_storage.h"
#include "store/import_jobs.h"

namespace reelmint::test {
namespace {

TEST(LibraryItems, SizesByUnit) {
    // The raw byte count picks the unit and rounding comes after, so 1048575 stays in K and shows
    // 1024K. K values round to whole numbers with halves going up: 1535 is 1.499K and gives 1K,
    // 1536 is 1.5K and gives 2K. M is the largest unit, so 10 GiB reads 10240.0M.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0B"},         {1023, "1023B"},          {1024, "1K"},      {1536, "2K"},
        {1535, "1K"},      {1048575, "1024K"},       {1048576, "1.0M"}, {1572864, "1.5M"},
        {5347737, "5.1M"}, {10737418240, "10240.0M"}};
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(formatFileSize(bytes), shown) << bytes;
}

TEST(LibraryItems, IconsAndMentionKindsByName) {
    struct Case {
        const char* name;
        const char* icon;
        bool media;
        const char* mention;
    };
    // The three answers are independent. A subtitle counts as media yet has the document icon, and
    // names that are neither image nor audio fall back to "video". A bare ".mp4" is media by its
    // ending but gets no film icon, while "mp4" without a dot is not media.
    const std::vector<Case> cases{{"clip.MP4", "🎬", true, "video"},
                                  {"still.jpeg", "🖼", true, "image"},
                                  {"song.flac", "🎵", true, "audio"},
                                  {"talk.srt", "📄", true, "video"},
                                  {"project.json", "🧾", false, "video"},
                                  {"chat.JSONL", "🧾", false, "video"},
                                  {"notes.txt", "📄", false, "video"},
                                  {"mp4", "📄", false, "video"},
                                  {".mp4", "📄", true, "video"}};
    for (const Case& c : cases) {
        EXPECT_EQ(kindIcon(c.name), c.icon) << c.name;
        EXPECT_EQ(isMediaName(c.name), c.media) << c.name;
        EXPECT_EQ(mediaMentionKind(c.name), c.mention) << c.name;
    }
}

FileNode file(std::string name) {
    FileNode node;
    // The path must be built before name is moved from on the next line.
    node.path = "library/" + name;
    node.name = std::move(name);
    return node;
}

FileNode dir(std::string name, std::vector<FileNode> children) {
    FileNode node;
    node.name = std::move(name);
    node.path = "library/" + node.name;
    node.type = FileNodeType::Dir;
    node.children = std::move(children);
    return node;
}

TEST(LibraryItems, MediaOfATreeDepthFirstWithoutFoldersOrOtherFiles) {
    // Deep sits between two files of A, so d.wav must come out between a1.mp4 and a2.png.
    const std::vector<FileNode> tree{
        dir("A",
            {file("a1.mp4"), dir("Deep", {file("d.wav"), file("readme.txt")}), file("a2.png")}),
        dir("Empty", {}), file("b.mov"), file("notes.json"), file("c.mp3")};
    std::vector<std::string> names;
    for (const FileNode* node : flattenMedia(tree)) names.push_back(node->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a1.mp4", "d.wav", "a2.png", "b.mov", "c.mp3"}));
    EXPECT_TRUE(folderOpenByDefault(0));
    EXPECT_FALSE(folderOpenByDefault(1));
    EXPECT_FALSE(folderOpenByDefault(2));
}

TEST(LibraryItems, ViewIsListOnlyWhenStoredSo) {
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("prefs.ini"));
    EXPECT_EQ(readLibraryView(storage), LibraryView::Thumbnails);
    storeLibraryView(storage, LibraryView::List);
    EXPECT_EQ(storage.getItem(LIBRARY_VIEW_KEY), std::optional<std::string>("list"));
    EXPECT_EQ(readLibraryView(storage), LibraryView::List);
    // Only the exact lowercase "list" selects the list; anything else reads as thumbnails, as does
    // a missing key.
    for (const char* other : {"thumbnails", "LIST", "", "grid"}) {
        storage.setItem(LIBRARY_VIEW_KEY, other);
        EXPECT_EQ(readLibraryView(storage), LibraryView::Thumbnails) << other;
    }
}

TEST(LibraryItems, RelinkMessages) {
    EXPECT_EQ(relinkMessage(1, 0), "Relinked 1 file.");
    EXPECT_EQ(relinkMessage(3, 0), "Relinked 3 files.");
    EXPECT_EQ(relinkMessage(2, 1), "Relinked 2; 1 still offline.");
    EXPECT_EQ(relinkMessage(0, 0), "Relinked 0 files.");
}

TEST(LibraryItems, ImportCardTextAndFill) {
    struct Case {
        std::optional<double> fraction;
        const char* phase;
        std::optional<int> percent;
        const char* text;
    };
    // The percentage rounds, so 0.425 gives 43. Without a fraction there is no percentage and the
    // text is "analysing…" even while reading; in the analysing phase that text wins over 100%.
    const std::vector<Case> cases{{std::nullopt, IMPORT_PHASE_READING, std::nullopt, "analysing…"},
                                  {0.0, IMPORT_PHASE_READING, 0, "0%"},
                                  {0.42, IMPORT_PHASE_READING, 42, "42%"},
                                  {0.425, IMPORT_PHASE_READING, 43, "43%"},
                                  {1.0, IMPORT_PHASE_ANALYSING, 100, "analysing…"}};
    for (const Case& c : cases) {
        ImportJob job{"/m/a.mp4", "a.mp4", c.fraction, c.phase};
        EXPECT_EQ(importPercent(job), c.percent);
        EXPECT_EQ(importStatusText(job), c.text);
    }
}

}  // namespace
}  // namespace reelmint::test
