/*
 * Checks the path of a tool call through the registry: arguments are checked and adjusted against
 * the contract, a context is chosen, the handler runs, and whatever it throws becomes a failure
 * result. Most handlers here are tiny coroutines that record their arguments or fail in a set way,
 * and a helper drives the event loop until the call is done. The contract cases share one table
 * runner and differ in whether a catalogue was installed first. The rest cover registration order,
 * the full tool set, and calls that overlap while the host's context changes.
 */
#include "tools/tool_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "contract/tool_table.h"
#include "lib/async.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"
#include "tools/tool_args.h"
#include "tools/tool_groups.h"

namespace reelmint::test {
namespace {

using namespace std::chrono_literals;

// A bad literal in a table is reported and read as JSON null, so the remaining cases still run.
Json parsed(const char* text) {
    std::optional<Json> value = parseJson(text);
    if (!value) ADD_FAILURE() << "not JSON: " << text;
    return value ? std::move(*value) : Json();
}

// What the handlers of one test saw: the arguments of each call, in call order.
struct Seen {
    std::vector<Json> args;
};

// The shared state comes in as a parameter, so the coroutine frame owns its own reference to it
// and does not depend on the lambda that started it.
QCoro::Task<ToolResult> record(std::shared_ptr<Seen> seen, Json args) {
    seen->args.push_back(std::move(args));
    co_return Json{{"ok", true}};
}

// A handler that only records what reached it.
ToolHandler recorder(std::shared_ptr<Seen> seen) {
    // This lambda is deliberately not a coroutine. Captures belong to the lambda object, not to a
    // coroutine frame, so it passes them on by value.
    return [seen](Json args, ClientToolContextPtr) { return record(seen, std::move(args)); };
}

// With no context given, the registry is left to ask its own context source, if it was built with
// one.
ToolResult runNow(const ClientToolRegistry& registry, std::string name, Json args,
                  ClientToolContextPtr ctx = nullptr) {
    return runUntilDone(registry.run(std::move(name), std::move(args), std::move(ctx)));
}

// One call: what the model sent, and either the failure it gets (the handler never runs) or
// the arguments the handler receives.
struct CallCase {
    const char* why;
    const char* tool;
    const char* args;
    const char* error;     // nullptr: the handler runs
    const char* received;  // what the handler got, as JSON text
};

// Each case gets a fresh registry and recorder, so an earlier call cannot count towards a later
// one. The function returns void because the ASSERT inside needs that, and a failed ASSERT skips
// the remaining cases.
void expectCalls(const ToolContract& contract, const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
        auto seen = std::make_shared<Seen>();
        ClientToolRegistry registry(nullptr, contract);
        registry.registerTool(c.tool, recorder(seen));
        const ToolResult result = runNow(registry, c.tool, parsed(c.args));
        if (c.error) {
            EXPECT_EQ(result, toolFailure(c.error)) << c.why;
            // The right error is not enough: the call must have been refused before the handler
            // saw it.
            EXPECT_TRUE(seen->args.empty()) << c.why;
        } else {
            EXPECT_EQ(result, (Json{{"ok", true}})) << c.why;
            ASSERT_EQ(seen->args.size(), 1u) << c.why;
            // nlohmann's own form tells 100 from 100.0 and keeps key order.
            EXPECT_EQ(seen->args[0].dump(), parsed(c.received).dump()) << c.why;
        }
    }
}

TEST(ToolRegistryCheckpoint, ShapeAndUnknownParametersBeforeTheCatalogueLoads) {
    // Nothing is installed, so the registry can tell which keys a tool takes but has no value
    // rules. That is why saturation 150, nulls and empty texts reach the handler untouched, while
    // an unknown key is still refused. Unknown keys are listed in the order sent, and an unknown
    // key with a blank value counts too. A tool name that is not known at all passes without any
    // key check.
    const ToolContract snapshotOnly;
    expectCalls(
        snapshotOnly,
        {
            {"null arguments", "add_track", "null", "add_track: arguments must be an object.",
             nullptr},
            {"a list", "add_track", R"(["id", "kind"])", "add_track: arguments must be an object.",
             nullptr},
            {"a text", "add_track", R"("v1")", "add_track: arguments must be an object.", nullptr},
            {"an unknown key beside a client-set one", "probe_media",
             R"({"media_ref": "clip.mp4", "foo": 1, "_model_id": "m"})",
             "probe_media: unknown param(s) foo. Allowed: media_ref.", nullptr},
            {"a tool without parameters", "undo", R"({"x": 1})",
             "undo: unknown param(s) x. Allowed: (none).", nullptr},
            {"several unknown keys, in the model's order", "web_search",
             R"({"zeta": 1, "query": "q", "alpha": null, "mid": ""})",
             "web_search: unknown param(s) zeta, alpha, mid. Allowed: n, query, site.", nullptr},
            {"a tool unknown to catalogue and snapshot", "make_coffee", R"({"sugar": 2})", nullptr,
             R"({"sugar": 2})"},
            {"client-set keys pass", "probe_media", R"({"_model_id": "m", "media_ref": "a"})",
             nullptr, R"({"_model_id": "m", "media_ref": "a"})"},
            {"no schema yet: blanks and ranges reach the handler", "apply_color",
             R"({"clip_ids": [], "saturation": 150, "temperature": null, "lut": ""})", nullptr,
             R"({"clip_ids": [], "saturation": 150, "temperature": null, "lut": ""})"},
            {"no schema yet: a null optional number", "generate_video",
             R"({"prompt": "sea", "duration": null})", nullptr,
             R"({"prompt": "sea", "duration": null})"},
        });
}

TEST(ToolRegistryCheckpoint, TheLiveCatalogueDropsBlanksAndClampsRanges) {
    ToolContract live;
    // Installing the catalogue adds the value rules. Saturation 150 becomes 100 and brightness
    // -250 becomes -100, and 150.5 becomes 100 and not 100.0, which the text comparison would
    // catch. The rules reach into list items: at -3 becomes 0, volume 5 becomes 2 and the empty
    // track_id goes. An empty list is not a blank and stays, as does a null the schema allows.
    live.install(contractToolsFixture());
    expectCalls(
        live,
        {
            {"a null optional number arrives absent", "generate_video",
             R"({"prompt": "sea", "duration": null})", nullptr, R"({"prompt": "sea"})"},
            {"a declared-nullable null survives", "set_clip_properties",
             R"({"clip_ids": ["c1"], "duration": null})", nullptr,
             R"({"clip_ids": ["c1"], "duration": null})"},
            {"an empty text is dropped", "web_search", R"({"query": "q", "site": ""})", nullptr,
             R"({"query": "q"})"},
            {"an unsigned integer clamps to an integer", "apply_color",
             R"({"clip_ids": [], "saturation": 150})", nullptr,
             R"({"clip_ids": [], "saturation": 100})"},
            {"a signed integer clamps to an integer", "apply_color",
             R"({"clip_ids": [], "brightness": -250})", nullptr,
             R"({"clip_ids": [], "brightness": -100})"},
            {"a fraction clamps to the bound", "apply_color",
             R"({"clip_ids": [], "saturation": 150.5})", nullptr,
             R"({"clip_ids": [], "saturation": 100})"},
            {"list items and nested properties", "add_clips",
             R"({"entries": [{"source": "a", "at": -3, "volume": 5, "track_id": ""}]})", nullptr,
             R"({"entries": [{"source": "a", "at": 0, "volume": 2}]})"},
            {"blanks go before the unknown check, which keeps its own keys", "web_search",
             R"({"query": "q", "site": null, "bogus": ""})",
             "web_search: unknown param(s) bogus. Allowed: query, n, site.", nullptr},
            {"the allowed list in catalogue order", "apply_color", R"({"exposure": 1})",
             "apply_color: unknown param(s) exposure. Allowed: clip_ids, saturation, brightness, "
             "temperature.",
             nullptr},
            {"a tool the catalogue does not serve falls back to the snapshot", "export",
             R"({"fps": 9000, "bitrate": 8})",
             "export: unknown param(s) bitrate. Allowed: format, fps, output_path, quality, "
             "resolution.",
             nullptr},
        });
}

QCoro::Task<ToolResult> throwsError() {
    throw std::runtime_error("boom");
    // Never reached, but co_return is what makes this function a coroutine. Without it the
    // exception would leave at the call itself instead of being carried by the task.
    co_return Json();
}

QCoro::Task<ToolResult> throwsValue() {
    // An int has no what(), so the registry has no message to quote and must fall back to a fixed
    // one.
    throw 42;
    co_return Json();
}

QCoro::Task<ToolResult> failsAfterAwait() {
    // Suspending first means the throw happens on a later turn of the event loop, after run() has
    // already returned its task.
    co_await sleepFor(1ms);
    throw std::invalid_argument("lost the source");
}

QCoro::Task<ToolResult> succeeds() {
    co_return Json{{"ok", true}, {"n", 1}};
}

TEST(ToolRegistryFailures, HandlerFailuresBecomeResultsAndAnUnregisteredNameThrows) {
    ClientToolRegistry registry;
    registry.registerTool("t_error", [](Json, ClientToolContextPtr) { return throwsError(); })
        .registerTool("t_value", [](Json, ClientToolContextPtr) { return throwsValue(); })
        .registerTool("t_late", [](Json, ClientToolContextPtr) { return failsAfterAwait(); })
        .registerTool("t_sync",
                      [](Json, ClientToolContextPtr) -> QCoro::Task<ToolResult> {
                          // With no co_ keyword in its body this lambda is a plain function, so it
                          // throws while being called, before any task exists. The registry has to
                          // guard the call as well as the await.
                          throw std::runtime_error("refused before starting");
                      })
        .registerTool("t_ok", [](Json, ClientToolContextPtr) { return succeeds(); });

    const struct {
        const char* tool;
        const char* error;
    } cases[] = {
        {"t_error", "t_error: boom"},
        {"t_value", "t_value: unknown error"},
        {"t_late", "t_late: lost the source"},
        {"t_sync", "t_sync: refused before starting"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runNow(registry, c.tool, Json::object()), toolFailure(c.error)) << c.tool;
        // The registry carries on.
        EXPECT_EQ(runNow(registry, "t_ok", Json::object()), (Json{{"ok", true}, {"n", 1}}));
    }

    // A missing name is the one case here that is not turned into a failure result: the exception
    // reaches the caller.
    try {
        runNow(registry, "nope", Json::object());
        ADD_FAILURE() << "an unregistered name resolved";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no client tool registered: nope");
    }
}

TEST(ToolRegistryNames, RegistrationReplacesInPlaceAndChains) {
    auto first = std::make_shared<Seen>();
    auto second = std::make_shared<Seen>();
    ClientToolRegistry registry;
    // Registering a again swaps its handler but keeps its first position, so the names stay a, b
    // and the size stays 2.
    registry.registerTool("a", recorder(first))
        .registerTool("b", recorder(first))
        .registerTool("a", recorder(second));
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_TRUE(registry.has("b"));
    EXPECT_FALSE(registry.has("c"));
    runNow(registry, "a", Json::object());
    EXPECT_TRUE(first->args.empty());
    EXPECT_EQ(second->args.size(), 1u);
}

TEST(ToolRegistryNames, TheFullSetInRegistrationOrder) {
    const ClientToolRegistry registry = createToolRegistry(nullptr);
    const std::vector<std::string> names = registry.names();
    // An ASSERT, since the lines below index from the end and need a list that is not empty.
    ASSERT_EQ(names.size(), 61u);
    EXPECT_EQ(registry.size(), 61u);
    EXPECT_EQ(names.front(), "probe_media");
    EXPECT_EQ(names[names.size() - 2], "library_op");
    EXPECT_EQ(names.back(), "pack_project");

    std::set<std::string> catalogue;
    for (const ToolRow& row : TOOL_TABLE) catalogue.emplace(row.name);
    // Compared as sets, because the table and the registry need not share an order. Adding a tool
    // to only one of them fails here.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), catalogue);
    EXPECT_FALSE(registry.has("manage_project"));  // outside clients' own tool

    // Groups in order: the media tools open, the timeline group ends with the export pair.
    const auto at = [&](const char* name) {
        // A name that is not in the list gives names.size(), one past the last index.
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("crop_image"), at("inspect_media"));
    EXPECT_LT(at("get_project_state"), at("get_transcript"));
    // library_op is second to last, at index 59 of 61, which puts manage_exports at 58.
    EXPECT_EQ(at("manage_exports"), at("library_op") - 1);
    EXPECT_EQ(at("export"), at("unlink_clips") + 1);
}

TEST(ToolRegistryNames, StandInsAnswerUntilTheirToolIsBuilt) {
    const auto ctx = std::make_shared<const ClientToolContext>();
    ClientToolContextPtr current;
    // The callable captures current by reference, so assigning to it changes what later calls get
    // without building the registry again.
    const ClientToolRegistry registry = createToolRegistry([&] { return current; });
    for (const std::string& name : registry.names()) {
        // Without a context the call fails with the shared not-ready text, whichever tool was
        // named.
        current = nullptr;
        EXPECT_EQ(runNow(registry, name, Json::object()),
                  toolFailure(std::string(TOOL_RUNTIME_NOT_READY)))
            << name;
        // A default-constructed context is enough to get past that check, and the answer then
        // names the tool.
        current = ctx;
        EXPECT_EQ(runNow(registry, name, Json::object()),
                  toolFailure(name + " is not available yet"));
    }
}

// Reads its context only after awaiting, as any handler that does real work would.
QCoro::Task<ToolResult> reportContextLater(std::chrono::milliseconds delay,
                                           ClientToolContextPtr ctx) {
    co_await sleepFor(delay);
    // An execution of -1 would mean the context carried no origin. A missing signal reads as not
    // aborted.
    co_return Json{{"execution", ctx->origin ? ctx->origin->executionId : -1},
                   {"aborted", ctx->signal && ctx->signal->aborted()}};
}

// The context is filled in while still mutable and then handed out through the shared pointer type
// that handlers receive.
ClientToolContextPtr contextOf(std::int64_t executionId, AbortSignalPtr signal) {
    auto ctx = std::make_shared<ClientToolContext>();
    ctx->origin = MutationOrigin{"chat-1", 0, executionId};
    ctx->signal = std::move(signal);
    return ctx;
}

TEST(ToolRegistryContexts, OverlappingCallsEachSeeTheirOwnContext) {
    AbortController stopped;
    // Aborted before any call starts, so the aborted flag tells the first context from the second
    // in the results.
    stopped.abort("stop");
    const ClientToolContextPtr first = contextOf(1, stopped.signal());
    // The controller is a temporary that dies with this statement. The context's shared signal
    // outlives it and stays unaborted.
    const ClientToolContextPtr second = contextOf(2, AbortController().signal());

    // The first pass gives each call its own context, the second passes null so that the host's is
    // used.
    for (const bool fromHost : {false, true}) {
        ClientToolContextPtr current;
        ClientToolRegistry registry([&] { return current; });
        registry.registerTool("slow", [](Json, ClientToolContextPtr ctx) {
            return reportContextLater(30ms, std::move(ctx));
        });
        registry.registerTool("quick", [](Json, ClientToolContextPtr ctx) {
            return reportContextLater(1ms, std::move(ctx));
        });

        // The host's context changes between the two starts; a call's own context wins over
        // the host's, here a decoy.
        const ClientToolContextPtr decoy = contextOf(99, nullptr);
        // If the decoy were used by mistake, the result would show execution 99.
        current = fromHost ? first : decoy;
        auto slow = std::make_shared<Pending<ToolResult>>();
        // Slow waits 30 ms and quick 1 ms, so slow is still waiting when quick starts. A registry
        // that kept the context in one shared slot would let the second call overwrite the first
        // one's.
        auto slowTask =
            collect(registry.run("slow", Json::object(), fromHost ? nullptr : first), slow);
        current = fromHost ? second : decoy;
        auto quick = std::make_shared<Pending<ToolResult>>();
        auto quickTask =
            collect(registry.run("quick", Json::object(), fromHost ? nullptr : second), quick);
        // Cleared while both calls wait: each must already hold its context, as asking the host
        // again would now give null.
        current = nullptr;

        // Both results must be in before the optionals are dereferenced below.
        ASSERT_TRUE(spinUntil([&] { return slow->result && quick->result; })) << fromHost;
        EXPECT_EQ(*slow->result, (Json{{"execution", 1}, {"aborted", true}})) << fromHost;
        EXPECT_EQ(*quick->result, (Json{{"execution", 2}, {"aborted", false}})) << fromHost;
    }
}

}  // namespace
}  // namespace reelmint::test
