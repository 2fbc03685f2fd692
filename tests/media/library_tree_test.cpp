/*
 * Seeds project folders, lists their library and compares the resulting tree, on an in-memory and
 * a local file system. Each test seeds files and then either walks the folder directly with
 * walkProjectDir or goes through a project store with listProjectFiles, which also merges in the
 * linked media of the catalogue. runUntilDone drives the asynchronous listing to its result. Most
 * results are flattened by describe into one line per node, parents before children, with a
 * trailing slash on folders and a mark on offline media, so one comparison covers order, nesting
 * and omissions.
 */
#include "media/library_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media_test_helpers.h"
#include "platform/desktop_store.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using Strings = std::vector<std::string>;

// Padding to four digits makes name order equal number order: f0999 sorts before f1000, whereas an
// unpadded f999 would come after it.
std::string numbered(const char* prefix, int i, const char* ext) {
    return fmt::format("{}{:04}{}", prefix, i, ext);
}

using LibraryTree = FsFixture;

// The name _c.mov shows which case is compared: "_" sorts before "a" but after "A", so it precedes
// A.png only when names are lower-cased.
TEST_P(LibraryTree, ShowsOnlyTheLibraryFoldersFirstByLowerCasedName) {
    seed("proj/internals/project.json", "{}");
    seed("proj/internals/library.json", "{}");
    seed("proj/.DS_Store", "");
    seed("proj/notes.txt", "");
    seed("proj/library/b.mp4", "");
    seed("proj/library/A.png", "");
    seed("proj/library/_c.mov", "");
    seed("proj/library/.hidden.mp4", "");
    seed("proj/library/library.json", "{}");
    seed("proj/library/Zed/c.wav", "");
    seed("proj/library/alpha/d.srt", "");
    seed("proj/library/alpha/library.json/x.mp4", "");  // a folder of that name hides too
    seed("proj/library/.cache/e.mp4", "");
    auto fs = makeFs();

    const auto tree = runUntilDone(walkProjectDir(fs, path("proj")));
    EXPECT_EQ(describe(tree),
              (Strings{"library/", "library/alpha/", "library/alpha/d.srt", "library/Zed/",
                       "library/Zed/c.wav", "library/_c.mov", "library/A.png", "library/b.mp4"}));
}

TEST_P(LibraryTree, FoldersBelowTheDepthLimitAreListedWithoutContents) {
    std::string rel = "proj/library";
    // Builds d1 to d10, two levels past the last one listed, with a file at the bottom that must
    // not appear.
    for (int depth = 1; depth <= 10; ++depth) rel += "/d" + std::to_string(depth);
    seed(rel + "/deep.mp4", "");
    auto fs = makeFs();

    const auto tree = runUntilDone(walkProjectDir(fs, path("proj")));
    const Strings lines = describe(tree);
    // back() on an empty vector is undefined, so an empty result has to end the test here.
    ASSERT_FALSE(lines.empty());
    // library is at depth 0, d1 at depth 1, ... d8 at depth 8: listed, but empty.
    EXPECT_EQ(lines.back(), "library/d1/d2/d3/d4/d5/d6/d7/d8/");
    // Nine lines are library plus d1 to d8; d9, d10 and deep.mp4 are absent.
    EXPECT_EQ(lines.size(), 9u);
}

TEST_P(LibraryTree, OneEntryBudgetForTheWholeWalk) {
    // 4,000 entries in all: library, sub, sub's 10 files, then the first 3,988 files.
    for (int i = 0; i < 10; ++i) seed(numbered("proj/library/sub/s", i, ".wav"), "");
    // More files than the budget can hold: 1,007 of the 4,995 are left out.
    for (int i = 0; i < 4995; ++i) seed(numbered("proj/library/f", i, ".mp4"), "");
    auto fs = makeFs();

    const auto tree = runUntilDone(walkProjectDir(fs, path("proj")));
    ASSERT_EQ(tree.size(), 1u);
    const auto& library = tree[0].children;
    // The direct children are sub and 3,988 files. If sub's ten files were not charged to the
    // shared budget, the files would run on to f3997.
    ASSERT_EQ(library.size(), 1u + 3988u);
    EXPECT_EQ(library[0].children.size(), 10u);
    EXPECT_EQ(library[1].name, "f0000.mp4");
    EXPECT_EQ(library.back().name, "f3987.mp4");
}

TEST_P(LibraryTree, AFolderThatCannotBeListedShowsEmpty) {
    seed("proj/library/broken/a.mp4", "");
    seed("proj/library/fine/b.mp4", "");
    auto fs = makeFs();
    const std::string broken = path("proj/library/broken");
    // The hook fails only the listing of this one folder. The folder keeps its own line without
    // a.mp4, and the walk goes on to its sibling.
    fs->onCall([&](const FsCall& call) {
        if (call.op == "readDir" && call.path == broken)
            throw FsError(FsErrorKind::Other, broken + ": Permission denied");
    });
    const auto tree = runUntilDone(walkProjectDir(fs, path("proj")));
    EXPECT_EQ(describe(tree),
              (Strings{"library/", "library/broken/", "library/fine/", "library/fine/b.mp4"}));

    // Without a listing operation there is no tree at all.
    EXPECT_TRUE(
        runUntilDone(walkProjectDir(makeFs({FsCapability::ReadDir}), path("proj"))).empty());
}

