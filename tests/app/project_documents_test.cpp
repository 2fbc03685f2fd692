/*
 * Opens and closes project documents through the application's registry and checks which steps
 * run, in which order, and what a failure leaves behind. The fake parts write each step into one
 * shared Script, whose Deferreds let a test hold a step half done and whose set of failing names
 * makes a step throw. Later tests swap a single fake for the real timeline engine, garbage
 * collector, lock or editor and keep the others. The work runs on the Qt event loop:
 * runUntilDone() drives one task to its end, while settle() gives started work a bounded number of
 * turns before the log is read.
 */
#include "app/project_documents.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/editor_part.h"
#include "media/proxy_paths.h"
#include "platform/data_root.h"
#include "platform/desktop_store.h"
#include "project/errors.h"
#include "project/open_document.h"
#include "project/project_notice_hook.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "storage/local_fs.h"
#include "storage/project_session.h"
#include "store/chat/chat_editor.h"
#include "store/editor/editor_store.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/timeline_file.h"

namespace reelmint::test {
namespace {

// What the fake parts were asked, what they hold back and what they leave behind.
struct Script {
    std::vector<std::string> log;
    std::set<std::string> failing;  // steps that throw "<step> broke"
    // A copy of a Deferred settles together with its original: held() takes one by value and the
    // tests resolve the field later. A test that wants a step to wait must put in a fresh Deferred
    // before that step runs, or the step awaits the old, resolved one.
    Deferred<void> chatActivated;
    Deferred<bool> editorLoaded;
    Deferred<bool> foreignLock;
    Deferred<void> claimWritten;
    Deferred<void> hostReady;
    Deferred<bool> chatSaved;
    // FakeEditor gives this answer for whichever project it is asked about.
    bool editorHolds = true;
    // These two flags stand for what FakeLock leaves behind, so a test can tell a written lock
    // file from a running heartbeat.
    bool lockFile = false;
    bool heartbeat = false;
    std::vector<std::string> notices;
    std::vector<std::string> reports;  // "<scope>: <message>"

    // By default nothing waits and everything succeeds: the editor loads, no other instance holds
    // the lock and the chat saves. A test changes just the answers it is about.
    Script() {
        chatActivated.resolve();
        editorLoaded.resolve(true);
        foreignLock.resolve(false);
        claimWritten.resolve();
        hostReady.resolve();
        chatSaved.resolve(true);
    }

