/*
 * Drives single project documents through their life: loading the timeline once, running companion
 * undo steps, refusing a second open, saving at close and being found by folder. Most tests open a
 * document through the fixture's registry; the closing test builds its own, because it needs
 * special options. The work is asynchronous, so each task is run to its end with runUntilDone, or
 * with failureOf when an error is expected. Loads are held open with a Deferred, which lets a test
 * make a second call while the first is still waiting.
 */
#include "project/project_document.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "platform/data_root.h"
#include "platform/project_dir.h"
#include "support/memory_fs.h"
#include "support/scoped_env.h"
#include "support/timeline_builders.h"
#include "task_outcome.h"

namespace reelmint::test {
namespace {

using Document = DocumentTest;

TEST_F(Document, TheTimelineSessionIsMadeOnceAndAFailedLoadMakesNothing) {
    const auto doc = runUntilDone(registry->open("a"));
    // Counts how often the document really calls the loader, which the returned sessions alone
    // can't show.
    int loads = 0;
    Deferred<TimelinePtr> disk;
    auto load = [&]() -> QCoro::Task<TimelinePtr> {
        ++loads;
        // The coroutine waits on its own copy, so putting a new Deferred into disk later doesn't
        // change what a running load waits for.
        const Deferred<TimelinePtr> read = disk;
        auto timeline = co_await read;
        co_return timeline;
    };

    disk.reject(std::make_exception_ptr(std::runtime_error("timeline.json unreadable")));
    EXPECT_EQ(describe(failureOf(doc->timelineSession(load))), "timeline.json unreadable");
    // A failed load leaves no session behind, so the next call starts a new load instead of
    // repeating the old error.
    EXPECT_EQ(doc->timeline(), nullptr);

    // Two calls while the next load runs share it.
    disk = Deferred<TimelinePtr>();
    auto first = doc->timelineSession(load);
    auto second = doc->timelineSession(load);
    disk.resolve(test::doc(Json::array()));
    const auto session = runUntilDone(std::move(first));
    EXPECT_EQ(runUntilDone(std::move(second)), session);
    EXPECT_EQ(runUntilDone(doc->timelineSession(load)), session);
    EXPECT_EQ(doc->timeline(), session);
    // One load failed, and the other served the two overlapping calls as well as the third, made
    // when the session already existed.
    EXPECT_EQ(loads, 2);
}

TEST_F(Document, CompanionsRunInsideTheLeaseOfTheirUndoOrRedo) {
    const auto doc = runUntilDone(registry->open("a"));
    std::vector<std::string> ran;
    doc->registerComposite("cascade-1", {[&](MutationContextPtr ctx) -> QCoro::Task<void> {
                                             ran.push_back("undo");
                                             ctx->markCommitted();
                                             co_return;
                                         },
                                         [&](MutationContextPtr ctx) -> QCoro::Task<void> {
                                             ran.push_back("redo");
                                             ctx->markCommitted();
                                             co_return;
                                         }});
    std::vector<bool> found;
    auto undoRedo = [&](MutationContextPtr ctx) -> QCoro::Task<void> {
        // The context of the running mutation is handed on, so the companions commit through it
        // and not through a mutation of their own.
        found.push_back(co_await doc->runCompositeUndo("cascade-1", ctx));
        found.push_back(co_await doc->runCompositeRedo("cascade-1", ctx));
        // An id nobody registered gives false and no error.
        found.push_back(co_await doc->runCompositeUndo("unknown", ctx));
    };
    runUntilDone(
        doc->runMutation({"timeline.undo", doc->documentSessionId(), {}, nullptr}, undoRedo));
    EXPECT_EQ(ran, (std::vector<std::string>{"undo", "redo"}));
    EXPECT_EQ(found, (std::vector<bool>{true, true, false}));
    // Both companions mark the context committed, yet the revision rises only from 0 to 1, because
    // one mutation counts once.
    EXPECT_EQ(doc->gate()->currentRevision(), 1u);
}

TEST_F(Document, OpensOnlyOnce) {
    const auto doc = runUntilDone(registry->open("a"));
    // The registry has already opened the document, so this direct call is the second one. The
    // message names the phase it was in.
    EXPECT_EQ(describe(failureOf(doc->open())), "open() called on a open document");
}

// A timeline the autosave gave up on is written again by the close, when the wiring can
// re-arm its save; otherwise the close fails and keeps the edits.
TEST_F(Document, TheFinalSaveRearmsADirtyTimeline) {
    for (const bool rearmWorks : {true, false}) {
        SCOPED_TRACE(rearmWorks ? "re-armed save writes" : "re-armed save fails again");
        ProjectDocumentOpts opts;
        opts.rearmTimelineSave = [rearmWorks](const ProjectDocumentPtr& d) {
            // The failing variant throws nothing; it merely leaves the timeline unsaved. The close
            // must therefore judge by whether the timeline is still dirty and not by whether the
            // save job ended without an error.
            d->autosave()->schedule([d, rearmWorks]() -> QCoro::Task<void> {
                if (rearmWorks) d->timeline()->markSaved(d->timeline()->revision());
                co_return;
            });
        };
        auto doc = ProjectDocument::create(asProjectId("a"),
                                           std::make_shared<FakeChildren>(Held::ready()), opts);
        ASSERT_EQ(runUntilDone(doc->open()), ProjectPhase::Open);
        auto session = runUntilDone(doc->timelineSession(
            []() -> QCoro::Task<TimelinePtr> { co_return test::doc(Json::array()); }));
        // The edit changes nothing, but a successful apply is enough to make the timeline dirty,
        // which is all this test needs.
        ASSERT_TRUE(session->apply("timeline.add_track", [](TimelineDraft&) {}).ok);
        EXPECT_EQ(runUntilDone(doc->close()), CloseOutcome{rearmWorks});
        EXPECT_EQ(doc->phase(), rearmWorks ? ProjectPhase::Closed : ProjectPhase::CloseFailed);
    }
}

TEST_F(Document, IsFoundByItsFolderOrByTheIdBoundToAMovedFolder) {
    ScopedEnv data(dataDirEnvName(), "/mem/data");
    // With this variable unset, projects live in the data folder, so home_1 is expected at
    // /mem/data/projects/home_1.
    ScopedEnv projects(projectsDirEnvName(), std::nullopt);
    auto fs = std::make_shared<MemoryFs>();
    fs->addDir("/mem/data");
    fs->addFile("/mem/data/projects.json",
                R"({"projects": [{"id": "moved_1", "path": "/elsewhere/My Reel"}]})");
    // Looks the id up through the in-memory registry file first. The folder lookups below are
    // given no file system, so they depend on the binding this call leaves.
    ASSERT_EQ(runUntilDone(projectDirFor("moved_1", fs)), "/elsewhere/My Reel");

    // On disk: a link to a project's folder, and a project folder that is a link to a folder
    // named otherwise.
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const std::string root = disk.path().toStdString();
    ASSERT_TRUE(QDir().mkpath(disk.filePath("projects/linked_1")));
    ASSERT_TRUE(QDir().mkpath(disk.filePath("store/Kept Here")));
    ASSERT_TRUE(QFile::link(disk.filePath("projects/linked_1"), disk.filePath("alias")));
    ASSERT_TRUE(QFile::link(disk.filePath("store/Kept Here"), disk.filePath("projects/linked_2")));

    const auto moved = runUntilDone(registry->open("moved_1"));
    const auto home = runUntilDone(registry->open("home_1"));
    const auto linked1 = runUntilDone(registry->open("linked_1"));
    const auto linked2 = runUntilDone(registry->open("linked_2"));
    struct Case {
        std::string dir;
        ProjectDocumentPtr found;
    };
    // Doubled slashes, "." parts and a trailing slash make no difference, and a path with
    // backslashes is matched by its last part. "alias" is no project id, so the link has to be
    // followed to linked_1; linked_2 must be found by its own name, since its target is called
    // "Kept Here".
    const Case cases[] = {
        {"/elsewhere/My Reel", moved},
        {"/elsewhere/My Reel/", moved},
        {"/elsewhere//My Reel/./", moved},
        {"/mem/data/projects/home_1", home},
        {"//mem/data/projects/./home_1/.", home},
        {"C:\\projects\\home_1\\", home},
        {root + "/alias", linked1},
        {root + "/projects/linked_2", linked2},
        {"/mem/data/projects/other", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(openDocumentByDir(c.dir), c.found) << c.dir;
    EXPECT_EQ(openDocumentById("home_1"), home);
    EXPECT_EQ(openDocumentById(""), nullptr);
}

}  // namespace
}  // namespace reelmint::test
