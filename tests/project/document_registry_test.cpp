/*
 * Drives the project document registry through overlapping opens, closes, retries and discards,
 * with a test deciding when a load, a final save or a teardown ends. A test queues a script of
 * Deferreds, starts registry calls as tasks without awaiting them, and lets settle() carry them to
 * the step that is held. Resolving that Deferred releases them, and the outcomes, phases, hook log
 * and call counts are then compared. A script has to be queued before the open that builds the
 * document, because the children factory takes it from the queue at that moment. A replacement
 * save has to be in place before the close or retry that reads it.
 */
#include "project/document_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "project/errors.h"
#include "project/run_project_mutation.h"
#include "support/timeline_builders.h"
#include "task_outcome.h"

namespace reelmint::test {
namespace {

// A commit that records that it ran and changes the document.
auto settingsCommit(bool& ran) {
    // The flag is captured by reference, so it must outlive the mutation. It is set first in the
    // body, which makes a false flag proof that the operation was never entered, not merely that
    // it failed.
    return [&ran](MutationAuthorityPtr, MutationContextPtr ctx) -> QCoro::Task<void> {
        ran = true;
        if (ctx) ctx->markCommitted();
        co_return;
    };
}

// Runs one commit to its end and returns the failure as text, or an empty string when the commit
// went through. The document is found from the folder, through the resolver the fixture installs.
std::string commitFailure(const std::string& dir, bool& ran) {
    return describe(failureOf(runProjectMutation(dir, "project.settings", settingsCommit(ran))));
}

using Registry = DocumentTest;

TEST_F(Registry, TwoOpensShareOneConstruction) {
    const auto held = script("a", Held::waiting());
    auto first = registry->open("a");
    auto second = registry->open("a");
    settle();
    // The factory adds an entry to `made` whenever it is asked for children, so a size of 1 shows
    // that the second open joined the first instead of building its own document.
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(registry->get("a"), nullptr) << "published before its children loaded";

    held->load.resolve(ChildrenOpenOutcome::Loaded);
    const auto doc = runUntilDone(std::move(first));
    EXPECT_EQ(runUntilDone(std::move(second)), doc);
    EXPECT_EQ(registry->get("a"), doc);
    EXPECT_EQ(doc->phase(), ProjectPhase::Open);
    EXPECT_EQ(held->opens, 1);
}

TEST_F(Registry, AnOpenDuringASavingCloseWaitsForItsOutcome) {
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "clean close" : "failed close");
        const std::string id = saved ? "clean" : "failed";
        const auto held = script(id, Held::ready());
        // The ready script's save is already resolved, so a fresh Deferred is put in to stop the
        // close in its Saving phase. The children read this field when the save is called, so
        // replacing it before the close is early enough.
        held->save = Deferred<bool>();
        const auto first = runUntilDone(registry->open(id));
        auto closing = registry->close(id);
        settle();
        ASSERT_EQ(first->phase(), ProjectPhase::Saving);

        // This open must wait for the save's result, since that decides which document it returns:
        // a new one with a new session after a clean close, or the kept one, still in CloseFailed,
        // after a failed save. The script queue is empty by then, so a new document gets ready
        // children.
        auto reopening = registry->open(id);
        settle();
        EXPECT_EQ(liveCount(id), 1) << "a second document was built while the first saved";
        held->save.resolve(saved);
        EXPECT_EQ(runUntilDone(std::move(closing)), CloseOutcome{saved});

        const auto reopened = runUntilDone(std::move(reopening));
        if (saved) {
            EXPECT_NE(reopened, first);
            EXPECT_NE(reopened->sessionId(), first->sessionId());
            EXPECT_EQ(first->phase(), ProjectPhase::Closed);
        } else {
            EXPECT_EQ(reopened, first);
            EXPECT_EQ(reopened->phase(), ProjectPhase::CloseFailed);
        }
        EXPECT_EQ(registry->get(id), reopened);
        EXPECT_EQ(liveCount(id), 1);
    }
}

TEST_F(Registry, ACloseDuringLoadingLeavesTheOpenUnpublishedAndDisposed) {
    const auto held = script("a", Held::waiting());
    // Save and teardown are resolved up front, leaving the load as the one step that holds both
    // calls back.
    held->save.resolve(true);
    held->disposal.resolve();
    auto opening = registry->open("a");
    auto closing = registry->close("a");
    settle();
    held->load.resolve(ChildrenOpenOutcome::Loaded);

    EXPECT_EQ(runUntilDone(std::move(closing)), CloseOutcome{true});
    // The open does not fail here: it hands back a document that is already Closed and that
    // neither view of the registry knows. A caller therefore has to look at the phase before using
    // what an open returned.
    const auto doc = runUntilDone(std::move(opening));
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    EXPECT_EQ(held->disposes, 1);
    EXPECT_EQ(registry->get("a"), nullptr);
    EXPECT_EQ(registry->getAuthority("a"), nullptr);
    EXPECT_TRUE(registry->listOpen().empty());
}

