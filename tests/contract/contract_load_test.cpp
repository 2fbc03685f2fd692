/*
 * Runs ToolContract against a local test server and checks how overlapping callers share a load,
 * how a failure is reported and retried, and how one caller's abort leaves the others waiting.
 * Callers start as coroutines whose answers land in Pending slots; the test spins the event loop
 * until the slots are full, then compares status, request counts and log lines. A fault or
 * prepared answer has to be in place before the call that sends the request. Reading the log
 * empties it, so a log check covers the lines since the previous one.
 */
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_base.h"
#include "api/auth_hooks.h"
#include "contract/tool_contract.h"
#include "contract_log.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

constexpr const char* ROUTE = "/contract/tools";
constexpr const char* FAILED = "[contract] failed to load the tool catalog: ";

// "ok", or "failed: " and the error's message.
QCoro::Task<std::string> outcomeOf(Deferred<void> load) {
    // The error becomes text, so a test can compare success and failure as plain values instead of
    // catching exceptions around the event loop.
    try {
        co_await load;
    } catch (const std::exception& e) {
        co_return std::string("failed: ") + e.what();
    }
    co_return "ok";
}

// Awaits ensure() and gives the status its caller then sees.
QCoro::Task<ContractStatus> ensureThenStatus(ToolContract* contract, AbortSignalPtr signal) {
    QCoro::Task<void> ensuring = contract->ensure(std::move(signal));
    // The status is read in the same coroutine as soon as the wait ends, before the test gets
    // control back. It is what that caller saw, not what holds when the test looks.
    co_await std::move(ensuring);
    co_return contract->status();
}

// A caller of ensure() left running while the test drives the event loop.
struct EnsureCall {
    // Members are initialised in the order they are declared, so seen exists when task hands it to
    // collect(). With the declarations swapped, collect() would get an unset pointer. The
    // coroutine keeps the contract's address, so the contract has to outlive the call.
    EnsureCall(ToolContract& contract, AbortSignalPtr signal = nullptr)
        : seen(std::make_shared<Pending<ContractStatus>>()),
          task(collect(ensureThenStatus(&contract, std::move(signal)), seen)) {}
    bool done() const { return seen->result.has_value(); }

    std::shared_ptr<Pending<ContractStatus>> seen;
    QCoro::Task<void> task;
};

bool allDone(const std::vector<std::unique_ptr<EnsureCall>>& calls) {
    for (const auto& call : calls)
        if (!call->done()) return false;
    return true;
}

class ContractLoad : public ::testing::Test {
protected:
    // Declaration order matters: env needs the address of a server that is already built, and
    // destruction runs the other way, so the contract goes before the log, env and server.
    BackendServer server;
    BackendClientEnv env{server.base()};
    ContractLog log;
    ToolContract contract;
};

