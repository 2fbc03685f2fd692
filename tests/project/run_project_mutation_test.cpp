/*
 * Checks the two ways a mutation can be admitted. Where the seam gives no authority for a folder,
 * the commit runs under that folder's lock with null arguments and is refused while the folder
 * closes. Where it gives one, the request goes through runMutation, which hands the commit a
 * context and may refuse it. The last test sends 200 commits through different spellings of one
 * path and checks that they neither overlap nor lose a write.
 */
#include "project/run_project_mutation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/async.h"
#include "project/errors.h"
#include "storage/project_session.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::runUntilDone;
using test::spinUntil;

// A document gate that admits every request at once and records what it was asked.
class RecordingAuthority : public MutationAuthority {
public:
    std::string documentSessionId() const override { return "session-1"; }
    QCoro::Task<void> runMutation(
        MutationRequest request,
        std::function<QCoro::Task<void>(MutationContextPtr)> operation) override {
        requests.push_back(request);
        // Thrown after the request is recorded, so a refused request still counts in requests, and
        // before operation is called, so the commit never runs.
        if (refusal) std::rethrow_exception(refusal);
        auto ctx = std::make_shared<MutationContext>();
        ctx->projectId = "p1";
        ctx->sessionId = "session-1";
        ctx->baseRevision = revision;
        ctx->assertCanCommit = [] {};
        bool committed = false;
        // Refers to a local of this coroutine, so it may be called only while operation runs, not
        // from a context kept for later.
        ctx->markCommitted = [&committed] { committed = true; };
        // Held until the revision is settled: a commit that called markCommitted and then failed
        // still raises it by one before its error goes on to the caller.
        std::exception_ptr error;
        try {
            co_await operation(ctx);
        } catch (...) {
            error = std::current_exception();
        }
        if (committed) ++revision;
        if (error) std::rethrow_exception(error);
    }

    std::vector<MutationRequest> requests;
    std::exception_ptr refusal;
    std::uint64_t revision = 0;
};

class RunProjectMutation : public ::testing::Test {};

TEST_F(RunProjectMutation, WithoutDocumentRunsUnderTheFolderLock) {
    std::vector<std::string> log;
    Deferred<void> release;
    auto holder = withProjectLock("/m/solo", [&]() -> QCoro::Task<void> {
        log.push_back("lock holder");
        co_await release;
    });
    // The trailing slash must not give a second lock: this path and the holder's "/m/solo" name
    // one folder.
    auto mutation = runProjectMutation(
        "/m/solo/", "project.settings",
        [&](MutationAuthorityPtr doc, MutationContextPtr ctx) -> QCoro::Task<int> {
            EXPECT_EQ(doc, nullptr);
            EXPECT_EQ(ctx, nullptr);
            log.push_back("commit");
            co_return 42;
        });
    ASSERT_TRUE(spinUntil([&] { return !log.empty(); }));
    // The condition never holds, so this waits the full 20 ms, time in which a commit that did not
    // respect the lock would show up in the log.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(log, std::vector<std::string>{"lock holder"});  // waits for the holder
    release.resolve();
    EXPECT_EQ(runUntilDone(std::move(mutation)), 42);
    EXPECT_EQ(log, (std::vector<std::string>{"lock holder", "commit"}));
    runUntilDone(std::move(holder));

    // The commit's own failure passes through unchanged.
    try {
        runUntilDone(
            runProjectMutation("/m/solo", "library.import",
                               [](MutationAuthorityPtr, MutationContextPtr) -> QCoro::Task<void> {
                                   // The co_return after the throw is never reached but makes the
                                   // lambda a coroutine, so the exception ends up in its task
                                   // instead of leaving the call directly.
                                   throw std::runtime_error("disk full");
                                   co_return;
                               }));
        ADD_FAILURE() << "expected the commit's failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
        EXPECT_FALSE(isMutationRejected(std::current_exception()));
    }
}

TEST_F(RunProjectMutation, ClosingFolderWithoutDocumentRefuses) {
    Deferred<void> release;
    auto holder = withProjectLock("/m/closing", [&]() -> QCoro::Task<void> { co_await release; });
    // The holder still has the lock, so the close cannot finish draining and the folder is closing
    // when the next mutation asks.
    Deferred<void> drain = beginProjectClose("/m/closing");
    bool ran = false;
    try {
        runUntilDone(
            runProjectMutation("/m/closing", "project.settings",
                               [&](MutationAuthorityPtr, MutationContextPtr) -> QCoro::Task<void> {
                                   ran = true;
                                   co_return;
                               }));
        ADD_FAILURE() << "expected a refusal";
    } catch (const ProjectClosingError& e) {
        EXPECT_STREQ(e.what(), "cannot project.settings: the project is closing");
        // Unlike the "disk full" failure inside a commit, a refusal before the commit counts as
        // rejected.
        EXPECT_TRUE(isMutationRejected(std::current_exception()));
    }
    EXPECT_FALSE(ran);

    // Once drained, the folder takes commits again.
    release.resolve();
    ASSERT_TRUE(spinUntil([&] { return drain.settled(); }));
    runUntilDone(
        runProjectMutation("/m/closing", "project.settings",
                           [&](MutationAuthorityPtr, MutationContextPtr) -> QCoro::Task<void> {
                               ran = true;
                               co_return;
                           }));
    EXPECT_TRUE(ran);
    runUntilDone(std::move(holder));
}