// An open waiting behind a close is cancelled by the next close, which then retries the
// document the first close kept: never a second document for the id.
TEST_F(Registry, ACloseCancelsAnOpenWaitingBehindAnother) {
    const auto held = script("b", Held::ready());
    held->save = Deferred<bool>();
    const auto doc = runUntilDone(registry->open("b"));
    auto firstClose = registry->close("b");
    auto waiting = registry->open("b");
    auto secondClose = registry->close("b");
    settle();
    // Both closes read this same Deferred. The first save fails with it, and the second close then
    // starts a save of its own that fails at once, which gives the two saves counted below for one
    // document.
    held->save.resolve(false);

    EXPECT_EQ(describe(failureOf(std::move(waiting))), "open of b was cancelled by a close");
    EXPECT_EQ(runUntilDone(std::move(firstClose)), CloseOutcome{false});
    EXPECT_EQ(runUntilDone(std::move(secondClose)), CloseOutcome{false});
    EXPECT_EQ(held->saves, 2);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(registry->get("b"), doc);
    EXPECT_EQ(doc->phase(), ProjectPhase::CloseFailed);
}

TEST_F(Registry, DuringACloseOnlyTheAuthorityViewHoldsTheDocumentAndCommitsAreRefused) {
    const auto held = script("a", Held::ready());
    held->save = Deferred<bool>();
    const auto doc = runUntilDone(registry->open("a"));
    auto closing = registry->close("a");
    // With no open issued in between, this close joins the one in flight and no second save
    // starts. An open between the two would make the later close a separate attempt.
    auto again = registry->close("a");
    settle();

    EXPECT_EQ(registry->get("a"), nullptr);
    EXPECT_EQ(registry->getAuthority("a"), doc);
    // The trailing slash must not matter: the id is the folder's last segment. The resolver asks
    // the authority view, so a closing document is still found here although get() already hides
    // it.
    EXPECT_EQ(openDocumentByDir("/data/projects/a/"), doc);
    bool ran = false;
    // Finding the closing document is what lets the commit be refused with a closing error, before
    // its operation starts.
    EXPECT_EQ(commitFailure("/data/projects/a", ran),
              "ProjectClosingError: cannot project.settings: project a is closing");
    EXPECT_FALSE(ran);

    // The second close is the first one: it settles with the first's failure, not {ok: true}.
    held->save.resolve(false);
    EXPECT_EQ(runUntilDone(std::move(again)), CloseOutcome{false});
    EXPECT_EQ(runUntilDone(std::move(closing)), CloseOutcome{false});
    EXPECT_EQ(held->saves, 1);
}

TEST_F(Registry, AFailedFinalSaveKeepsTheDocumentUntilARetrySucceeds) {
    const auto held = script("a", Held::ready());
    held->save = Deferred<bool>();
    held->save.resolve(false);
    const auto doc = runUntilDone(registry->open("a"));

    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{false});
    EXPECT_EQ(doc->phase(), ProjectPhase::CloseFailed);
    EXPECT_EQ(registry->get("a"), doc);
    EXPECT_EQ(registry->firstCloseFailed(), doc);
    // Teardown waits for a successful save, so the children that hold the unsaved work stay alive
    // for a retry.
    EXPECT_EQ(held->disposes, 0);

    // Still failing: the retry keeps it.
    EXPECT_EQ(runUntilDone(registry->retryClose("a")), CloseOutcome{false});
    EXPECT_EQ(registry->firstCloseFailed(), doc);

    held->save = Deferred<bool>();
    held->save.resolve(true);
    EXPECT_EQ(runUntilDone(registry->retryClose("a")), CloseOutcome{true});
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    EXPECT_EQ(registry->get("a"), nullptr);
    EXPECT_EQ(registry->firstCloseFailed(), nullptr);
    EXPECT_EQ(held->saves, 3);
    EXPECT_EQ(held->disposes, 1);
    // Three attempts leave three "begin" entries, and the two failed saves add one entry each. The
    // last attempt succeeds and so adds nothing after its "begin".
    EXPECT_EQ(log, (std::vector<std::string>{"begin a", "save failed a", "begin a", "save failed a",
                                             "begin a"}));
}

