/*
 * Runs relinkMedia and copyIntoProject on a fixture project whose catalogue and files a test seeds
 * itself. A test seeds first, then builds a store, drives the coroutine to its end with
 * runUntilDone, and reads the catalogue file back, so what was stored is checked along with what
 * was returned. Since store() also replaces fs_, a fault or hook belongs after store() and on the
 * store that the call receives. FakeDocument stands in for an open document in the last test, to
 * show that both operations go through its gate.
 */
#include "media/relink.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media_test_helpers.h"
#include "project/errors.h"
#include "project/mutation.h"
#include "storage/project_lock.h"
#include "storage/project_session.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using Strings = std::vector<std::string>;

// An open document's gate that admits at once, or refuses when told to, and counts the
// commits that really changed something.
class FakeDocument : public MutationAuthority {
public:
    std::string documentSessionId() const override { return "doc-1"; }
    // The label is recorded before the operation runs, so a mutation that is later refused still
    // shows up in labels. An exception from the operation passes through to whoever awaits this
    // task.
    QCoro::Task<void> runMutation(
        MutationRequest request,
        std::function<QCoro::Task<void>(MutationContextPtr)> operation) override {
        labels.push_back(request.operation);
        auto ctx = std::make_shared<MutationContext>();
        // The flag is read when the operation asks, not when the mutation begins. Work before the
        // commit point therefore goes ahead, and the refusal hits the commit alone.
        ctx->assertCanCommit = [this] {
            if (refuseAtCommit) throw ProjectClosingError("the project is closing");
        };
        // The revision moves when the operation calls this, so one that throws earlier or changes
        // nothing leaves the count as it was.
        ctx->markCommitted = [this] { ++revision; };
        co_await operation(ctx);
    }

    Strings labels;
    bool refuseAtCommit = false;
    int revision = 0;
};

class MediaRelink : public FsFixture {
protected:
    // Makes a new file system over the files already seeded and keeps it in fs_. Hooks, faults and
    // recorded calls belong to that one object, so a second store() starts with none of them.
    // Capabilities named in omit are left out of it.
    ProjectStorePtr store(std::set<FsCapability> omit = {}) {
        fs_ = makeFs(std::move(omit));
        return ProjectStoreAccess::create(path("proj"), fs_);
    }
    // A missing or unparsable catalogue becomes a null Json, which then fails in the caller's own
    // checks.
    Json catalogue() { return parseJson(storedCatalogue()).value_or(Json()); }
    // Gives the path exactly as stored: absolute for a linked row, relative to the project for an
    // owned one. The fallback text equals no real path, so a lost row shows as a readable
    // mismatch.
    std::string rowPath(const std::string& id) {
        // The document needs a name of its own. Looping straight over catalogue().at("clips")
        // could leave the loop on a reference into a temporary that is already gone.
        const Json doc = catalogue();
        for (const Json& row : doc.at("clips"))
            if (row.at("id") == id) return row.at("path").get<std::string>();
        return "(no row)";
    }
    // Replaces the whole catalogue, so rows from an earlier call are dropped rather than merged.
    void seedCatalogue(const std::vector<Json>& rows) {
        seed("proj/internals/library.json", catalogueText(rows));
    }
    // Moved files: a, b, c and d linked from old/, now in new/ (d under another name), e
    // still where it was, plus one owned file.
    void seedMovedFolder() {
        // The rows differ in how a file name can be found: media_b has just its path to go by,
        // while media_c was stored as imported-as.png but records c.png as its name.
        seedCatalogue({linkedRow("media_a", path("old/a.mp4"), "a.mp4"),
                       ownedRow("media_own", "library/own.mp4"),
                       linkedRow("media_b", path("old/b.wav")),
                       linkedRow("media_c", path("old/imported-as.png"), "c.png"),
                       linkedRow("media_d", path("old/d.mov"), "d.mov"),
                       linkedRow("media_e", path("else/e.mp4"), "e.mp4")});
        // Each file holds its own relative name as content. new/e.mp4 is a decoy: media_e is still
        // online, so a relink that moved online rows too would be caught by it.
        for (const char* name : {"new/a.mp4", "new/b.wav", "new/c.png", "new/d2.mov", "else/e.mp4",
                                 "new/e.mp4", "proj/library/own.mp4"})
            seed(name, name);
    }

