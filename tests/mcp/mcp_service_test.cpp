// The MCP service through a recording host bridge: which stored preference starts the server
// at start-up, that a refused start is only logged, what the host's status reads as, and the
// instructions when the backend cannot be reached.
#include "mcp/mcp_service.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/host_bridge.h"
#include "lib/async.h"
#include "lib/local_storage.h"
#include "mcp/mcp_bridge.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/log_capture.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;

struct HostCall {
    std::string name;
    Json args;
};

class McpServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        bridge.emplace(
            hostBridgeSeam().overrideForScope([this](std::string name, Json args, HostChannelPtr) {
                return answer(this, std::move(name), std::move(args));
            }));
    }

    static QCoro::Task<HostReply> answer(McpServiceTest* self, std::string name, Json args) {
        self->calls.push_back({name, args});
        const auto scripted = self->replies.find(name);
        if (scripted != self->replies.end()) co_return scripted->second;
        co_return HostReply{HostReplyKind::Ok, nullptr, {}};
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const HostCall& call : calls) out.push_back(call.name);
        return out;
    }

    // Local storage of its own, and no backend to ask for instructions.
    test::BackendClientEnv env{test::unreachableBase()};
    std::vector<HostCall> calls;
    std::map<std::string, HostReply> replies;
    std::optional<Seam<HostBridge>::Override> bridge;
};

TEST_F(McpServiceTest, TheStoredPreferenceDecidesWhetherStartUpStartsTheServer) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        bool refused;  // the host cannot take the port
        bool starts;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, true},  {"\"true\"", "true", false, true},
        {"anything but \"false\"", "yes", false, true}, {"\"false\"", "false", false, false},
        {"a port in use", "true", true, true},
    };
    const std::string refusal = "could not listen on 127.0.0.1:19787: Address already in use";
    std::vector<Json> instructions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored)
            LocalStorage::shared().setItem(MCP_ENABLED_KEY, *c.stored);
        else
            LocalStorage::shared().removeItem(MCP_ENABLED_KEY);
        EXPECT_EQ(mcpEnabledPreference(), c.starts);
        replies.clear();
        if (c.refused) replies["mcp_start"] = HostReply{HostReplyKind::Failed, nullptr, refusal};
        calls.clear();

        const test::LogCapture log;
        test::runUntilDone(initMcp());  // never throws
        // The instructions the first start sends go out on their own.
        ASSERT_TRUE(drainDetachedTasks(10s));

        std::vector<HostCall> starts;
        for (const HostCall& call : calls) {
            if (call.name == "mcp_start") starts.push_back(call);
            if (call.name == "mcp_set_instructions") instructions.push_back(call.args);
        }
        if (!c.starts) {
            EXPECT_TRUE(calls.empty()) << Json(names()).dump();
            continue;
        }
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].args, (Json{{"port", 19787}}));
        const std::vector<std::string> failed =
            log.startingWith("[mcp] server did not start; external agents cannot connect");
        if (c.refused) {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_NE(failed[0].find(refusal), std::string::npos) << failed[0];
        } else {
            EXPECT_TRUE(failed.empty());
        }
    }

    // The bridge started once, and with no backend the host got the two sections alone.
    ASSERT_EQ(instructions.size(), 1u);
    EXPECT_EQ(
        instructions[0],
        (Json{{"text", std::string(PROJECT_NAVIGATION) + "\n\n" + std::string(COST_POLICY)}}));

    // The preference is written as the text the next start reads.
    setMcpEnabledPreference(false);
    EXPECT_EQ(LocalStorage::shared().getItem(MCP_ENABLED_KEY), "false");
    EXPECT_FALSE(mcpEnabledPreference());
    setMcpEnabledPreference(true);
    EXPECT_EQ(LocalStorage::shared().getItem(MCP_ENABLED_KEY), "true");
}

TEST_F(McpServiceTest, TheHostsStatusAndItsFailures) {
    struct Case {
        const char* what;
        HostReply reply;
        McpStatus status;
    };
    const Case cases[] = {
        {"running", {HostReplyKind::Ok, {{"running", true}, {"port", 4242}}, {}}, {true, 4242}},
        {"stopped", {HostReplyKind::Ok, {{"running", false}, {"port", 19787}}, {}}, {false, 19787}},
        {"a failed call", {HostReplyKind::Failed, nullptr, "no server state"}, {false, MCP_PORT}},
        {"an answer of another shape", {HostReplyKind::Ok, "up", {}}, {false, MCP_PORT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replies["mcp_status"] = c.reply;
        EXPECT_EQ(test::runUntilDone(mcpStatus()), c.status);
    }

    // Stopping answers the host's status; a refusal is the host's message.
    replies["mcp_stop"] = {HostReplyKind::Ok, {{"running", false}, {"port", 19787}}, {}};
    EXPECT_EQ(test::runUntilDone(stopMcpServer()), (McpStatus{false, 19787}));
    replies["mcp_stop"] = {HostReplyKind::Failed, nullptr, "already stopped"};
    EXPECT_THROW(test::runUntilDone(stopMcpServer()), std::runtime_error);
}

TEST_F(McpServiceTest, WithoutTheBackendTheInstructionsAreTheTwoSections) {
    const std::string expected =
        std::string(PROJECT_NAVIGATION) + "\n\n" + std::string(COST_POLICY);
    EXPECT_EQ(test::runUntilDone(mcpInstructions()), expected);
    // Not kept: the next call asks the backend again.
    test::BackendServer server;
    const test::BackendClientEnv reachable(server.base());
    server.enqueue("/contract/instructions",
                   test::Answer::json({{"instructions", "  Be brief.\n"}}));
    EXPECT_EQ(test::runUntilDone(mcpInstructions()), "Be brief.\n\n" + expected);
    EXPECT_EQ(server.count("/contract/instructions"), 1u);
    // Kept now.
    EXPECT_EQ(test::runUntilDone(mcpInstructions()), "Be brief.\n\n" + expected);
    EXPECT_EQ(server.count("/contract/instructions"), 1u);
}

}  // namespace
}  // namespace reelmint