    // The name is logged before the throw, so a failing step still counts as attempted.
    void step(const std::string& name) {
        log.push_back(name);
        if (failing.contains(name)) throw std::runtime_error(name + " broke");
    }
};
using ScriptPtr = std::shared_ptr<Script>;

// The step is logged as soon as the function is called, as QCoro tasks start at once, and a
// scripted failure is kept in the task until it is awaited. The parameters are taken by value
// because the coroutine uses them after the caller's expression has ended.
template <class T>
QCoro::Task<T> held(ScriptPtr script, std::string name, Deferred<T> result) {
    script->step(name);
    // Awaiting a void result yields nothing to store, so it needs a branch of its own.
    if constexpr (std::is_void_v<T>) {
        co_await result;
    } else {
        const T value = co_await result;
        co_return value;
    }
}

class FakeChat : public DocumentChat {
public:
    explicit FakeChat(ScriptPtr s) : s_(std::move(s)) {}
    QCoro::Task<void> activate(std::string) override {
        return held(s_, "chat.activate", s_->chatActivated);
    }
    // This is a plain function, so its entry is in the log by the time the call returns, and a
    // scripted failure would be thrown straight at the caller.
    void quiesce(std::string) override { s_->step("chat.quiesce"); }
    QCoro::Task<bool> saveWhenQuiescent(std::string) override {
        return held(s_, "chat.save", s_->chatSaved);
    }
    void resume(std::string) override { s_->step("chat.resume"); }
    QCoro::Task<void> deactivate(std::string) override { return now(s_, "chat.deactivate"); }
    QCoro::Task<void> flush(std::string) override { return now(s_, "chat.flush"); }
    // Execution 2 is the current one for every project and chat. The mutation test below relies on
    // this: it commits with 2 and is refused with 1.
    bool isExecutionCurrent(const std::string&, const MutationOrigin& origin) const override {
        return origin.executionId == 2;
    }
    // A step with nothing to wait for, used by the other fakes too. As it is a coroutine, a
    // scripted failure surfaces when the task is awaited and not at the call.
    static QCoro::Task<void> now(ScriptPtr s, std::string name) {
        s->step(name);
        co_return;
    }

private:
    ScriptPtr s_;
};

class FakeEditor : public DocumentEditorStore {
public:
    explicit FakeEditor(ScriptPtr s) : s_(std::move(s)) {}
    QCoro::Task<bool> activate(std::string) override {
        return held(s_, "editor.activate", s_->editorLoaded);
    }
    QCoro::Task<void> deactivate(std::string) override {
        return FakeChat::now(s_, "editor.deactivate");
    }
    bool holdsProject(const std::string&) const override { return s_->editorHolds; }

private:
    ScriptPtr s_;
};

class FakeTimeline : public DocumentTimelineEngine {
public:
    explicit FakeTimeline(ScriptPtr s) : s_(std::move(s)) {}
    // The scheduled save touches no disk: it marks the timeline's current revision as saved, which
    // is enough for a close to find nothing left to write.
    void rearmSave(ProjectDocumentPtr doc) override {
        s_->step("timeline.rearm");
        doc->autosave()->schedule([doc]() -> QCoro::Task<void> {
            doc->timeline()->markSaved(doc->timeline()->revision());
            co_return;
        });
    }
    void stopWriteRecovery(std::string) override { s_->step("timeline.stop_recovery"); }

private:
    ScriptPtr s_;
};

class FakeToolHost : public DocumentToolHost {
public:
    explicit FakeToolHost(ScriptPtr s) : s_(std::move(s)) {}
    QCoro::Task<void> open(std::string) override { return held(s_, "host.open", s_->hostReady); }
    QCoro::Task<void> close(std::string) override { return FakeChat::now(s_, "host.close"); }

private:
    ScriptPtr s_;
};

// A lock file and its heartbeat, as the lock would leave them.
class FakeLock : public DocumentProjectLock {
public:
    explicit FakeLock(ScriptPtr s) : s_(std::move(s)) {}
    QCoro::Task<bool> foreignLockHeld(std::string, AbortSignalPtr) override {
        return held(s_, "lock.note", s_->foreignLock);
    }
    QCoro::Task<void> claim(std::string, AbortSignalPtr signal) override {
        // The script is copied into the coroutine, so the code after the wait does not reach it
        // through the fake object.
        auto s = s_;
        s->step("lock.claim");
        const Deferred<void> written = s->claimWritten;
        co_await written;
        // Once the write has finished the file exists even if the claim was aborted meanwhile, so
        // the release has to come after it. The heartbeat starts only for a claim that is still
        // wanted.
        s->lockFile = true;
        if (!signal->aborted()) s->heartbeat = true;
    }
    QCoro::Task<void> release(std::string) override {
        s_->step("lock.release");
        s_->heartbeat = false;
        s_->lockFile = false;
        co_return;
    }

private:
    ScriptPtr s_;
};

class FakeGarbage : public DocumentGarbageCollector {
public:
    explicit FakeGarbage(ScriptPtr s) : s_(std::move(s)) {}
    QCoro::Task<void> collect(std::string) override { return FakeChat::now(s_, "gc.collect"); }

private:
    ScriptPtr s_;
};

// The pointer must hold an exception. Rethrowing does not return, so the function ends in the
// catch, and a type not derived from std::exception passes on to the caller.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Builds fakes that all write to one script. They keep that script for good, so a test that
// replaces `s` must build a new registry as well.
ProjectDocumentParts partsOver(const ScriptPtr& s) {
    ProjectDocumentParts parts;
    parts.chat = std::make_shared<FakeChat>(s);
    parts.editor = std::make_shared<FakeEditor>(s);
    parts.timeline = std::make_shared<FakeTimeline>(s);
    parts.toolHost = std::make_shared<FakeToolHost>(s);
    parts.lock = std::make_shared<FakeLock>(s);
    parts.garbage = std::make_shared<FakeGarbage>(s);
    parts.showNotice = [s](std::string message) { s->notices.push_back(std::move(message)); };
    // The scope is put in front of the message, giving for example "project.dispose.gc: gc.collect
    // broke".
    parts.report = [s](std::exception_ptr error, std::string scope) {
        s->reports.push_back(scope + ": " + messageOf(error));
    };
    return parts;
}

// One turn is not enough, since a resumed task may post work for the next. The fixed count lets
// this return while a task still waits on an unresolved Deferred, where runUntilDone() would go on
// waiting.
void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

class ProjectDocuments : public ::testing::Test {
protected:
    // Gives the steps logged after a position noted earlier, which must not lie beyond the end of
    // the log.
    std::vector<std::string> logSince(std::size_t from) const {
        return {s->log.begin() + static_cast<std::ptrdiff_t>(from), s->log.end()};
    }