    // Linked media for copy-in: one file with an upper-case extension, one without an
    // extension, one offline; and one owned file. Nothing copied in yet.
    void seedCopyIn() {
        // Table-driven tests call this once per case on the same project. A copy left by the case
        // before would be taken for an existing destination and reused, so it has to go first.
        for (const char* rel : {"proj/library/media_l.mov", "proj/library/media_raw"})
            if (contents(rel)) runUntilDone(makeFs()->remove(path(rel)));
        // Nothing is seeded at outside/Gone.mp4, which is what makes media_gone offline.
        seedCatalogue({linkedRow("media_l", path("outside/Take 1.MOV")),
                       linkedRow("media_raw", path("outside/raw")),
                       ownedRow("media_own", "library/own.mp4"),
                       linkedRow("media_gone", path("outside/Gone.mp4"))});
        seed("outside/Take 1.MOV", "take one");
        seed("outside/raw", "raw bytes");
        seed("proj/library/own.mp4", "own");
    }
    std::string storedCatalogue() { return contents("proj/internals/library.json").value_or(""); }
    // Staged copies are named after their destination plus ".tmp-" and a random ending, so the
    // middle part is enough to find one.
    bool anyStagedLeftover() {
        const Strings all = entries();
        return std::any_of(all.begin(), all.end(), [](const std::string& e) {
            return e.find(".tmp-") != std::string::npos;
        });
    }

    // Null until the first store(), and afterwards the file system of the latest one.
    std::shared_ptr<FaultyFs> fs_;
};

// Locating a shows that old/ became new/, and the other offline rows are then looked up in new/ by
// file name. Four rows start offline and three are found, which leaves one: d, because new/ holds
// d2.mov and no d.mov.
TEST_P(MediaRelink, OneLocatedFileRelinksTheWholeMovedFolder) {
    seedMovedFolder();
    auto s = store();
    const RelinkResult result = runUntilDone(relinkMedia(s, "media_a", path("new/a.mp4")));
    // The comparison is sensitive to order, and the ids come in catalogue order.
    EXPECT_EQ(result.relinked, (Strings{"media_a", "media_b", "media_c"}));
    EXPECT_EQ(result.remaining, 1u);  // d changed its name
    EXPECT_EQ(rowPath("media_a"), path("new/a.mp4"));
    EXPECT_EQ(rowPath("media_b"), path("new/b.wav"));
    EXPECT_EQ(rowPath("media_c"), path("new/c.png"));  // found by its recorded file name
    EXPECT_EQ(rowPath("media_d"), path("old/d.mov"));
    EXPECT_EQ(rowPath("media_e"), path("else/e.mp4"));  // online rows stay where they are
    EXPECT_EQ(rowPath("media_own"), "library/own.mp4");
    // Everything else in the catalogue survives the rewrite.
    const Json doc = catalogue();
    EXPECT_EQ(doc["version"], 1);
    EXPECT_TRUE(doc["folders"].is_array());
    // The first row is media_a, one of those rewritten. Relinking changes where a file is, not
    // what it is, so the row keeps its kind and stays external.
    EXPECT_EQ(doc["clips"][0]["kind"], "video");
    EXPECT_EQ(doc["clips"][0]["external"], true);
}

// A close can overtake a relink before its commit or in the middle of its write. Both must look
// the same from outside: nothing relinked, the four offline rows still counted, and the catalogue
// unchanged to the byte.
TEST_P(MediaRelink, NothingChangesWhenTheProjectClosesFirst) {
    struct Case {
        const char* label;
        bool closeBeforeCommit;  // else the session ends while the catalogue is written
    };
    for (const Case c :
         {Case{"closing before the commit", true}, Case{"session ended during the write", false}}) {
        SCOPED_TRACE(c.label);
        seedMovedFolder();
        const std::string before = storedCatalogue();
        // Has to come before the branch below, since the hook is set on the file system made here.
        auto s = store();
        // Declared before holder, whose coroutine refers to it, so that it is destroyed after it.
        Deferred<void> release;
        std::optional<QCoro::Task<void>> holder;
        std::optional<Deferred<void>> drain;
        if (c.closeBeforeCommit) {
            // A queued operation keeps the close draining while the relink runs.
            holder.emplace(
                withProjectLock(path("proj"), [&]() -> QCoro::Task<void> { co_await release; }));
            // The lock is requested before the close begins. The other way round, the close would
            // have nothing to wait for.
            drain = beginProjectClose(path("proj"));
        } else {
            // Tying the end of the session to the write itself hits the moment between the start
            // of the write and its being accepted, without any timing.
            fs_->onCall([&](const FsCall& call) {
                if (call.op == "writeTextFile") endProjectSession(path("proj"));
            });
        }
        const RelinkResult result = runUntilDone(relinkMedia(s, "media_a", path("new/a.mp4")));
        EXPECT_TRUE(result.relinked.empty());
        EXPECT_EQ(result.remaining, 4u);  // a, b, c, d as stored
        EXPECT_EQ(storedCatalogue(), before);
        // The holder waits on this, and the close waits on the holder, so resolving comes before
        // either is awaited. In the second case nobody is waiting and it does nothing.
        release.resolve();
        if (holder) runUntilDone(std::move(*holder));
        // The next case uses the same project path and must not start while this close is still
        // draining.
        if (drain) {
            EXPECT_TRUE(spinUntil([&] { return drain->settled(); }));
        }
        fs_->onCall(nullptr);
    }
}