TEST_F(Registry, CancellingAFailedCloseReopensWithAFreshGate) {
    const auto held = script("a", Held::ready());
    held->save = Deferred<bool>();
    held->save.resolve(false);
    const auto doc = runUntilDone(registry->open("a"));
    ASSERT_EQ(runUntilDone(registry->close("a")), CloseOutcome{false});
    // Kept to show that cancelling replaces the gate instead of reopening the one that was closed.
    const MutationGatePtr closedGate = doc->gate();
    bool ran = false;
    EXPECT_EQ(commitFailure("/data/projects/a", ran),
              "ProjectClosingError: cannot project.settings: project a is closing");

    EXPECT_TRUE(registry->cancelClose("a"));
    EXPECT_EQ(doc->phase(), ProjectPhase::Open);
    EXPECT_NE(doc->gate(), closedGate);
    EXPECT_FALSE(doc->jobs()->isClosing());
    EXPECT_EQ(log.back(), "reopen a");
    EXPECT_EQ(commitFailure("/data/projects/a", ran), "");
    EXPECT_TRUE(ran);
    // The fresh gate has counted one commit. The commit refused before the cancel went to the old
    // gate and left no trace in this revision.
    EXPECT_EQ(doc->gate()->currentRevision(), 1u);
    EXPECT_FALSE(registry->cancelClose("a")) << "only a failed close can be cancelled";
}

TEST_F(Registry, ATeardownFailureAfterADurableSaveStillCloses) {
    const auto held = script("a", Held::ready());
    // The fake throws after its disposal Deferred resolves, so the failure arrives once the save
    // has succeeded. It reaches the log through the dispose hook, and the close still reports
    // success.
    held->disposeThrows = true;
    const auto doc = runUntilDone(registry->open("a"));
    EXPECT_EQ(runUntilDone(registry->close("a")), CloseOutcome{true});
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    EXPECT_EQ(registry->get("a"), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"begin a", "dispose failed a: teardown broke"}));
}

TEST_F(Registry, ADiscardIsACloseInFlight) {
    const auto held = script("a", Held::ready());
    // Holding the teardown keeps the discard in flight, so the views, a commit and a new open can
    // be tried against it.
    held->disposal = Deferred<void>();
    held->disposeThrows = true;
    const auto doc = runUntilDone(registry->open("a"));
    // Unsaved edits: a discard must not save them.
    auto session = runUntilDone(doc->timelineSession(
        []() -> QCoro::Task<TimelinePtr> { co_return test::doc(Json::array()); }));
    // The edit changes nothing in the draft, yet applying it is enough to make the session dirty.
    ASSERT_TRUE(session->apply("timeline.add_track", [](TimelineDraft&) {}).ok);
    ASSERT_TRUE(session->isDirty());

    auto discarding = registry->discardClose("a");
    settle();
    EXPECT_EQ(registry->get("a"), nullptr);
    EXPECT_EQ(registry->getAuthority("a"), doc);
    bool ran = false;
    EXPECT_EQ(commitFailure("/data/projects/a", ran),
              "ProjectClosingError: cannot project.settings: project a is closing");
    EXPECT_FALSE(ran);

    auto reopening = registry->open("a");
    // Requested while the discard is still under way, so it settles with that discard's outcome
    // once the teardown ends.
    auto idle = registry->whenIdle();
    settle();
    EXPECT_EQ(made.size(), 1u) << "a document was built beside the one being torn down";

    held->disposal.resolve();
    EXPECT_EQ(runUntilDone(std::move(discarding)), CloseOutcome{true});
    EXPECT_EQ(runUntilDone(std::move(idle)), CloseOutcome{true});
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    // No save ran although the session was dirty, which is what separates a discard from a close.
    // The hooks in the log are those of an ordinary close.
    EXPECT_EQ(held->saves, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"begin a", "dispose failed a: teardown broke"}));

    const auto reopened = runUntilDone(std::move(reopening));
    EXPECT_NE(reopened, doc);
    EXPECT_NE(reopened->sessionId(), doc->sessionId());
    EXPECT_EQ(reopened->phase(), ProjectPhase::Open);
    EXPECT_EQ(registry->get("a"), reopened);
}

