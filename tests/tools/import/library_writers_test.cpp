/*
 * Exercises importing clips into a project's library and catalogue on an in-memory file system,
 * with a fault-injecting layer between the store and the memory. Writers run to completion through
 * the store, and the checks then read the catalogue and library/ straight from memory, so an
 * injected fault can't disturb the check itself. The cases cover matching by content, refusal of
 * an oversized image, clean-up after a failed rename or commit, two overlapping imports, and
 * placeholders on their way from pending to finished or failed.
 */
#include "tools/import/library_writers.h"

#include <gtest/gtest.h>

#include "media/catalogue_rows.h"
#include "project/errors.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::runUntilDone;

constexpr const char* DIR = "/p";

// Refuses every commit as a closing project's document does.
class ClosingAuthority : public MutationAuthority {
public:
    std::string documentSessionId() const override { return "s"; }
    QCoro::Task<void> runMutation(MutationRequest,
                                  std::function<QCoro::Task<void>(MutationContextPtr)>) override {
        // The co_return below is never reached, but it makes this function a coroutine, so the
        // error travels in the returned task and surfaces when that is awaited instead of at the
        // call.
        throw ProjectClosingError();
        co_return;
    }
};

class LibraryWriters : public ::testing::Test {
protected:
    void SetUp() override {
        memory->addDir(std::string(DIR) + "/internals");
        store = ProjectStoreAccess::create(DIR, fs);
    }
    Json catalogue() const {
        // A catalogue that was never written reads as an empty object, so asking it for "clips"
        // gives null instead of an error.
        return parseJson(memory->fileText(catalogueFilePath(DIR)).value_or("{}")).value();
    }
    // The files placed in library/.
    std::vector<std::string> library() const {
        std::vector<std::string> files;
        for (const std::string& path : memory->paths("/p/library")) {
            if (memory->fileText(path)) files.push_back(path);
        }
        return files;
    }
    // `owned` says whether the importer may remove the staged file: true for a spool under
    // internals/cache/tmp, false for a user's file that has to stay where it is.
    StagedFile stage(const std::string& path, bool owned) {
        return runUntilDone(stageByPath(store, path, owned));
    }

    std::shared_ptr<test::MemoryFs> memory = std::make_shared<test::MemoryFs>();
    // Wraps `memory`, so it must be declared after it: members are initialized in declaration
    // order.
    std::shared_ptr<test::FaultyFs> fs = std::make_shared<test::FaultyFs>(memory);
    ProjectStorePtr store;
};

TEST_F(LibraryWriters, SameBytesGiveOneRowWhicheverWayTheyCome) {
    memory->addFile("/src/clip.mp4", "same bytes");
    memory->addFile("/p/internals/cache/tmp/dl-1", "same bytes");
    // The first import links: the staged file is not owned and its path is passed as the last
    // argument, so the row points at /src and nothing is put into library/.
    const auto linked =
        runUntilDone(registerLibraryClip(store, stage("/src/clip.mp4", false), "clip.mp4",
                                         MediaKind::Video, std::nullopt, "/src/clip.mp4"));
    EXPECT_FALSE(linked.existed);
    EXPECT_EQ(linked.path, "/src/clip.mp4");
    const auto copied = runUntilDone(registerLibraryClip(
        store, stage("/p/internals/cache/tmp/dl-1", true), "other.mp4", MediaKind::Video));
    // Inline bytes without a name still match, because the lookup goes by content; the row keeps
    // the name and path of the first import.
    const auto inline_ =
        runUntilDone(registerLibraryClip(store, QByteArray("same bytes"), "", MediaKind::Video));
    for (const auto& again : {copied, inline_}) {
        EXPECT_TRUE(again.existed);
        EXPECT_EQ(again.id, linked.id);
        EXPECT_EQ(again.path, "/src/clip.mp4");
        EXPECT_EQ(again.filename, "clip.mp4");
    }
    const Json rows = catalogue()["clips"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["external"], true);
    EXPECT_EQ(rows[0]["added_by"], "import_reference");
    EXPECT_EQ(rows[0]["size_bytes"], 10);
    // The linked file stays; the owned spool that found the row is gone.
    EXPECT_TRUE(memory->fileText("/src/clip.mp4"));
    EXPECT_FALSE(memory->fileText("/p/internals/cache/tmp/dl-1"));
    EXPECT_TRUE(library().empty());
}