// The remaining count describes the catalogue, not the attempt: a, b, c and d are offline, so it
// is 4 even when the id matches nothing that could be relinked.
TEST_P(MediaRelink, RelinkDoesNothingForAnOwnedOrUnknownId) {
    seedMovedFolder();
    const std::string before = storedCatalogue();
    for (const char* id : {"media_own", "media_zzz"}) {
        SCOPED_TRACE(id);
        // A bare name has no folder whose siblings could be matched.
        const RelinkResult result = runUntilDone(relinkMedia(store(), id, "a.mp4"));
        EXPECT_TRUE(result.relinked.empty());
        EXPECT_EQ(result.remaining, 4u);
        EXPECT_EQ(storedCatalogue(), before);
    }
}

// The file name in the library is the media id plus the source's extension in lower case: "Take
// 1.MOV" under media_l becomes library/media_l.mov, and "raw" under media_raw becomes
// library/media_raw. A row already inside succeeds with the path it has.
TEST_P(MediaRelink, CopyIntoProjectOutcomes) {
    struct Case {
        const char* label;
        const char* id;
        bool ok;
        const char* result;  // the path when ok, else the error
        const char* bytes;   // what the project then holds at the path (nullptr: not checked)
    };
    const Case cases[] = {
        {"linked file copied in", "media_l", true, "library/media_l.mov", "take one"},
        {"no extension", "media_raw", true, "library/media_raw", "raw bytes"},
        {"already inside", "media_own", true, "library/own.mp4", nullptr},
        {"offline", "media_gone", false,
         "'Gone.mp4' is offline \u2014 relink it before copying it in", nullptr},
        {"unknown", "media_zzz", false, "unknown media media_zzz", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        seedCopyIn();
        const std::string before = storedCatalogue();

        const CopyIntoResult result = runUntilDone(copyIntoProject(store(), c.id));
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(c.ok ? result.path : result.error, c.result);
        // A case with bytes is also one whose row must change. The others, including the owned row
        // that succeeds, must leave the catalogue exactly as it was.
        if (c.bytes) {
            EXPECT_EQ(contents("proj/" + std::string(c.result)), c.bytes);
            EXPECT_EQ(rowPath(c.id), c.result);
            const Json doc = catalogue();
            for (const Json& row : doc.at("clips"))
                if (row["id"] == c.id) {
                    // The key itself has to be gone. A row that kept it with the value false would
                    // fail here.
                    EXPECT_FALSE(row.contains("external"));
                }
        } else {
            EXPECT_EQ(storedCatalogue(), before);  // nothing recorded
        }
        EXPECT_FALSE(anyStagedLeftover());
    }
}

// A row is refused on two grounds: an id that is no plain file name, since the id becomes the name
// of the copy, and an owned path that leads out of the project. The refusal is an ordinary result
// with an error, and it comes before any file is touched.
TEST_P(MediaRelink, HostileRowsAreRefusedAndNothingIsWrittenOutside) {
    seed("outside/Take 1.MOV", "take one");
    seed("outside/secret.txt", "secret");
    // Makes library/escape/secret.txt look as if it lay inside the project, although following the
    // link ends outside. Comparing path text alone would let it through.
    seedSymlink("proj/library/escape", path("outside"));
    struct Case {
        const char* label;
        Json row;
        std::string error;
    };
    const std::string linked = path("outside/Take 1.MOV");
    const Case cases[] = {
        {"linked row whose id climbs out", linkedRow("../../outside/pwned", linked),
         "media id '../../outside/pwned' cannot name a file in the library"},
        {"linked row whose id is a folder path", linkedRow("sub/pwned", linked),
         "media id 'sub/pwned' cannot name a file in the library"},
        {"linked row whose id is ..", linkedRow("..", linked),
         "media id '..' cannot name a file in the library"},
        {"owned row climbing out", ownedRow("media_up", "../outside/secret.txt"),
         "media media_up points outside the project"},
        {"owned row with an absolute path", ownedRow("media_abs", path("outside/secret.txt")),
         "media media_abs points outside the project"},
        {"owned row through a link out", ownedRow("media_esc", "library/escape/secret.txt"),
         "media media_esc points outside the project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        seedCatalogue({c.row});
        const std::string before = storedCatalogue();
        // Taken after the catalogue is seeded, so that a difference later can come only from the
        // call under test.
        const Strings files = entries();
        const std::string id = c.row.at("id").get<std::string>();
        const CopyIntoResult result = runUntilDone(copyIntoProject(store(), id));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(entries(), files);
        EXPECT_EQ(storedCatalogue(), before);
        // Stricter than comparing entries: a copy that was made and then removed again would still
        // be recorded here.
        EXPECT_EQ(fs_->pathsOf("copyFile"), Strings{});
    }

    // A library folder that leads outside, even one whose target is not there yet.
    for (const char* target : {"outside", "outside/not-yet"}) {
        SCOPED_TRACE(target);
        seedCatalogue({linkedRow("media_l", linked)});
        // The folder has to be gone before a link can take its name. On the second pass it is the
        // link of the first pass that is removed.
        runUntilDone(makeFs()->remove(path("proj/library")));
        seedSymlink("proj/library", path(target));
        const Strings files = entries();
        const CopyIntoResult result = runUntilDone(copyIntoProject(store(), "media_l"));
        EXPECT_FALSE(result.ok);
        // Id and source are both fine here, so the error names the destination instead of the
        // media.
        EXPECT_EQ(result.error, "'library/media_l.mov' leads outside the project");
        EXPECT_EQ(entries(), files);
    }
}

// With rename available, the bytes go to a temporary name and are moved into place, so the final
// name never holds half a file. Without it, one direct copy is made. A destination that is already
// there means no copy at all.
TEST_P(MediaRelink, CopyIsStagedAndAnExistingDestinationReused) {
    struct Case {
        const char* label;
        std::set<FsCapability> omit;
        bool destThere;
        std::size_t copies;
        bool staged;  // renamed into place from "<dest>.tmp-<6 base-36>"
    };
    const Case cases[] = {
        {"staged then renamed", {}, false, 1, true},
        {"without rename the copy goes straight in", {FsCapability::Rename}, false, 1, false},
        {"an existing destination is reused", {}, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        seedCopyIn();
        // Must follow seedCopyIn(), which removes this very file. The text differs from the
        // source's "take one", so an overwrite would show in the contents check.
        if (c.destThere) seed("proj/library/media_l.mov", "same content, imported before");
        auto s = store(c.omit);
        const CopyIntoResult result = runUntilDone(copyIntoProject(s, "media_l"));
        ASSERT_TRUE(result.ok) << result.error;

        EXPECT_EQ(fs_->pathsOf("copyFile").size(), c.copies);
        const Strings renamed = fs_->pathsOf("rename");
        const std::string dest = path("proj/library/media_l.mov");
        // Asks whether one of the renames started from the staged name and ignores renames of
        // other files.
        const bool staged = std::any_of(renamed.begin(), renamed.end(), [&](const auto& from) {
            return matchesSuffixed(from, dest + ".tmp-", 6, BASE36);
        });
        EXPECT_EQ(staged, c.staged);
        EXPECT_EQ(contents("proj/library/media_l.mov"),
                  c.destThere ? "same content, imported before" : "take one");
        EXPECT_FALSE(anyStagedLeftover());
    }
}

// A file system failure is thrown to the caller, unlike an offline or unknown media, which comes
// back as a result with ok false.
TEST_P(MediaRelink, FailedCopyRejectsAndLeavesNothingBehind) {
    for (const char* failing : {"copyFile", "rename"}) {
        SCOPED_TRACE(failing);
        seedCopyIn();
        const std::string before = storedCatalogue();
        auto s = store();
        // Set after store(), because a fault on an earlier file system would not reach this call.
        fs_->failOperation(failing);
        EXPECT_THROW(runUntilDone(copyIntoProject(s, "media_l")), FsError);
        EXPECT_FALSE(contents("proj/library/media_l.mov").has_value());
        // Matters most when the rename fails: by then the staged file is complete and has to be
        // removed again.
        EXPECT_FALSE(anyStagedLeftover());
        EXPECT_EQ(storedCatalogue(), before);
    }
}

// The copy takes time, and the row may change under it. The outcome follows the catalogue as it
// stands afterwards: a vanished row is an unknown media, and a row that became owned gives the
// other writer's path, not library/media_l.mov.
TEST_P(MediaRelink, CatalogueChangesDuringTheCopyAreRespected) {
    struct Case {
        const char* label;
        const char* rowDuringCopy;  // where another writer put the row (nullptr: removed it)
        bool ok;
        const char* result;
    };
    const Case cases[] = {
        {"row removed meanwhile", nullptr, false, "unknown media media_l"},
        {"copied in by another writer meanwhile", "library/other.mov", true, "library/other.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        seedCopyIn();
        std::vector<Json> during = {ownedRow("media_own", "library/own.mp4")};
        if (c.rowDuringCopy) during.push_back(ownedRow("media_l", c.rowDuringCopy));
        const std::string changed = catalogueText(during);
        auto s = store();
        // The copy starts after the row was first read as linked and before anything is recorded,
        // so the swap lands between the two.
        fs_->onCall([&](const FsCall& call) {
            if (call.op == "copyFile") seed("proj/internals/library.json", changed);
        });
        const CopyIntoResult result = runUntilDone(copyIntoProject(s, "media_l"));
        // The hook refers to locals of this pass, so it is taken off before they go out of scope.
        fs_->onCall(nullptr);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(c.ok ? result.path : result.error, c.result);
        EXPECT_EQ(storedCatalogue(), changed);  // the other writer's catalogue stands
    }
}

TEST_P(MediaRelink, ClosingProjectRecordsNoCopy) {
    seedCopyIn();
    const std::string before = storedCatalogue();
    auto s = store();
    // The media bytes go through copyFile, so this fires when the catalogue is written, with the
    // copy already in place.
    fs_->onCall([&](const FsCall& call) {
        if (call.op == "writeTextFile") endProjectSession(path("proj"));
    });
    const CopyIntoResult result = runUntilDone(copyIntoProject(s, "media_l"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "the project closed before the copy was recorded");
    EXPECT_EQ(storedCatalogue(), before);
    // The copy itself stays, unreferenced, for the sweep at the next close.
    EXPECT_EQ(contents("proj/library/media_l.mov"), "take one");
}

// Both operations must ask the open document for leave and report their commits to it. The gate is
// found by project path, and other paths get none.
TEST_P(MediaRelink, ThroughAnOpenDocumentsGate) {
    auto doc = std::make_shared<FakeDocument>();
    const auto gate = mutationAuthoritySeam().overrideForScope(
        [&](const std::string& dir) -> MutationAuthorityPtr {
            return dir == path("proj") ? doc : nullptr;
        });
    seedMovedFolder();
    seed("outside/Take 1.MOV", "take one");
    // Replaces the seeded catalogue but keeps its files. With b, c and d gone from it, the relink
    // can report just media_a.
    seedCatalogue({linkedRow("media_a", path("old/a.mp4"), "a.mp4"),
                   linkedRow("media_l", path("outside/Take 1.MOV"))});

    EXPECT_EQ(runUntilDone(relinkMedia(store(), "media_a", path("new/a.mp4"))).relinked,
              Strings{"media_a"});
    EXPECT_TRUE(runUntilDone(copyIntoProject(store(), "media_l")).ok);
    EXPECT_EQ(doc->labels, (Strings{"library.relink", "library.copy_in"}));
    EXPECT_EQ(doc->revision, 2);  // both were real changes

    // A gate that refuses at the commit point leaves the catalogue as it was.
    seedCatalogue({linkedRow("media_a", path("old/a.mp4"), "a.mp4"),
                   linkedRow("media_l", path("outside/Take 1.MOV"))});
    const std::string before = storedCatalogue();
    doc->refuseAtCommit = true;
    EXPECT_TRUE(runUntilDone(relinkMedia(store(), "media_a", path("new/a.mp4"))).relinked.empty());
    // The first round left library/media_l.mov in place, so recording the row is what remains to
    // be done, and that is what the gate refuses.
    const CopyIntoResult copy = runUntilDone(copyIntoProject(store(), "media_l"));
    EXPECT_EQ(copy.error, "the project closed before the copy was recorded");
    EXPECT_EQ(storedCatalogue(), before);
    // The refusal is thrown before markCommitted, so neither attempt counts as a change.
    EXPECT_EQ(doc->revision, 2);
}

// Runs each test above twice, in memory and on the real disk, so links, renames and removals must
// behave alike on both.
INSTANTIATE_TEST_SUITE_P(Fs, MediaRelink, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

}  // namespace
}  // namespace reelmint::test