TEST_F(RunProjectMutation, OpenDocumentAdmitsThroughItsGate) {
    auto doc = std::make_shared<RecordingAuthority>();
    // The override lasts as long as gate does, here to the end of the test, and matches this one
    // spelling; for other folders it returns null, which selects the lock path.
    const auto gate = mutationAuthoritySeam().overrideForScope(
        [doc](const std::string& dir) -> MutationAuthorityPtr {
            return dir == "/m/open" ? doc : nullptr;
        });
    AbortController stop;
    MutationOptions opts{MutationOrigin{"chat-1", 0, 7}, stop.signal()};
    const std::string result = runUntilDone(runProjectMutation(
        "/m/open", "library.import",
        [doc](MutationAuthorityPtr given, MutationContextPtr ctx) -> QCoro::Task<std::string> {
            EXPECT_EQ(given, doc);
            EXPECT_EQ(ctx->baseRevision, 0u);
            ctx->assertCanCommit();
            ctx->markCommitted();
            co_return "written";
        },
        opts));
    EXPECT_EQ(result, "written");
    // Revision 0 was the base the commit saw; markCommitted then made the gate count it up to 1.
    EXPECT_EQ(doc->revision, 1u);
    ASSERT_EQ(doc->requests.size(), 1u);
    const MutationRequest& request = doc->requests[0];
    EXPECT_EQ(request.operation, "library.import");
    EXPECT_EQ(request.documentSessionId, "session-1");
    ASSERT_TRUE(request.origin.has_value());
    EXPECT_EQ(request.origin->chatSessionId, "chat-1");
    EXPECT_EQ(request.origin->executionId, 7);
    EXPECT_EQ(request.signal, stop.signal());

    // The gate's refusal reaches the caller; the commit never runs.
    doc->refusal = std::make_exception_ptr(
        ProjectClosingError("cannot library.import: project p1 is closing"));
    bool ran = false;
    try {
        runUntilDone(
            runProjectMutation("/m/open", "library.import",
                               [&](MutationAuthorityPtr, MutationContextPtr) -> QCoro::Task<void> {
                                   ran = true;
                                   co_return;
                               }));
        ADD_FAILURE() << "expected the gate's refusal";
    } catch (const ProjectClosingError& e) {
        EXPECT_STREQ(e.what(), "cannot library.import: project p1 is closing");
    }
    EXPECT_FALSE(ran);

    // Another folder has no document and takes the lock path.
    runUntilDone(runProjectMutation(
        "/m/other", "project.settings",
        [&](MutationAuthorityPtr given, MutationContextPtr) -> QCoro::Task<void> {
            EXPECT_EQ(given, nullptr);
            ran = true;
            co_return;
        }));
    EXPECT_TRUE(ran);
    // The accepted import and the refused one make two; the commit to /m/other never reached the
    // gate.
    EXPECT_EQ(doc->requests.size(), 2u);
}

// One folder written four ways (plain, doubled separators, a "." segment, a link to it) is one
// folder: commits through every spelling queue behind each other and all land, in order.
TEST_F(RunProjectMutation, EverySpellingOfAFolderSharesItsQueue) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string root = temp.path().toStdString();
    ASSERT_TRUE(QDir().mkpath(temp.filePath("load/spell")));
    ASSERT_TRUE(QFile::link(temp.filePath("load/spell"), temp.filePath("alias")));
    const std::string plain = root + "/load/spell";
    const std::string spellings[] = {"/" + root + "//load//spell", root + "/load/./spell",
                                     root + "/alias"};
    std::vector<int> appended;
    int inFlight = 0;
    int mostAtOnce = 0;
    std::vector<QCoro::Task<void>> appends;
    for (int n = 0; n < 200; ++n) {
        // Even n take the plain path; odd n go through the other three in turn: n = 1, 3, 5 give
        // indexes 0, 1, 2, and n = 7 gives 3 % 3 = 0. Neighbours in the queue thus differ in
        // spelling.
        const std::string dir = n % 2 == 0 ? plain : spellings[(n / 2) % 3];
        appends.push_back(runProjectMutation(
            dir, "append", [&, n](MutationAuthorityPtr, MutationContextPtr) -> QCoro::Task<void> {
                mostAtOnce = std::max(mostAtOnce, ++inFlight);
                // If commits 0 and 1 overlapped, both would read an empty list and the later write
                // would leave one number instead of two. The await between read and write gives
                // such an overlap room to happen.
                std::vector<int> read = appended;  // read, await, write back
                co_await sleepFor(std::chrono::milliseconds(0));
                read.push_back(n);
                appended = std::move(read);
                --inFlight;
            }));
    }
    // All 200 were called in the loop above before the first is run to its end here, so they queue
    // up together.
    for (auto& append : appends) runUntilDone(std::move(append));
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(appended, expected);
    EXPECT_EQ(mostAtOnce, 1);
}

}  // namespace
}  // namespace reelmint