TEST_P(LibraryTree, LinkedMediaJoinsTheLibraryContents) {
    seed("proj/library/own.mp4", "");
    seed("proj/library/Clips/x.mov", "");
    seed("outside/Present.mov", "");
    // The rows cover each source of a shown name: a given name wins over the path, a missing one
    // falls back to the file name (lost.mp4), and with no path either the id is shown. The owned
    // row adds no second line for own.mp4.
    seed("proj/internals/library.json",
         catalogueText({ownedRow("media_own", "library/own.mp4"),
                        linkedRow("media_p", path("outside/Present.mov"), "Present.mov"),
                        linkedRow("media_g", path("gone/lost.mp4")), linkedRow("media_bare", ""),
                        linkedRow("media_a", path("outside/renamed.wav"), "a first.wav")}));
    auto fs = makeFs();
    auto store = ProjectStoreAccess::create(path("proj"), fs);

    const auto tree = runUntilDone(listProjectFiles("proj_1", store));
    // Unlike the plain walk, the result has no line for library itself: its contents form the top
    // level, and linked files are sorted among its own files.
    EXPECT_EQ(describe(tree),
              (Strings{"library/Clips/", "library/Clips/x.mov", "a first.wav @ media_a (offline)",
                       "lost.mp4 @ media_g (offline)", "media_bare (offline)", "library/own.mp4",
                       "Present.mov @ media_p"}));
}

TEST_P(LibraryTree, FilesCarryTheirSizesFoldersAndOfflineFilesNone) {
    seed("proj/library/a.mp4", std::string(1536, 'x'));
    // An empty file must report 0, which is distinct from the missing size of a folder or an
    // offline file.
    seed("proj/library/Sub/empty.wav", "");
    seed("outside/p.mov", std::string(10, 'x'));
    seed("proj/internals/library.json",
         catalogueText({linkedRow("media_p", path("outside/p.mov"), "p.mov"),
                        linkedRow("media_g", path("gone/lost.mp4"), "lost.mp4")}));
    auto store = ProjectStoreAccess::create(path("proj"), makeFs());

    const auto tree = runUntilDone(listProjectFiles("proj_1", store));
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> sizes;
    // A lambda cannot name itself, so it receives itself as an argument to recurse. Each node is
    // recorded before its children, which puts Sub ahead of empty.wav.
    const auto collect = [&](const auto& self, const std::vector<FileNode>& nodes) -> void {
        for (const FileNode& node : nodes) {
            sizes.emplace_back(node.name, node.size);
            self(self, node.children);
        }
    };
    collect(collect, tree);
    using Sized = std::pair<std::string, std::optional<std::uint64_t>>;
    // A linked file that is present has its size read from outside the project; a missing one has
    // none.
    EXPECT_EQ(sizes, (std::vector<Sized>{{"Sub", std::nullopt},
                                         {"empty.wav", 0},
                                         {"a.mp4", 1536},
                                         {"lost.mp4", std::nullopt},
                                         {"p.mov", 10}}));
}

// A missing library folder counts as empty rather than as a failure, so the catalogue's entries
// still appear.
TEST_P(LibraryTree, WithoutALibraryFolderOnlyLinkedMediaShows) {
    seed("proj/internals/library.json",
         catalogueText({linkedRow("media_p", path("outside/p.mov"), "p.mov")}));
    seed("outside/p.mov", "");
    auto store = ProjectStoreAccess::create(path("proj"), makeFs());
    EXPECT_EQ(describe(runUntilDone(listProjectFiles("proj_1", store))),
              (Strings{"p.mov @ media_p"}));
}

TEST_P(LibraryTree, DefaultsToTheEditorsStoreOfTheLoadedProject) {
    seed("proj/library/a.mp4", "");
    auto store = ProjectStoreAccess::create(path("proj"), makeFs());
    EXPECT_TRUE(runUntilDone(listProjectFiles("proj_1")).empty());  // no editor store

    EditorStoreProvider editor;
    // Answers a store for proj_1 alone; the null given for other ids leads to the empty tree
    // expected at the end.
    editor.loadedStore = [&](const std::string& id) { return id == "proj_1" ? store : nullptr; };
    // The override lasts as long as this variable, so it has to be held through the listings
    // below.
    const auto installed = editorStoreSeam().overrideForScope(editor);
    EXPECT_EQ(describe(runUntilDone(listProjectFiles("proj_1"))), (Strings{"library/a.mp4"}));
    EXPECT_TRUE(runUntilDone(listProjectFiles("other_1")).empty());
}

// Runs every test above on both backends, so the expected order and errors cannot depend on one
// file system.
INSTANTIATE_TEST_SUITE_P(Fs, LibraryTree, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

}  // namespace
}  // namespace reelmint::test
