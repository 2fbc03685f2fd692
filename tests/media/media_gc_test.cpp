/*
 * Exercises two garbage collection sweeps, one over a project's library folder and one over its
 * cache, by seeding a small project, running a sweep to its end and comparing the names it reports
 * with the files still there. The first fixture runs on a memory and a local backend and can
 * inject faults through fs, which store() has to create first. The second works on real files,
 * whose modification times it sets to tell old temporaries from young ones.
 */
#include "media/media_gc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/paths.h"
#include "media/proxy_paths.h"
#include "media_test_helpers.h"
#include "storage/local_fs.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using Strings = std::vector<std::string>;

Strings sorted(Strings list) {
    std::sort(list.begin(), list.end());
    return list;
}

// A timeline document whose clips name these references.
Json timelineNaming(const Strings& refs) {
    Json clips = Json::array();
    for (const std::string& ref : refs) clips.push_back({{"id", "c_" + ref}, {"media_ref", ref}});
    return {{"tracks", Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", clips}}})}};
}

// A chat session whose one request holds these checkpoints.
std::string sessionText(const Strings& before, const Strings& after) {
    Json checkpoint = {{"timeline", timelineNaming(before)}};
    if (!after.empty()) checkpoint["timeline_after"] = timelineNaming(after);
    // The second request has text where the checkpoint object belongs; the references of the first
    // must be found all the same.
    return toJsonText({{"version", 1},
                       {"requests", Json::array({{{"id", "r1"}, {"checkpoint", checkpoint}},
                                                 {{"id", "r2"}, {"checkpoint", "lost"}}})}});
}

// Each test runs once per backend. store() replaces fs, so fs is null until the first call and
// afterwards belongs to the newest store alone; faults and call records concern that one.
class MediaGc : public FsFixture {
protected:
    ProjectStorePtr store(std::set<FsCapability> omit = {}) {
        fs = makeFs(std::move(omit));
        return ProjectStoreAccess::create(path("proj"), fs);
    }
    void seedCatalogue(const std::vector<Json>& rows) {
        seed("proj/internals/library.json", catalogueText(rows));
    }
    void seedTimeline(const Strings& refs) {
        seed("proj/internals/timeline.json", toJsonText(timelineNaming(refs)));
    }
    void seedFiles(const Strings& rels) {
        for (const std::string& rel : rels) seed(rel, "x");
    }
    bool there(const std::string& rel) const {
        const Strings all = entries();
        return std::find(all.begin(), all.end(), rel) != all.end();
    }
    // Both helpers return names relative to the folder swept, such as media_a.mp4 or frames/2.png,
    // sorted so that the order of removal does not matter.
    Strings owned(ProjectStorePtr s) { return sorted(runUntilDone(sweepOwnedMedia(s)).removed); }
    Strings cache(ProjectStorePtr s) { return sorted(runUntilDone(sweepArtifactCache(s)).removed); }

    std::shared_ptr<FaultyFs> fs;
};

// One set of files is swept with fewer and fewer sources, and a media file goes once nothing names
// it. A reference can be an id, as media_clip for media_clip.jpg, or a path, as
// library/media_pathref.png. An absent source names nothing and does not stop the sweep.
TEST_P(MediaGc, OwnedMediaGoesWhenNoPersistedSourceNamesIt) {
    struct Case {
        const char* name;
        std::function<void()> sources;
        Strings removed;
    };
    const Case cases[] = {
        {"every source",
         [this] {
             seedCatalogue({ownedRow("media_row", "library/media_row.mov")});
             seedTimeline({"media_clip"});
             seed("proj/internals/transcript.json",
                  sessionText({"media_before", "library/media_pathref.png"}, {"media_after"}));
         },
         {"media_gone.mp4", "media_row.mp4.tmp-k3x9q1"}},
        {"no timeline and no chat",
         [this] { seedCatalogue({ownedRow("media_row", "library/media_row.mov")}); },
         {"media_after.wav", "media_before.mp4", "media_clip.jpg", "media_gone.mp4",
          "media_pathref.png", "media_row.mp4.tmp-k3x9q1"}},
        {"no source at all",
         [] {},
         {"media_after.wav", "media_before.mp4", "media_clip.jpg", "media_gone.mp4",
          "media_pathref.png", "media_row.mov", "media_row.mp4.tmp-k3x9q1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case on a fresh project; otherwise the timeline and chat of the first case
        // would still protect files in the second.
        SetUp();
        seedFiles({"proj/library/media_row.mov", "proj/library/media_clip.jpg",
                   "proj/library/media_before.mp4", "proj/library/media_after.wav",
                   "proj/library/media_pathref.png", "proj/library/media_gone.mp4",
                   // An interrupted copy of a live file: its name is no reference.
                   "proj/library/media_row.mp4.tmp-k3x9q1", "proj/library/notes.txt",
                   "proj/library/Holiday.MOV", "proj/library/sub/media_deep.mp4"});
        c.sources();
        // c.removed is compared as it stands while owned() sorts, so the lists in the table have
        // to be in sorted order.
        EXPECT_EQ(owned(store()), c.removed);
        for (const std::string& name : c.removed) EXPECT_FALSE(there("proj/library/" + name));
        EXPECT_TRUE(there("proj/library/notes.txt"));
        EXPECT_TRUE(there("proj/library/Holiday.MOV"));
        EXPECT_TRUE(there("proj/library/sub/media_deep.mp4")) << "folders are not swept";
    }
}

// A swept cache file lives as long as its name holds something of a live asset: the key made from
// its path for proxies and posters, its id for thumbnails. A frame grab that holds neither goes.
TEST_P(MediaGc, TheCacheKeepsDeliverablesTranscriptsAndTheFilesOfLiveAssets) {
    const std::string outside = path("elsewhere/media_linked.mp4");
    seedCatalogue(
        {ownedRow("media_live", "library/media_live.mp4"), linkedRow("media_linked", outside)});
    seedTimeline({"media_live"});
    seedFiles({"proj/library/media_live.mp4", "elsewhere/media_linked.mp4"});
    const std::string live = proxyKey("library/media_live.mp4");
    const std::string linked = proxyKey(outside);
    // No row holds this path, so the files with this key are dead, except the transcript, whose
    // folder is spared.
    const std::string gone = proxyKey("library/media_gone.mp4");
    seedFiles({
        "proj/internals/cache/exports/final cut.mp4",
        "proj/internals/cache/transcripts/" + gone + ".json",
        "proj/internals/cache/proxies/" + proxyName(live),
        "proj/internals/cache/proxies/" + proxyMarkerName(linked),
        "proj/internals/cache/proxies/" + proxyName(gone),
        "proj/internals/cache/posters/" + posterName(live),
        "proj/internals/cache/posters/" + posterName(gone),
        "proj/internals/cache/thumbnails/media_live.jpg",
        "proj/internals/cache/thumbnails/media_gone.jpg",
        "proj/internals/cache/frames/grab_0001.png",
        "proj/internals/cache/downloads/media_live.mp4",  // named by the catalogue's path
        "proj/internals/cache/frames/deep/grab_0002.png",
        "proj/internals/cache/top-level.txt",
    });
    EXPECT_EQ(owned(store()), Strings{});
    EXPECT_EQ(cache(store()), sorted({"frames/grab_0001.png", "posters/" + posterName(gone),
                                      "proxies/" + proxyName(gone), "thumbnails/media_gone.jpg"}));
    // Exports and transcripts stay whatever their names say. The last two stay because of their
    // depth: the sweep takes only files directly inside a cache folder.
    const Strings kept = {"exports/final cut.mp4",
                          "transcripts/" + gone + ".json",
                          "proxies/" + proxyName(live),
                          "proxies/" + proxyMarkerName(linked),
                          "posters/" + posterName(live),
                          "thumbnails/media_live.jpg",
                          "downloads/media_live.mp4",
                          "frames/deep/grab_0002.png",
                          "top-level.txt"};
    for (const std::string& rel : kept) EXPECT_TRUE(there("proj/internals/cache/" + rel)) << rel;
    EXPECT_TRUE(there("elsewhere/media_linked.mp4")) << "media linked in place is never touched";
    EXPECT_TRUE(there("proj/library/media_live.mp4"));
}

// A source that exists but cannot be used might name anything, so both sweeps must throw and
// remove nothing. This differs from an absent source, which counts as naming nothing.
TEST_P(MediaGc, ASourceThatIsThereButUnusableStopsBothSweeps) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"unreadable chat",
         [this] {
             seed("proj/internals/transcript.json", sessionText({"media_a"}, {}));
             if (local()) ::chmod(path("proj/internals/transcript.json").c_str(), 0);
             // Root reads a file of mode 000 all the same.
             fs->makeUnreadable(path("proj/internals/transcript.json"));
         }},
        {"corrupt catalogue", [this] { seed("proj/internals/library.json", "{\"clips\":["); }},
        {"timeline over the ceiling",
         [this] {
             seedSized("proj/internals/timeline.json", std::uint64_t(MAX_HEAP_READ_BYTES) + 1);
         }},
        {"chat nested too deep",
         [this] {
             // The brackets balance, so the depth, one above the limit, is all that is wrong with
             // it.
             seed("proj/internals/transcript.json",
                  std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']'));
         }},
        {"a folder where the catalogue should be",
         [this] { seedDir("proj/internals/library.json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Nothing names these, so a sweep that went ahead would remove them; that they survive
        // shows it stopped.
        const Strings doomed = {"proj/library/media_gone.mp4",
                                "proj/internals/cache/frames/grab.png",
                                "proj/internals/cache/proxies/" + proxyName("0123456789ab")};
        seedFiles(doomed);
        // The store comes before spoil(), since the first case calls into fs, which store() sets.
        const ProjectStorePtr s = store();
        c.spoil();
        EXPECT_THROW(runUntilDone(sweepOwnedMedia(s)), ReferenceCollectionError);
        EXPECT_THROW(runUntilDone(sweepArtifactCache(s)), ReferenceCollectionError);
        for (const std::string& rel : doomed) EXPECT_TRUE(there(rel)) << rel;
        // Not even an attempt was made, so the references are gathered before the first removal.
        EXPECT_TRUE(fs->pathsOf("remove").empty());
    }
}

TEST_P(MediaGc, AFailedRemovalSkipsThatFileOnly) {
    seedFiles({"proj/library/media_a.mp4", "proj/library/media_b.mp4", "proj/library/media_c.mp4",
               "proj/internals/cache/frames/1.png", "proj/internals/cache/frames/2.png"});
    const ProjectStorePtr s = store();
    // No source is seeded, so all five files are due to go. One removal in each folder throws; the
    // sweep has to carry on with the others and leave the failed name out of its result.
    fs->onCall([this](const FsCall& call) {
        if (call.op == "remove" && (call.path == path("proj/library/media_b.mp4") ||
                                    call.path == path("proj/internals/cache/frames/1.png")))
            throw FsError(FsErrorKind::Other, "busy");
    });
    EXPECT_EQ(owned(s), (Strings{"media_a.mp4", "media_c.mp4"}));
    EXPECT_EQ(cache(s), Strings{"frames/2.png"});
    EXPECT_TRUE(there("proj/library/media_b.mp4"));
    EXPECT_TRUE(there("proj/internals/cache/frames/1.png"));
}

// A file system lacking one of these abilities makes both sweeps end quietly with an empty result,
// not with an exception. The files are seeded once for all three rounds, as no round may remove
// them.
TEST_P(MediaGc, NothingHappensWithoutListingsReadsOrRemovals) {
    seedFiles({"proj/library/media_a.mp4", "proj/internals/cache/frames/1.png"});
    for (const FsCapability missing :
         {FsCapability::ReadDir, FsCapability::ReadBytes, FsCapability::Remove}) {
        SCOPED_TRACE(fsCapabilityName(missing));
        EXPECT_EQ(owned(store({missing})), Strings{});
        EXPECT_EQ(cache(store({missing})), Strings{});
    }
    EXPECT_TRUE(there("proj/library/media_a.mp4"));
    EXPECT_TRUE(there("proj/internals/cache/frames/1.png"));
    // A project without a library or a cache yet reads no source at all.
    SetUp();
    const ProjectStorePtr empty = store();
    EXPECT_EQ(owned(empty), Strings{});
    EXPECT_EQ(cache(empty), Strings{});
    // With no files to judge, the sweeps return before reading a source.
    EXPECT_TRUE(fs->pathsOf("readBytes").empty());
}

INSTANTIATE_TEST_SUITE_P(Fs, MediaGc, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

// The temporaries of writes killed between their temp and their rename, on real files with
// their modification times set.
class MediaGcTemps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        dir = temp.path().toStdString() + "/proj";
    }
    void write(const std::string& rel, std::chrono::seconds age, const std::string& text = "") {
        const std::filesystem::path file = dir + "/" + rel;
        std::filesystem::create_directories(file.parent_path());
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(text.c_str(), out);
        std::fclose(out);
        // The time is set after the file is closed, because writing to it would make it young
        // again.
        const auto when = std::chrono::system_clock::now() - age;
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        const timespec stamp{ns / 1'000'000'000, ns % 1'000'000'000};
        const timespec times[2] = {stamp, stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    // A name of the same form, made distinct.
    static std::string twin(const std::string& name) {
        // The name ".ab.part-1" becomes ".yab.part-1" and "ab.tmp-1" becomes "yab.tmp-1". A
        // leading dot stays first because it is part of the form.
        return name.starts_with('.') ? ".y" + name.substr(1) : "y" + name;
    }
    bool there(const std::string& rel) const {
        return std::filesystem::exists(std::filesystem::path(dir + "/" + rel));
    }

    QTemporaryDir temp;
    std::string dir;
};

// Each form is written twice in each folder, two hours and one minute old, and only the old one
// may go. Near misses are two hours old too, so their names alone protect them.
TEST_F(MediaGcTemps, OldTemporariesGoFromInternalsAndTheKeptCacheFoldersYoungOnesStay) {
    using namespace std::chrono_literals;
    write("internals/library.json", 0s,
          catalogueText({ownedRow("media_live", "library/media_live.mp4")}));
    // Every name holds the live asset's key, so only the temporary rule can remove it.
    const std::string key = proxyKey("library/media_live.mp4");
    // After .tmp- come six small letters or digits, at the end or before the extension. After
    // .part- come six before .mp4, or twelve hexadecimal digits when the name starts with a dot,
    // with or without .mp4.
    const Strings forms = {
        key + ".r3.tmp-k3x9q1.mp4",            // before the final extension
        key + ".r1.jpg.tmp-0a9z8b",            // at the end
        key + ".part-q1w2e3.mp4",              // an export's staging file
        "." + key + ".part-0123456789ab.mp4",  // a tool's ffmpeg output
        "." + key + ".part-fedcba987654",      // a tool's output without an extension
    };
    // Each breaks the forms in one respect: five or seven characters for six, capitals, temp for
    // tmp, .mov for .mp4, eleven or thirteen digits for twelve, no leading dot before twelve, or
    // the marker in front of the key.
    const Strings nearMisses = {
        key + ".tmp-k3x9q.json",
        key + ".tmp-k3x9q1z.json",
        key + ".tmp-K3X9Q1.json",
        key + ".temp-k3x9q1.json",
        key + ".part-q1w2e3.mov",
        "." + key + ".part-0123456789a",
        "." + key + ".part-0123456789abc",
        key + ".part-0123456789ab.mp4",
        ".tmp-k3x9q1." + key,
    };
    // The exports and transcripts folders are here too: they are spared the reference rule, not
    // the rule for temporaries.
    const Strings places = {"internals",
                            "internals/cache/exports",
                            "internals/cache/transcripts",
                            "internals/cache/proxies",
                            "internals/cache/posters",
                            "internals/cache/thumbnails"};
    Strings expected;
    for (const std::string& place : places) {
        // Removed names are relative to the cache folder, so a file in internals itself is
        // reported with ../ in front. The prefix internals/cache/ is 16 characters long, which
        // turns internals/cache/posters into posters/.
        const std::string under = place == "internals" ? "../" : place.substr(16) + "/";
        for (const std::string& name : forms) {
            write(place + "/" + name, 2h);
            write(place + "/" + twin(name), 1min);
            expected.push_back(under + name);
        }
        for (const std::string& name : nearMisses) write(place + "/" + name, 2h);
    }
    // Older than all the temporaries but of no temporary form, so it has to stay.
    write("internals/.lock", 3h);

    const auto store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    const auto withoutStat = ProjectStoreAccess::create(
        dir, std::make_shared<LocalFs>(std::set<FsCapability>{FsCapability::Stat}));
    EXPECT_EQ(runUntilDone(sweepArtifactCache(withoutStat)).removed, Strings{})
        << "an age that cannot be told keeps the file";

    EXPECT_EQ(sorted(runUntilDone(sweepArtifactCache(store)).removed), sorted(expected));
    for (const std::string& place : places) {
        for (const std::string& name : forms) {
            SCOPED_TRACE(place + "/" + name);
            EXPECT_FALSE(there(place + "/" + name));
            EXPECT_TRUE(there(place + "/" + twin(name)));
        }
        for (const std::string& name : nearMisses) EXPECT_TRUE(there(place + "/" + name)) << name;
    }
    EXPECT_TRUE(there("internals/.lock"));
    EXPECT_TRUE(there("internals/library.json"));
}

}  // namespace
}  // namespace reelmint::test