TEST_F(LibraryWriters, CopiesInUnderTheContentAddress) {
    memory->addFile("/p/internals/cache/tmp/dl-2", "picture");
    const auto clip = runUntilDone(
        registerLibraryClip(store, stage("/p/internals/cache/tmp/dl-2", true), "Photo.JPEG",
                            MediaKind::Image, Json{{"url", "https://x"}}));
    // The stored name is the clip id plus the extension of the given name in lower case, so
    // Photo.JPEG ends in .jpeg.
    EXPECT_EQ(clip.path, "library/" + clip.id + ".jpeg");
    EXPECT_EQ(memory->fileText("/p/" + clip.path), "picture");
    const Json row = catalogue()["clips"][0];
    EXPECT_EQ(row["added_by"], "import_media");
    EXPECT_EQ(row["source"]["url"], "https://x");
    // Only a linked row carries `external`; for a copied file the key is absent, not false.
    EXPECT_FALSE(row.contains("external"));
    EXPECT_TRUE(row["added_at"].is_number_float());
}

TEST_F(LibraryWriters, ImportsInARowSeeWhatAnotherWriterChangedBetweenThem) {
    const auto import = [&](const char* bytes, const char* name) {
        return runUntilDone(registerLibraryClip(store, QByteArray(bytes), name, MediaKind::Video));
    };
    const auto ids = [&] {
        std::vector<std::string> out;
        const Json rows = catalogue()["clips"];
        for (const Json& row : rows) out.push_back(row["id"]);
        return out;
    };
    const auto first = import("one", "one.mp4");
    // Another writer renames the first row and adds one of its own.
    Json outside = catalogue();
    outside["clips"][0]["filename"] = "ONE.mp4";
    outside["clips"].push_back({{"id", "media_outside"}, {"path", "library/x.mp4"}});
    // Written into memory behind the store's back, so the next import can notice the change only
    // by reading the catalogue again.
    memory->addFile(catalogueFilePath(DIR), toJsonText(outside));
    const auto second = import("two", "two.mp4");
    const auto third = import("three", "three.mp4");
    // New rows go to the end and the foreign row keeps its place. Writing from a remembered copy
    // would lose media_outside and bring back the old name one.mp4.
    EXPECT_EQ(ids(), (std::vector<std::string>{first.id, "media_outside", second.id, third.id}));
    EXPECT_EQ(catalogue()["clips"][0]["filename"], "ONE.mp4");
    const auto again = import("one", "other.mp4");
    EXPECT_TRUE(again.existed);
    EXPECT_EQ(again.filename, "ONE.mp4");
    const auto fourth = import("four", "four.mp4");
    EXPECT_EQ(ids(), (std::vector<std::string>{first.id, "media_outside", second.id, third.id,
                                               fourth.id}));
}

TEST_F(LibraryWriters, RefusedImageLeavesNothing) {
    // The length is passed because the literal holds NUL bytes, which would otherwise end it: 8
    // bytes of signature, 4 of chunk length and 4 of IHDR make 16.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width 0x1ad0 is 6864 and height 0xa31a is 41754, about 286.6 megapixels and so past the
    // limit. Five zero bytes complete the 13-byte header.
    png += std::string("\x00\x00\x1a\xd0\x00\x00\xa3\x1a", 8) + std::string(5, '\0');
    memory->addFile("/p/internals/cache/tmp/dl-3", png);
    try {
        runUntilDone(registerLibraryClip(store, stage("/p/internals/cache/tmp/dl-3", true),
                                         "tall.png", MediaKind::Image));
        FAIL() << "accepted";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "'tall.png' can't be used as media: 6864x41754 is past the video renderer's "
                  "decode limit (~268 megapixels) — ffmpeg produces no frames at all from it. "
                  "Crop or downscale it first.");
    }
    EXPECT_FALSE(memory->fileText("/p/internals/cache/tmp/dl-3"));
    EXPECT_TRUE(library().empty());
    EXPECT_FALSE(memory->fileText(catalogueFilePath(DIR)));
}

TEST_F(LibraryWriters, FailedPlacementOrCommitLeavesNoOrphan) {
    memory->addFile("/p/internals/cache/tmp/dl-4", "bytes four");
    fs->failOperation("rename");
    EXPECT_ANY_THROW(runUntilDone(registerLibraryClip(
        store, stage("/p/internals/cache/tmp/dl-4", true), "a.mp4", MediaKind::Video)));
    EXPECT_FALSE(memory->fileText(catalogueFilePath(DIR)));
    EXPECT_FALSE(memory->fileText("/p/internals/cache/tmp/dl-4"));
    fs->healOperation("rename");

    auto closing = std::make_shared<ClosingAuthority>();
    // The override lasts as long as `seam` lives, here to the end of the test.
    const auto seam = mutationAuthoritySeam().overrideForScope(
        [closing](const std::string&) -> MutationAuthorityPtr { return closing; });
    EXPECT_THROW(runUntilDone(registerLibraryClip(store, QByteArray("bytes five"), "b.mp4",
                                                  MediaKind::Video)),
                 ProjectClosingError);
    EXPECT_TRUE(library().empty());
}

