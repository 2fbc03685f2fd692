// Stands in for the editor's side of the MCP server: hears tovel://mcp-request and
// tovel://mcp-cancel on the main thread and answers through the host's mcp_reply, as
// scripted by tool name. A test installs the host bridge (hostBridgeSeam) it answers through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/subscription.h"

namespace reelmint::test {

class FakeMcpEditor {
public:
    // The tools it lists, and what a call of each does:
    //   "echo"   answers {content: [{type text, text: arguments.text}]}
    //   "fail"   answers {"__mcpError": arguments.message}
    //   "hold"   waits until the test releases it
    //   "never"  is never answered
    //   "deep"   answers a value nested 600 levels deep
    // Any other tool is answered {content: [{type text, text: "unknown tool: <name>"}], isError}.
    static Json toolList();

    FakeMcpEditor();
    FakeMcpEditor(const FakeMcpEditor&) = delete;
    FakeMcpEditor& operator=(const FakeMcpEditor&) = delete;

    // Every request heard, in order: {id, method, params}.
    const std::vector<Json>& requests() const { return requests_; }
    // The bridge ids of every cancellation heard.
    const std::vector<std::uint64_t>& cancels() const { return cancels_; }
    // Bridge ids of held calls not released yet, oldest first.
    std::vector<std::uint64_t> held() const;
    // mcp_reply calls the host has answered.
    int replies() const { return *replies_; }

    // Answers a held call as "echo" would, or with `payload`.
    void release(std::uint64_t id);
    void release(std::uint64_t id, Json payload);

    // The answer "echo" gives for these arguments.
    static Json echoAnswer(const Json& arguments);

private:
    void onRequest(const Json& request);
    void reply(std::uint64_t id, Json payload);

    std::vector<Json> requests_;
    std::vector<std::uint64_t> cancels_;
    std::map<std::uint64_t, Json> held_;  // bridge id → its arguments
    std::shared_ptr<int> replies_ = std::make_shared<int>(0);
    Subscription requestListener_;
    Subscription cancelListener_;
};

}  // namespace reelmint::test