TEST_F(ContractLoad, ConcurrentCallsShareOneRequestAndASuccessIsNeverRepeated) {
    // The held answer keeps the request open while all three callers join. Without it the first
    // load could finish before the overlap is checked.
    server.failNext(ROUTE, Fault::hold());
    auto first = std::make_shared<Pending<std::string>>();
    auto second = std::make_shared<Pending<std::string>>();
    QCoro::Task<void> firstTask = collect(outcomeOf(contract.load()), first);
    QCoro::Task<void> secondTask = collect(outcomeOf(contract.load()), second);
    EnsureCall third(contract);
    EXPECT_EQ(contract.status(), ContractStatus::Loading);
    // Waits until the request has reached the server, so the check below that nobody is done means
    // something.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    EXPECT_FALSE(first->result || second->result || third.done());

    server.release();
    ASSERT_TRUE(spinUntil([&] { return first->result && second->result && third.done(); }));
    EXPECT_EQ(*first->result, "ok");
    EXPECT_EQ(*second->result, "ok");
    EXPECT_EQ(*third.seen->result, ContractStatus::Ready);
    EXPECT_EQ(server.count(ROUTE), 1u);
    EXPECT_EQ(contract.version(), "2.3.0");
    EXPECT_FALSE(contract.versionMismatch());
    EXPECT_EQ(contract.allTools().size(), contractToolsFixture()["tools"].size());

    // After a success both entry points answer from the finished load, so the count stays at 1.
    runUntilDone(contract.ensure());
    EXPECT_EQ(runUntilDone(outcomeOf(contract.load())), "ok");
    EXPECT_EQ(server.count(ROUTE), 1u);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(ContractLoad, AFailedLoadReachesEveryOverlappingCallerAndTheNextCallLoadsOnceMore) {
    const struct {
        const char* name;
        std::function<void(BackendServer&)> fail;
        std::optional<std::string> message;  // nothing: whatever the network layer says
    } cases[] = {
        {"server error",
         [](BackendServer& s) {
             s.failNext(ROUTE,
                        Fault::respond(Answer::json(Json{{"detail", "catalog offline"}}, 503)));
         },
         "catalog offline"},
        {"not JSON",
         [](BackendServer& s) { s.enqueue(ROUTE, Answer::text("<html>", 200, "text/html")); },
         "the server's answer is not JSON"},
        {"unreachable", [](BackendServer&) { setApiBase(unreachableBase()); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh contract hides the fixture's, because one that had loaded in an earlier case
        // would send nothing more. The server is shared by the cases, so counts are compared with
        // earlier readings, not fixed numbers.
        ToolContract contract;
        int notified = 0;
        std::vector<std::string> versions;
        Subscription all = contract.subscribe([&] { ++notified; });
        Subscription version = contract.watchVersion([&](std::string v) { versions.push_back(v); });
        c.fail(server);
        const std::size_t requestsBefore = server.count(ROUTE);

        std::vector<std::unique_ptr<EnsureCall>> overlapping;
        for (int i = 0; i < 3; ++i) overlapping.push_back(std::make_unique<EnsureCall>(contract));
        ASSERT_TRUE(spinUntil([&] { return allDone(overlapping); }));
        // ensure() ends normally even when the load fails. If it threw, the status after it would
        // not be read, so callers learn of the failure through status() and error().
        for (const auto& call : overlapping) EXPECT_EQ(*call->seen->result, ContractStatus::Error);
        ASSERT_TRUE(contract.error());
        // With no expected message the error is compared with itself and passes, which leaves the
        // next check, that it is not empty, to cover the unreachable case.
        EXPECT_EQ(*contract.error(), c.message.value_or(*contract.error()));
        EXPECT_FALSE(contract.error()->empty());
        // Three callers saw the failure, but it is logged once and subscribers get a single notice
        // for the whole failed load.
        EXPECT_EQ(log.take(), std::vector<std::string>{FAILED + *contract.error()});
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(contract.health(),
                  (ContractHealth{ContractStatus::Error, contract.error(), false}));

        // The next calls share exactly one new request; its success clears the error.
        setApiBase(server.base());
        const std::size_t requestsAfterFailure = server.count(ROUTE);
        // An unreachable address adds nothing to this server's count, while the other two failures
        // add one request each, so the bound allows both.
        EXPECT_LE(requestsAfterFailure, requestsBefore + 1);
        std::vector<std::unique_ptr<EnsureCall>> next;
        for (int i = 0; i < 2; ++i) next.push_back(std::make_unique<EnsureCall>(contract));
        ASSERT_TRUE(spinUntil([&] { return allDone(next); }));
        EXPECT_EQ(server.count(ROUTE), requestsAfterFailure + 1);
        EXPECT_EQ(contract.status(), ContractStatus::Ready);
        EXPECT_EQ(contract.error(), std::nullopt);
        // The watcher hears the empty version on subscribing. The failure does not change it, and
        // the success adds 2.3.0.
        EXPECT_EQ(versions, (std::vector<std::string>{"", "2.3.0"}));
        EXPECT_EQ(notified, 2);
        EXPECT_TRUE(log.take().empty());
    }
}

TEST_F(ContractLoad, A401RelocksTheAssistantAndTheFailedLoadStandsUntilEnsureForgetsIt) {
    int authFailures = 0;
    Subscription auth = onAuthFailure([&] { ++authFailures; });
    server.failNext(ROUTE, Fault::status(401));
    EXPECT_EQ(runUntilDone(outcomeOf(contract.load())), "failed: Unauthorized");
    EXPECT_EQ(authFailures, 1);
    EXPECT_EQ(contract.status(), ContractStatus::Error);

    // load() keeps answering with the failed load; ensure() awaits it, then forgets it.
    EXPECT_EQ(runUntilDone(outcomeOf(contract.load())), "failed: Unauthorized");
    runUntilDone(contract.ensure());
    // Still 1, because this ensure() waited on the stored failure instead of sending a request.
    // The next one finds nothing stored and loads again, which gives 2.
    EXPECT_EQ(server.count(ROUTE), 1u);
    runUntilDone(contract.ensure());
    EXPECT_EQ(server.count(ROUTE), 2u);
    EXPECT_EQ(contract.status(), ContractStatus::Ready);
    EXPECT_EQ(authFailures, 1);
    EXPECT_EQ(log.take(), std::vector<std::string>{std::string(FAILED) + "Unauthorized"});
}

TEST_F(ContractLoad, AnotherServedVersionRaisesTheMismatchFlag) {
    // Everything but the version stays as in the fixture, so the mismatch is a warning beside a
    // Ready status, not an error.
    Json newer = contractToolsFixture();
    newer["version"] = "2.4.0";
    server.enqueue(ROUTE, Answer::json(newer));
    runUntilDone(contract.ensure());
    EXPECT_EQ(contract.version(), "2.4.0");
    EXPECT_EQ(contract.health(), (ContractHealth{ContractStatus::Ready, std::nullopt, true}));
    EXPECT_EQ(log.take(), std::vector<std::string>{
                              "[contract] version mismatch: this app was built against contract "
                              "v2.3.0, the server serves v2.4.0. Some tools may be missing or "
                              "mis-validated — update the app."});
    // Everything still works against the live catalogue.
    EXPECT_EQ(contract.unknownParams("add_clips", Json{{"entries", Json::array()}, {"x", 1}}),
              std::vector<std::string>{"x"});
}

TEST_F(ContractLoad, ACallersAbortEndsOnlyItsOwnWait) {
    server.failNext(ROUTE, Fault::hold());
    AbortController stop;
    EnsureCall leaving(contract, stop.signal());
    EnsureCall staying(contract);
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));
    // The answer is still held here, so nothing but the abort can end the first caller's wait.
    // That caller sees Loading because the shared request goes on for the other one.
    stop.abort();
    ASSERT_TRUE(spinUntil([&] { return leaving.done(); }));
    EXPECT_EQ(*leaving.seen->result, ContractStatus::Loading);
    EXPECT_FALSE(staying.done());

    server.release();
    ASSERT_TRUE(spinUntil([&] { return staying.done(); }));
    EXPECT_EQ(*staying.seen->result, ContractStatus::Ready);
    EXPECT_EQ(server.count(ROUTE), 1u);

    // A caller that has already left asks nothing.
    ToolContract other;
    // A signal aborted beforehand stops ensure() before it starts a load: the new contract stays
    // Idle and the server's count does not move.
    runUntilDone(other.ensure(AbortSignal::abortedWith("stopped")));
    EXPECT_EQ(other.status(), ContractStatus::Idle);
    EXPECT_EQ(server.count(ROUTE), 1u);
}

TEST_F(ContractLoad, AMalformedServedCatalogueInstallsAndTheFiltersStillAnswer) {
    // Four entries have no text as their name and are dropped: 7, "undo", null and the one named
    // 9. The three named tools stay, and their unusable fields are read as if absent.
    std::optional<Json> malformed = parseJson(R"({"version": ["2.3.0"], "count": "many",
        "tools": [7, "undo", null, {"name": 9},
          {"name": "web_search", "expensive": "yes", "description": {"text": "x"},
           "parameters": ["query"]},
          {"name": "apply_color", "parameters": {"required": "clip_ids", "properties": {
             "saturation": {"minimum": "0", "maximum": "100"}, "brightness": 3,
             "clip_ids": {"items": 4}}}},
          {"name": "add_clips", "parameters": {"properties": {
             "entries": {"items": {"properties": "at"}}}}}]})");
    ASSERT_TRUE(malformed);
    server.enqueue(ROUTE, Answer::json(*malformed));
    runUntilDone(contract.ensure());
    EXPECT_EQ(contract.health(), (ContractHealth{ContractStatus::Ready, std::nullopt, false}));
    EXPECT_EQ(contract.version(), "");
    std::vector<std::string> names;
    for (const ToolMeta& tool : contract.allTools()) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"web_search", "apply_color", "add_clips"}));
    EXPECT_EQ(contract.toolByName("web_search"), (ToolMeta{"web_search", false, ""}));

    // The record has no usable parameters, yet it still replaces the snapshot, where query is a
    // known name of web_search.
    EXPECT_EQ(contract.unknownParams("web_search", Json{{"query", "q"}}),
              std::vector<std::string>{"query"});
    EXPECT_EQ(contract.unknownParams("apply_color", Json{{"saturation", 1}, {"exposure", 1}}),
              std::vector<std::string>{"exposure"});
    EXPECT_EQ(contract.liveRequiredParams("apply_color"), std::vector<std::string>{});
    EXPECT_EQ(contract.clampArgs("apply_color", Json{{"saturation", 150}}),
              (Json{{"saturation", 150}}));
    // brightness is declared, though by a number instead of a schema. Nothing there allows null,
    // so the null is removed.
    EXPECT_EQ(contract.dropStrictNulls("apply_color", Json{{"brightness", nullptr}}),
              Json::object());
    const Json entries{{"entries", Json::array({Json{{"at", -3}, {"x", nullptr}}})}};
    // The properties under items are a text, so neither filter has a rule for the elements, and
    // both -3 and the null stay.
    EXPECT_EQ(contract.clampArgs("add_clips", entries), entries);
    EXPECT_EQ(contract.dropStrictNulls("add_clips", entries), entries);
    EXPECT_EQ(contract.toolParams("export"),
              (std::vector<std::string>{"format", "fps", "output_path", "quality", "resolution"}));
}

}  // namespace
}  // namespace reelmint::test