TEST_F(LibraryWriters, FailedCommitKeepsTheFileOfAConcurrentImport) {
    // The first catalogue write fails while a second import of the same bytes is running:
    // the second's row must name a file that exists.
    Deferred<void> failing = fs->hold("writeTextFile");
    // Same bytes and same extension lead both imports to one library path, so clean-up after the
    // first's failure could take away the file that the second's row names. Both are started
    // before the held write is rejected, which makes them overlap.
    auto first = registerLibraryClip(store, QByteArray("shared"), "a.mp4", MediaKind::Video);
    auto second = registerLibraryClip(store, QByteArray("shared"), "b.mp4", MediaKind::Video);
    failing.reject(std::make_exception_ptr(FsError(FsErrorKind::Other, "disk gone")));
    // Turns the outcome into a bool. The task is taken by value so that the coroutine frame owns
    // it while suspended.
    auto settle = [](QCoro::Task<LibraryClipResult> task) -> QCoro::Task<bool> {
        try {
            co_await std::move(task);
            co_return true;
        } catch (...) {
            co_return false;
        }
    };
    auto settlingFirst = settle(std::move(first));
    auto settlingSecond = settle(std::move(second));
    EXPECT_FALSE(runUntilDone(std::move(settlingFirst)));
    ASSERT_TRUE(runUntilDone(std::move(settlingSecond)));
    const Json rows = catalogue()["clips"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(memory->fileText("/p/" + std::string(rows[0]["path"])));
}

TEST_F(LibraryWriters, PlaceholdersRegisterFinalizeFailAndReconcile) {
    const std::string done = newPendingMediaId();
    const std::string broken = newPendingMediaId();
    const std::string landed = newPendingMediaId();
    // The prefix media_gen_ has 10 characters, which leaves 12 for the part that differs between
    // ids.
    EXPECT_EQ(done.size(), 22u);
    EXPECT_TRUE(done.starts_with("media_gen_"));
    EXPECT_NE(done, broken);
    for (const std::string& id : {done, broken, landed}) {
        const auto made = runUntilDone(registerPendingClip(
            store, PendingClip{id, "", MediaKind::Audio, 12.5, Json{{"added_by", "music"}}}));
        EXPECT_EQ(made.path, "library/" + id + ".mp3");
    }
    // Registering a known id again adds no row and, as the 12.5 checked below shows, does not
    // clear the stored duration.
    runUntilDone(registerPendingClip(
        store, PendingClip{done, "again.mp3", MediaKind::Audio, std::nullopt, std::nullopt}));
    EXPECT_EQ(catalogue()["clips"].size(), 3u);

    const auto finished =
        runUntilDone(finalizePendingClip(store, done, QByteArray("song"), Json{{"lyrics", "la"}}));
    EXPECT_EQ(memory->fileText("/p/" + finished.path), "song");
    runUntilDone(failPendingClip(store, broken, "provider said no"));
    // An unknown id is ignored here, whereas finalizePendingClip throws for one at the end of this
    // test.
    runUntilDone(failPendingClip(store, "media_gen_unknown", "ignored"));
    memory->addFile("/p/library/" + landed + ".mp3", "landed while closed");
    // A file found at a placeholder's path completes it. Only `landed` qualifies, since `done` is
    // finalized and `broken` has failed without a file; the second pass has nothing left to
    // report.
    EXPECT_EQ(runUntilDone(reconcilePendingMedia(store)), std::vector<std::string>{landed});
    EXPECT_TRUE(runUntilDone(reconcilePendingMedia(store)).empty());

    const Json rows = catalogue()["clips"];
    EXPECT_FALSE(rows[0].contains("status"));
    EXPECT_EQ(rows[0]["size_bytes"], 4);
    // The details given on finalizing are merged into those stored at registration, not put in
    // their place.
    EXPECT_EQ(rows[0]["source"], (Json{{"added_by", "music"}, {"lyrics", "la"}}));
    EXPECT_EQ(rows[0]["duration_s"], 12.5);
    EXPECT_EQ(rows[1]["status"], "failed");
    EXPECT_EQ(rows[1]["error"], "provider said no");
    EXPECT_FALSE(rows[2].contains("status"));
    EXPECT_EQ(rows[2]["added_by"], "generation");

    try {
        runUntilDone(finalizePendingClip(store, "media_gen_nothing", QByteArray("x")));
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "no pending media media_gen_nothing");
    }
}

}  // namespace
}  // namespace reelmint