    // Declared before the registry because members are initialised in order and the registry's
    // parts are built from it.
    ScriptPtr s = std::make_shared<Script>();
    ProjectDocumentRegistryPtr registry = makeProjectDocuments(partsOver(s));
};

// The full teardown in its order. The chat's save is not in it: a close saves first and tears down
// after a good save, while a refused open goes straight to these steps.
const std::vector<std::string> TEARDOWN = {
    "timeline.stop_recovery", "lock.release", "gc.collect", "chat.deactivate", "chat.flush",
    "editor.deactivate",      "host.close",
};

TEST_F(ProjectDocuments, ChatAndEditorStartTogetherAndOnlyTheEditorDecides) {
    struct Case {
        const char* name;
        const char* failing;
        bool editorLoads;
        bool opens;
    };
    const Case cases[] = {
        {"both load", "", true, true},
        {"chat fails", "chat.activate", true, true},
        {"editor refuses", "", false, false},
        {"editor throws", "editor.activate", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new script, and the registry is rebuilt over it so that no log
        // or answer carries over.
        s = std::make_shared<Script>();
        registry = makeProjectDocuments(partsOver(s));
        // An empty name matches no step, so such a case injects no failure.
        s->failing = {c.failing};
        // All three are left pending before the open, so that the log shows how far it gets
        // without them.
        s->chatActivated = Deferred<void>();
        s->editorLoaded = Deferred<bool>();
        s->hostReady = Deferred<void>();
        auto opening = registry->open("a");
        settle();
        // Neither start has finished here, so both names in the log mean the second did not wait
        // for the first. A start that threw is listed as well.
        EXPECT_EQ(s->log, (std::vector<std::string>{"chat.activate", "editor.activate"}));
        s->editorLoaded.resolve(c.editorLoads);
        settle();
        // A chat that failed has nothing left to wait for, so the open may already be past this
        // point. In the other cases even a refusal by the editor waits for the chat: no teardown
        // step has been logged yet.
        if (std::string(c.failing) != "chat.activate") {
            EXPECT_EQ(s->log.size(), 2u) << "the open went on before the chat finished starting";
        }
        s->chatActivated.resolve();

        // Stays empty when the open succeeds; otherwise it takes the text of the exception the
        // task carried.
        std::string failure;
        try {
            runUntilDone(std::move(opening));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        settle();
        if (c.opens) {
            EXPECT_EQ(failure, "");
            // The host's readiness never came, and the open did not wait for it.
            EXPECT_EQ(logSince(2),
                      (std::vector<std::string>{"lock.note", "lock.claim", "host.open"}));
            EXPECT_TRUE(s->lockFile);
            EXPECT_TRUE(s->heartbeat);
        } else {
            EXPECT_EQ(failure, "could not open project a");
            // The teardown runs in full even though the lock was not claimed and the host was not
            // opened, so each of its steps has to cope with a part that did not start.
            EXPECT_EQ(logSince(2), TEARDOWN) << "a refused open must leave nothing running";
            EXPECT_FALSE(s->lockFile);
        }
        // Lets a host start that is still waiting finish before the next case replaces the script.
        s->hostReady.resolve();
        settle();
    }
}

TEST_F(ProjectDocuments, TheLockIsNotedAndClaimedBesideTheOpen) {
    struct Case {
        const char* name;
        bool foreign;
        const char* failing;
        std::vector<std::string> notices;
        std::vector<std::string> reports;
        bool lockFile;
    };
    // A lock held elsewhere brings a notice but is claimed all the same. A failed check is
    // reported and ends the lock work before the claim, so no file is left.
    const Case cases[] = {
        {"free", false, "", {}, {}, true},
        {"held elsewhere", true, "", {FOREIGN_LOCK_NOTICE}, {}, true},
        {"note fails", false, "lock.note", {}, {"project.open.lock: lock.note broke"}, false},
        {"claim fails", false, "lock.claim", {}, {"project.open.lock: lock.claim broke"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s = std::make_shared<Script>();
        registry = makeProjectDocuments(partsOver(s));
        s->failing = {c.failing};
        // With the answer held back, an open that waited for the lock could not finish in the next
        // statement.
        s->foreignLock = Deferred<bool>();
        const auto doc = runUntilDone(registry->open("a"));
        EXPECT_EQ(doc->phase(), ProjectPhase::Open) << "the open waited for the lock";
        EXPECT_TRUE(s->notices.empty());
        s->foreignLock.resolve(c.foreign);
        settle();
        EXPECT_EQ(s->notices, c.notices);
        EXPECT_EQ(s->reports, c.reports);
        EXPECT_EQ(s->lockFile, c.lockFile);
        // Whatever became of the lock, the document stays registered.
        EXPECT_EQ(registry->get("a"), doc);
    }
}

// A close that lands while the claim is still under way must not leave the lock behind: the
// teardown stops the claim and waits for it before it releases.
TEST_F(ProjectDocuments, ACloseDuringTheClaimLeavesNoLockHeartbeatOrNotice) {
    for (const bool holdWrite : {true, false}) {
        SCOPED_TRACE(holdWrite ? "claim's write held" : "foreign-lock check held");
        s = std::make_shared<Script>();
        registry = makeProjectDocuments(partsOver(s));
        // Just one of the two is put into the script for each pass, so the close lands either
        // while the lock file is being written or while the foreign lock is being checked.
        Deferred<void> write;
        Deferred<bool> note;
        if (holdWrite)
            s->claimWritten = write;
        else
            s->foreignLock = note;
        runUntilDone(registry->open("a"));
        auto closing = registry->close("a");
        settle();
        EXPECT_FALSE(closing.isReady()) << "the close did not wait for the claim";
        if (holdWrite)
            write.resolve();
        else
            note.resolve(true);
        // In the second pass the check has just answered that another instance holds the lock, yet
        // no notice may follow, because the close has already stopped that work.
        EXPECT_EQ(runUntilDone(std::move(closing)), CloseOutcome{true});
        settle();
        EXPECT_FALSE(s->lockFile);
        EXPECT_FALSE(s->heartbeat);
        EXPECT_TRUE(s->notices.empty());
        EXPECT_TRUE(s->reports.empty());
        // The search starts at the release: a claim logged after it would put the lock back on a
        // closed project.
        const auto released = std::find(s->log.begin(), s->log.end(), "lock.release");
        EXPECT_EQ(std::find(released, s->log.end(), "lock.claim"), s->log.end());
    }
}

TEST_F(ProjectDocuments, TheCloseQuiescesTheChatAtOnceAndSavesItsSession) {
    const auto doc = runUntilDone(registry->open("a"));
    // The script's own Deferred is already resolved with true, so a fresh one is needed to answer
    // false, meaning that the chat could not save.
    s->chatSaved = Deferred<bool>();
    s->chatSaved.resolve(false);
    const std::size_t before = s->log.size();
    auto closing = registry->close("a");
    // No event loop turn has passed since the call, so whatever is in the log was done before
    // close() returned.
    ASSERT_FALSE(s->log.size() == before);
    EXPECT_EQ(s->log[before], "chat.quiesce") << "a producer could start after the close began";
    EXPECT_EQ(runUntilDone(std::move(closing)), CloseOutcome{false});
    // A failed save ends the close before the teardown, so no teardown step is logged and the
    // document can go on being used.
    EXPECT_EQ(logSince(before), (std::vector<std::string>{"chat.quiesce", "chat.save"}));
    // The report speaks of the timeline autosave although it was the chat that failed: the close
    // has one text for a failed save.
    EXPECT_EQ(s->reports, (std::vector<std::string>{
                              "project.close: timeline autosave failed on close for project a"}));

    // Taking the close back restarts the chat, and the document accepts mutations again.
    EXPECT_TRUE(registry->cancelClose("a"));
    EXPECT_EQ(s->log.back(), "chat.resume");
    // The chat's test of the execution decides for the fresh gate too.
    auto commit = [&](std::int64_t execution) -> QCoro::Task<void> {
        MutationGate::Operation op = [](MutationContextPtr ctx) -> QCoro::Task<void> {
            // Marking the commit is what moves the gate's revision forward.
            ctx->markCommitted();
            co_return;
        };
        MutationRequest request{"timeline.move", doc->documentSessionId(),
                                MutationOrigin{"chat-1", 0, execution}, nullptr};
        co_await doc->runMutation(std::move(request), op);
    };
    runUntilDone(commit(2));
    EXPECT_THROW(runUntilDone(commit(1)), MutationConflictError);
    // Two mutations were tried and one was committed, so the revision is 1: the refused one did
    // not count.
    EXPECT_EQ(doc->gate()->currentRevision(), 1u);
}

TEST_F(ProjectDocuments, TheTeardownAttemptsEveryStepInOrderAndReportsEachFailure) {
    runUntilDone(registry->open("a"));
    // The lock and host steps may still be under way after the open returns. They must be in the
    // log before its length is noted, or they would appear among the steps of the close.
    settle();
    const std::size_t before = s->log.size();
    s->failing = {TEARDOWN.begin(), TEARDOWN.end()};
    // The outcome tells whether the work was saved, so failures in the teardown do not turn it to
    // false.
    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{true});
    std::vector<std::string> expected{"chat.quiesce", "chat.save"};
    expected.insert(expected.end(), TEARDOWN.begin(), TEARDOWN.end());
    EXPECT_EQ(logSince(before), expected);
    // Stopping the recovery and releasing the lock share a scope but are attempted and reported
    // one by one, so a failure of the first does not skip the second.
    EXPECT_EQ(s->reports, (std::vector<std::string>{
                              "project.dispose.lock: timeline.stop_recovery broke",
                              "project.dispose.lock: lock.release broke",
                              "project.dispose.gc: gc.collect broke",
                              "project.dispose.chat: chat.deactivate broke",
                              "project.dispose.flush: chat.flush broke",
                              "project.dispose.editor: editor.deactivate broke",
                              "project.dispose.host: host.close broke",
                          }));
    EXPECT_EQ(registry->get("a"), nullptr);
}

// Children whose teardown throws after a good save.
class BrokenTeardown : public ProjectChildren {
public:
    QCoro::Task<ChildrenOpenOutcome> open(ProjectChildArgs) override {
        co_return ChildrenOpenOutcome::Loaded;
    }
    QCoro::Task<void> dispose(ProjectChildArgs) override {
        throw std::runtime_error("teardown broke");
        // Not reached, but it makes the function a coroutine, so the exception is carried by the
        // task instead of being thrown at the call.
        co_return;
    }
};

TEST_F(ProjectDocuments, AThrowingTeardownAfterAGoodSaveIsReportedOnce) {
    // The children are replaced here while the options stay those of the application, so its own
    // reporting is what gets tested.
    auto broken = ProjectDocumentRegistry::create(
        [](const ProjectId&) { return std::make_shared<BrokenTeardown>(); },
        [this](const ProjectId& id) { return projectDocumentOpts(partsOver(s), id); });
    const auto doc = runUntilDone(broken->open("a"));
    EXPECT_EQ(runUntilDone(broken->close("a")), CloseOutcome{true});
    // The document still ends as closed: a failed teardown must not leave it half open.
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    EXPECT_EQ(s->reports, (std::vector<std::string>{"project.dispose: teardown broke"}));
}

TEST_F(ProjectDocuments, TheFinalSaveRearmsOnlyTheTimelineTheEditorHolds) {
    for (const bool holds : {true, false}) {
        SCOPED_TRACE(holds ? "editor holds the project" : "editor holds another project");
        s = std::make_shared<Script>();
        registry = makeProjectDocuments(partsOver(s));
        s->editorHolds = holds;
        const auto doc = runUntilDone(registry->open("a"));
        auto session = runUntilDone(doc->timelineSession(
            []() -> QCoro::Task<TimelinePtr> { co_return test::doc(Json::array()); }));
        // The edit changes nothing, yet it counts as a new revision, which leaves the timeline
        // unsaved when the close begins.
        ASSERT_TRUE(session->apply("timeline.add_track", [](TimelineDraft&) {}).ok);
        // When the editor holds the project, the re-armed save marks the revision as saved and the
        // close succeeds. Otherwise no save is armed, the revision stays unsaved and the close
        // gives false.
        EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{holds});
        EXPECT_EQ(std::count(s->log.begin(), s->log.end(), "timeline.rearm"), holds ? 1 : 0);
    }
}

TEST_F(ProjectDocuments, TheInstalledRegistryAnswersTheOpenDocumentLookup) {
    // Taken before the installation, so that the lookup this test leaves in place ends with it.
    const auto restore = openDocumentResolverSeam().overrideForScope({});
    const auto app = installProjectDocuments(partsOver(s));
    EXPECT_EQ(projectDocuments(), app);
    const auto doc = runUntilDone(app->open("a"));
    EXPECT_EQ(openDocumentById("a"), doc);
    // The project is recognised by the last part of the path; the folder before it does not have
    // to exist.
    EXPECT_EQ(openDocumentByDir("/somewhere/projects/a"), doc);
    EXPECT_EQ(openDocumentById("b"), nullptr);
}

// The real engine behind a document of the application: its final save tries the disk
// afresh through the editor's store, and its teardown stops the recovery loop.
TEST_F(ProjectDocuments, TheTimelineEngineSavesThroughTheEditorsStoreAndStopsItsRecovery) {
    const std::string dir = "/p/a";
    auto memory = std::make_shared<MemoryFs>();
    memory->addDir(dir + "/internals");
    memory->addFile(
        timelinePath(dir),
        serializeTimeline(*test::doc(Json::array({track("v1", "video", Json::array())}))));
    // The wrapper records the path of each call, and can be told to make an operation fail, while
    // the files stay in memory.
    auto faulty = std::make_shared<FaultyFs>(memory);
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, faulty);
    const auto editorStore = editorStoreSeam().overrideForScope(
        {[store](const std::string& id) { return id == "a" ? store : nullptr; }, {}});
    int recoveryShots = 0;
    // Pauses between attempts end at once, so the retries take no real time. A recovery shot is
    // counted but its callback is dropped, so recovery causes no writes of its own and the counts
    // below stay exact.
    const auto timers = timelineTimersSeam().overrideForScope(
        {[](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; },
         [&recoveryShots](std::chrono::milliseconds, QObject*, std::function<void()>) {
             ++recoveryShots;
         }});
    const auto notices = projectNoticeSeam().overrideForScope({[](std::string) {}, {}});
    ProjectDocumentParts parts = partsOver(s);
    parts.timeline = timelineEnginePart();
    registry = makeProjectDocuments(parts);
    // The weak pointer keeps the lookup from holding the registry alive; once the registry is gone
    // it answers null.
    const auto resolver = openDocumentResolverSeam().overrideForScope(
        [r = std::weak_ptr<ProjectDocumentRegistry>(registry)](const std::string& id) {
            const auto live = r.lock();
            return live ? live->getAuthority(id) : nullptr;
        });
    const auto attempts = [&] { return faulty->pathsOf("writeTextFile").size(); };

    const auto doc = runUntilDone(registry->open("a"));
    faulty->failOperation("writeTextFile");
    // The edit is accepted in memory and reports ok although each write to the disk will fail.
    ASSERT_EQ(runUntilDone(applyOp(store, "rename", [](TimelineDraft&) {}))["ok"], true);
    ASSERT_TRUE(spinUntil([&] { return hasWriteRecovery(dir); }));
    // One save uses up four attempts before it gives up, and then a single recovery shot is
    // scheduled.
    EXPECT_EQ(attempts(), 4u);
    EXPECT_EQ(recoveryShots, 1);

    // The close re-arms a full budget of writes, and keeps the document when all fail.
    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{false});
    // Four attempts from the edit and four more from the close make eight.
    EXPECT_EQ(attempts(), 8u);
    EXPECT_TRUE(hasWriteRecovery(dir));

    // Discarding closes the document without a successful save, and takes the write recovery with
    // it.
    runUntilDone(registry->discardClose("a"));
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    EXPECT_FALSE(hasWriteRecovery(dir));
}

// The real sweeps behind a document: one close runs each once through the editor's store and
// the files they collect leave the disk; a source they cannot read is reported under each
// sweep's own scope and costs nothing.
TEST_F(ProjectDocuments, TheGarbagePartSweepsOnceAtCloseAndReportsEachFailure) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString() + "/p/a";
    // Creates the folders on the way. The stream is a temporary, so the file is closed, and its
    // text written, by the end of the statement.
    const auto write = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + rel).parent_path());
        std::ofstream(dir + "/" + rel) << text;
    };
    const auto there = [&](const std::string& rel) {
        return std::filesystem::exists(dir + "/" + rel);
    };
    // The poster's name is derived from the path of the clip that the library lists, so the sweep
    // must recognise it as in use.
    const std::string poster =
        "internals/cache/posters/" + posterName(proxyKey("library/media_live.mp4"));
    write("internals/library.json",
          R"({"version":1,"clips":[{"id":"media_live","path":"library/media_live.mp4"}]})");
    // Two of these must survive, the listed clip and its poster. The unlisted clip and the grabbed
    // frame belong to nothing and must go.
    const std::vector<std::string> files = {"library/media_live.mp4", "library/media_gone.mp4",
                                            "internals/cache/frames/grab.png", poster};
    for (const std::string& rel : files) write(rel, "x");
    auto disk = std::make_shared<FaultyFs>(std::make_shared<LocalFs>());
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, disk);
    const auto editorStore = editorStoreSeam().overrideForScope(
        {[store](const std::string& id) { return id == "a" ? store : nullptr; }, {}});
    ProjectDocumentParts parts = partsOver(s);
    // The real part is given the script's own report function, so its failures show up in the list
    // checked below.
    parts.garbage = garbageCollectorPart(parts.report);
    registry = makeProjectDocuments(parts);

    runUntilDone(registry->open("a"));
    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{true});
    EXPECT_FALSE(there("library/media_gone.mp4"));
    EXPECT_FALSE(there("internals/cache/frames/grab.png"));
    EXPECT_TRUE(there("library/media_live.mp4"));
    EXPECT_TRUE(there(poster));
    EXPECT_EQ(disk->pathsOf("readDir"),
              (std::vector<std::string>{dir + "/library", dir + "/internals",
                                        dir + "/internals/cache", dir + "/internals/cache/frames",
                                        dir + "/internals/cache/posters"}))
        << "each sweep lists its folders once";
    EXPECT_TRUE(s->reports.empty());

    // The text stops in the middle of the list, so it cannot be parsed.
    write("internals/library.json", "{\"clips\": [");
    write("library/media_gone.mp4", "x");
    write("internals/cache/frames/grab.png", "x");
    runUntilDone(registry->open("a"));
    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{true});
    EXPECT_EQ(s->reports, (std::vector<std::string>{
                              "project.gc.sweep: internals/library.json is not valid JSON",
                              "project.gc.cache: internals/library.json is not valid JSON",
                          }));
    // Without a readable library there is no telling which files are in use, so nothing is
    // deleted, not even what the first close removed.
    EXPECT_TRUE(there("library/media_gone.mp4"));
    EXPECT_TRUE(there("internals/cache/frames/grab.png"));
}