TEST_F(Registry, AFailedOpenIsNotKept) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "load threw" : "load failed");
        const auto held = script("a", Held::ready());
        held->load = Deferred<ChildrenOpenOutcome>();
        if (throws)
            held->load.reject(std::make_exception_ptr(std::runtime_error("disk gone")));
        else
            held->load.resolve(ChildrenOpenOutcome::Failed);
        // A load that throws and one that reports failure give the caller the same message; the
        // thrown "disk gone" does not appear in it. Both rounds use the same id, so the second
        // also shows that the first failure does not block a new attempt.
        EXPECT_EQ(describe(failureOf(registry->open("a"))), "could not open project a");
        EXPECT_EQ(held->disposes, 1) << "a failed open left its children running";
        EXPECT_EQ(registry->get("a"), nullptr);
    }
    // The next open builds afresh.
    const auto doc = runUntilDone(registry->open("a"));
    EXPECT_EQ(doc->phase(), ProjectPhase::Open);
    // Two failed attempts plus the final open, which has no script left and gets ready children.
    EXPECT_EQ(made.size(), 3u);
}

// The shell's A -> B -> A, every call issued without awaiting the one before, with the held
// steps completing in every order (and A's first save failing or not). No id may ever have
// two live documents, and A is open at the end.
TEST_F(Registry, SwitchesAwayAndBackNeverMakeTwoDocumentsForOneId) {
    enum Step { SaveA, LoadB, SaveB, LoadA2 };
    // The steps start in ascending order because next_permutation stops after the last ordering;
    // from any other start it would skip some.
    std::array<Step, 4> order{SaveA, LoadB, SaveB, LoadA2};
    int cases = 0;
    do {
        for (const bool firstSaveOk : {true, false}) {
            SCOPED_TRACE("order " + std::to_string(order[0]) + std::to_string(order[1]) +
                         std::to_string(order[2]) + std::to_string(order[3]) +
                         (firstSaveOk ? "" : ", A's save fails"));
            auto reg = ProjectDocumentRegistry::create(
                [this](const ProjectId& id) { return childrenFor(id); });
            // Live documents are counted from this list, so entries left from an earlier round
            // would distort the count.
            made.clear();
            // Scripts for one id are handed out in the order they were queued: a1 goes to the
            // first A and a2 to the one built on the way back.
            const auto a1 = script("A", Held::ready());
            const auto b = script("B", Held::waiting());
            const auto a2 = script("A", Held::waiting());
            a1->save = Deferred<bool>();
            b->disposal.resolve();
            a2->disposal.resolve();
            const auto first = runUntilDone(reg->open("A"));

            std::vector<QCoro::Task<CloseOutcome>> closes;
            std::vector<QCoro::Task<ProjectDocumentPtr>> opens;
            closes.push_back(reg->close("A"));
            opens.push_back(reg->open("B"));
            closes.push_back(reg->close("B"));
            opens.push_back(reg->open("A"));

            // Runs after the calls are issued and again after each released step, so a second live
            // document is caught even if it exists only between two steps.
            auto check = [&] {
                settle();
                EXPECT_LE(liveCount("A"), 1);
                EXPECT_LE(liveCount("B"), 1);
            };
            check();
            for (const Step step : order) {
                switch (step) {
                    case SaveA:
                        a1->save.resolve(firstSaveOk);
                        break;
                    case LoadB:
                        b->load.resolve(ChildrenOpenOutcome::Loaded);
                        break;
                    case SaveB:
                        b->save.resolve(true);
                        break;
                    case LoadA2:
                        a2->load.resolve(ChildrenOpenOutcome::Loaded);
                        break;
                }
                check();
            }
            runUntilDone(reg->whenIdle());
            EXPECT_EQ(runUntilDone(std::move(closes[0])), CloseOutcome{firstSaveOk});
            EXPECT_EQ(runUntilDone(std::move(closes[1])), CloseOutcome{true});
            // Runs both opens to their end whether they succeed or fail. Their results are not
            // compared, since what counts is the registry's final state.
            for (auto& open : opens) failureOf(std::move(open));
            check();

            const auto a = reg->get("A");
            ASSERT_NE(a, nullptr);
            // If A's save succeeded, the way back built a new document. If it failed, the first
            // document was kept and is returned in CloseFailed.
            EXPECT_EQ(a == first, !firstSaveOk);
            EXPECT_EQ(a->phase(), firstSaveOk ? ProjectPhase::Open : ProjectPhase::CloseFailed);
            EXPECT_EQ(reg->get("B"), nullptr);
            EXPECT_EQ(liveCount("B"), 0);
            EXPECT_EQ(reg->listOpen().size(), 1u);
            // Left in the queue, a2 would be given to the next round's first open of A in place of
            // that round's a1.
            if (!firstSaveOk) {
                // The second A was never built; drop its unused script.
                childrenFor(asProjectId("A"));
            }
            ++cases;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    // Four steps have 24 orders, and each runs with both outcomes of A's first save.
    EXPECT_EQ(cases, 48);
}

}  // namespace
}  // namespace reelmint::test
