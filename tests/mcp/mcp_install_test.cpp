// What outside clients are given: the install links byte for byte, each client's text to
// copy, which failure texts reach the user, and that off the desktop nothing asks the host.
#include "mcp/mcp_install.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/host_bridge.h"
#include "lib/json.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

// The links are compared as exact text, so a change in key order, spacing or escaping fails here
// even when the decoded JSON would mean the same.
TEST(McpInstall, LinksCarryTheServerEncodedAsEachClientReadsIt) {
    const std::string cursor = cursorInstallUrl();
    const std::string prefix = "https://cursor.com/en/install-mcp?name=reelmint&config=";
    // An ASSERT, because the next step cuts the link at the prefix length; on a shorter link that
    // substr would throw, and on a different one it would compare unrelated text.
    ASSERT_EQ(cursor.substr(0, prefix.size()), prefix);
    // Base64 may end in "=" padding, which travels percent-encoded.
    const std::string config = cursor.substr(prefix.size());
    // The JSON is 50 bytes: sixteen groups of three leave two bytes over, so the Base64 ends in
    // one "=", seen here as %3D.
    EXPECT_EQ(config, "eyJ0eXBlIjoiaHR0cCIsInVybCI6Imh0dHA6Ly8xMjcuMC4wLjE6MTk3ODcvbWNwIn0%3D");
    // Decoding runs in reverse order of encoding, percent-escapes first. Otherwise the "3" and "D"
    // of %3D would be read as Base64 digits.
    EXPECT_EQ(
        QByteArray::fromBase64(QByteArray::fromPercentEncoding(QByteArray::fromStdString(config)))
            .toStdString(),
        R"({"type":"http","url":"http://127.0.0.1:19787/mcp"})");

    // Here the JSON itself is percent-encoded, without Base64, and the server name sits inside it
    // rather than in a parameter of its own.
    const std::string entry =
        "%7B%22name%22%3A%22reelmint%22%2C%22type%22%3A%22http%22%2C%22url%22%3A%22http%3A%2F%2F"
        "127.0.0.1%3A19787%2Fmcp%22%7D";
    EXPECT_EQ(vscodeInstallUrl(), "vscode:mcp/install?" + entry);
    EXPECT_EQ(vscodeInstallUrl(true), "vscode-insiders:mcp/install?" + entry);
}

TEST(McpInstall, EachClientGetsItsTextInDisplayOrder) {
    // This text and the next differ only in the outer key, mcpServers against servers; the
    // indentation is part of what is compared.
    const std::string mcpServers =
        "{\n"
        "  \"mcpServers\": {\n"
        "    \"reelmint\": { \"type\": \"http\", \"url\": \"http://127.0.0.1:19787/mcp\" }\n"
        "  }\n"
        "}";
    const std::string servers =
        "{\n"
        "  \"servers\": {\n"
        "    \"reelmint\": { \"type\": \"http\", \"url\": \"http://127.0.0.1:19787/mcp\" }\n"
        "  }\n"
        "}";
    struct Row {
        const char* label;
        McpInstallKind install;
        const char* note;
        std::string config;
    };
    // Row order is the order on display. The last two rows have no install action and an empty
    // note, and their config is a shell command instead of JSON.
    const std::vector<Row> expected = {
        {"Cursor", McpInstallKind::CursorLink, "or add to ~/.cursor/mcp.json", mcpServers},
        {"VS Code / Copilot", McpInstallKind::VscodeLink, "or add to .vscode/mcp.json", servers},
        {"Claude Desktop", McpInstallKind::ClaudeConnector, "installs the bundled connector",
         mcpServers},
        {"Claude Code", McpInstallKind::None, "",
         "claude mcp add --transport http reelmint http://127.0.0.1:19787/mcp"},
        {"Codex", McpInstallKind::None, "",
         "codex mcp add reelmint --url http://127.0.0.1:19787/mcp"},
    };
    const std::vector<McpClient>& clients = mcpClients();
    // The loop indexes clients by the size of expected, so a shorter list has to stop the test
    // here rather than be read past its end.
    ASSERT_EQ(clients.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(clients[i].label, expected[i].label);
        EXPECT_EQ(clients[i].install, expected[i].install);
        EXPECT_EQ(clients[i].note, expected[i].note);
        EXPECT_EQ(clients[i].config, expected[i].config);
    }
}

TEST(McpInstall, OnlyTheHostsOwnRefusalsReachTheUser) {
    const std::string desktop(DESKTOP_APP_NEEDED);
    struct Case {
        HostReplyKind kind;
        std::string error;
        std::string shown;
    };
    // The kind alone does not decide: Failed appears with both outcomes. Fragments such as
    // "INVOKE" and "UNDEFINED" are in unusual case to pin that matching ignores case, while the
    // last two texts must come through unchanged.
    const Case cases[] = {
        {HostReplyKind::Failed, "", desktop},
        {HostReplyKind::Failed, "x is not a function", desktop},
        {HostReplyKind::Failed, "Cannot INVOKE the command", desktop},
        {HostReplyKind::Failed, "failed to fetch Dynamically Imported module", desktop},
        {HostReplyKind::Failed, "reading 'x' of UNDEFINED", desktop},
        {HostReplyKind::NotFound, "unknown command: open_install_link", desktop},
        {HostReplyKind::InvalidArgs, "open_install_link: missing url", desktop},
        {HostReplyKind::Failed, "refused: not an MCP install link",
         "refused: not an MCP install link"},
        {HostReplyKind::Failed, "Claude Desktop was not found. Install it, then try again.",
         "Claude Desktop was not found. Install it, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(installFailureMessage(HostReply{c.kind, nullptr, c.error}), c.shown);
    }
}

// Replaces the host with a recorder. The override is the last member, so it is destroyed first,
// while the calls and reply its callback uses still exist.
class McpInstallHostTest : public ::testing::Test {
protected:
    // As a static coroutine taking its arguments by value, it keeps name and args in its own
    // frame. It reads reply when it runs, so a test can change the answer between calls.
    static QCoro::Task<HostReply> answer(McpInstallHostTest* self, std::string name, Json args) {
        self->calls.push_back(name + " " + toJsonText(args, 0));
        co_return self->reply;
    }
    std::vector<std::string> calls;
    HostReply reply{HostReplyKind::Ok, nullptr, {}};
    Seam<HostBridge>::Override bridge =
        hostBridgeSeam().overrideForScope([this](std::string name, Json args, HostChannelPtr) {
            return answer(this, std::move(name), std::move(args));
        });
};

TEST_F(McpInstallHostTest, InstallsGoThroughTheHostOnTheDesktopOnly) {
    const Platform desktop = makePlatform(true);
    const Platform web = makePlatform(false);
    const InstallOutcome needed{false, std::string(DESKTOP_APP_NEEDED)};

    EXPECT_EQ(test::runUntilDone(openInstallLink("vscode:mcp/install?x", web)), needed);
    EXPECT_EQ(test::runUntilDone(installClaudeConnector(web)), needed);
    // Checked before the desktop calls below, which add to the same list.
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(test::runUntilDone(openInstallLink("vscode:mcp/install?x", desktop)),
              (InstallOutcome{true, {}}));
    EXPECT_EQ(test::runUntilDone(installClaudeConnector(desktop)), (InstallOutcome{true, {}}));
    // Comparing the whole list pins the order and number of calls as well as their arguments; the
    // connector sends an empty object.
    EXPECT_EQ(calls,
              (std::vector<std::string>{R"(open_install_link {"url":"vscode:mcp/install?x"})",
                                        "open_mcp_bundle {}"}));

    // The refusal comes from this scripted reply, not from the address passed below.
    reply = HostReply{HostReplyKind::Failed, nullptr, "refused: not an MCP install link"};
    EXPECT_EQ(test::runUntilDone(openInstallLink("https://example.com", desktop)),
              (InstallOutcome{false, "refused: not an MCP install link"}));
    // Even on the desktop, a host that does not know the command yields the same outcome as the
    // web platform.
    reply = HostReply{HostReplyKind::NotFound, nullptr, "unknown command: open_mcp_bundle"};
    EXPECT_EQ(test::runUntilDone(installClaudeConnector(desktop)), needed);
}

}  // namespace
}  // namespace reelmint