// The real lock file behind a document: claimed once the project loaded, released at the
// teardown, and a claim lost to another instance is told; a folder that cannot be written
// never holds up the open.
TEST_F(ProjectDocuments, TheLockFileIsClaimedReleasedAndALostClaimIsTold) {
    // A fixed clock makes the text of the lock file exact, so it can be compared as a whole.
    constexpr std::int64_t now = 1'700'000'000'000;
    const std::string lock = "/p/a/internals/.lock";
    auto memory = std::make_shared<MemoryFs>();
    memory->addDir("/p/a");
    auto disk = std::make_shared<FaultyFs>(memory);
    // Two services with different instance names stand for two running programs that share one
    // folder.
    ProjectLockService ours("ours0001", [] { return now; });
    ProjectLockService theirs("theirs01", [] { return now; });
    ProjectDocumentParts parts = partsOver(s);
    parts.lock = projectLockPart(
        ours, disk, [](std::string id) -> QCoro::Task<std::string> { co_return "/p/" + id; },
        parts.showNotice);
    registry = makeProjectDocuments(parts);

    runUntilDone(registry->open("a"));
    // The claim runs beside the open and may finish after it, so the heartbeat is awaited before
    // the file is read.
    ASSERT_TRUE(spinUntil([&] { return ours.hasHeartbeat("/p/a"); }));
    EXPECT_EQ(memory->fileText(lock), R"({"instance":"ours0001","at":1700000000000})");
    runUntilDone(theirs.claim(memory, "/p/a"));
    // The first beat finds the other instance's stamp in the file and shows the notice. The second
    // checks that the loss is told once and not at every beat.
    runUntilDone(ours.beatNow("/p/a"));
    runUntilDone(ours.beatNow("/p/a"));
    EXPECT_EQ(s->notices, std::vector<std::string>{FOREIGN_LOCK_NOTICE});
    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{true});
    // The release leaves a file that carries another instance's name alone.
    EXPECT_EQ(memory->fileText(lock), R"({"instance":"theirs01","at":1700000000000})");
    runUntilDone(theirs.release(memory, "/p/a"));

    // A read-only internals/: the open succeeds, nothing is reported or shown.
    s->notices.clear();
    for (const char* op : {"mkdir", "writeTextFile", "remove"}) disk->failOperation(op);
    runUntilDone(registry->open("a"));
    // The heartbeat starts even though the lock could not be written, so the close still has
    // something to stop.
    ASSERT_TRUE(spinUntil([&] { return ours.hasHeartbeat("/p/a"); }));
    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{true});
    EXPECT_FALSE(memory->fileText(lock));
    EXPECT_TRUE(s->notices.empty());
    EXPECT_TRUE(s->reports.empty());
    EXPECT_FALSE(ours.hasHeartbeat("/p/a"));
}

// The real editor part on a temporary project: the open loads the project's editor state,
// the chat and the desktop store see it, an edit shows in it, and the close ends it.
TEST_F(ProjectDocuments, TheEditorPartHoldsTheProjectFromOpenToClose) {
    // Declared first and therefore destroyed last, after the overrides and the stores that use the
    // folder.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Both roots point into the temporary folder, so the test does not touch the projects of
    // whoever runs it.
    const ScopedEnv data(dataDirEnvName(), temp.filePath("data").toStdString());
    const ScopedEnv projects(projectsDirEnvName(), temp.filePath("projects").toStdString());
    const std::string dir = temp.filePath("projects/a").toStdString();
    QDir().mkpath(QString::fromStdString(dir + "/internals"));
    const auto stores = projectStoreFactorySeam().overrideForScope(
        [](const std::string& folder) -> ProjectStorePtr {
            return ProjectStoreAccess::create(folder, std::make_shared<LocalFs>());
        });
    // Asking for a program runner throws, so the project has to open without one.
    const auto runners = runnerFactorySeam().overrideForScope(
        []() -> std::shared_ptr<CommandRunner> { throw std::runtime_error("no programs"); });
    const auto provider = editorStoreSeam().overrideForScope(editorStoreProvider());
    const auto chatView = chatEditorSeam().overrideForScope(chatEditorHooks());
    ProjectDocumentParts parts = partsOver(s);
    parts.editor = editorPart();
    registry = makeProjectDocuments(parts);
    const auto resolver = openDocumentResolverSeam().overrideForScope(
        [r = std::weak_ptr<ProjectDocumentRegistry>(registry)](const std::string& id) {
            const auto live = r.lock();
            return live ? live->getAuthority(id) : nullptr;
        });

    runUntilDone(registry->open("a"));
    const EditorStorePtr editor = findEditorStore("a");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(activeEditorStore(), editor);
    const ProjectStorePtr store = desktopStore("a");
    ASSERT_NE(store, nullptr);
    // The desktop store and the editor must share one store object: an edit made through a second
    // one would not show in the editor's state.
    EXPECT_EQ(store, editor->state().store);
    EXPECT_EQ(desktopStore("b"), nullptr);
    EXPECT_NE(createProjectStore(dir), nullptr);
    // The starter timeline was seeded on disk.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(timelinePath(dir))));

    const ChatEditorHooks chat = chatEditorSeam().get();
    EXPECT_EQ(chat.projectId(), "a");
    EXPECT_EQ(chat.store(), store);
    EXPECT_EQ(chat.timeline(), editor->state().timeline);
    EXPECT_TRUE(runUntilDone(chat.projectRules()).is_null());  // no settings file yet

    ASSERT_EQ(
        runUntilDone(applyOp(store, "rename",
                             [](TimelineDraft& d) { d.editFields()["name"] = "Trip"; }))["ok"],
        true);
    // The edit went in through the store, so finding it here shows that the editor follows the
    // store's changes.
    ASSERT_NE(editor->state().timeline->find("name"), nullptr);
    EXPECT_EQ(*editor->state().timeline->find("name"), "Trip");
    // The autosave lands, and its "saved" change clears the flag.
    EXPECT_TRUE(spinUntil([&] { return !editor->state().dirty; }));
    // Gives whatever the finished autosave set off time to run before the project is discarded.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();

    runUntilDone(registry->discardClose("a"));
    EXPECT_EQ(findEditorStore("a"), nullptr);
    EXPECT_FALSE(activeEditor().projectId());
    EXPECT_EQ(desktopStore("a"), nullptr);
    // The test's own pointer keeps the editor object alive, so its state can still be read after
    // the close: it has let go of the store.
    EXPECT_FALSE(editor->state().store);
    // Nothing the old session's store writes reaches the folder any more.
    EXPECT_FALSE(runUntilDone(writeTimelineToDisk(store, test::doc(Json::array()))));
    // The temporary folder is removed when the test ends, so work still queued for it has to
    // finish first.
    const Deferred<void> idle = whenProjectIdle(dir);  // the close's drain ends
    EXPECT_TRUE(spinUntil([&] { return idle.settled(); }));
}

}  // namespace
}  // namespace reelmint::test
