// An outside agent drives the real program over MCP while the window shows it: the program
// starts with its MCP server on and an empty data root, the stand-in backend beside it, both
// in a network of their own (journey/with_private_network), so the fixed ports are theirs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include "lib/json.h"
#include "support/journey.h"
#include "support/mcp_client_run.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

Json readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return parseJson(file.readAll().toStdString()).value_or(nullptr);
}

// The text of the tool result a client step printed, parsed when it is JSON.
Json resultOf(const Json& line) {
    const std::string text = line["result"]["content"][0].value("text", "");
    return parseJson(text).value_or(Json(text));
}

TEST(McpJourney, AnOutsideAgentCreatesAProjectAndAddsTextTheWindowShows) {
    QProcess backend;
    backend.setProcessChannelMode(QProcess::ForwardedChannels);
    backend.start(test::binaryDir() + QStringLiteral("/tests/support/reelmint_backend_standin"),
                  {});
    ASSERT_TRUE(test::spinUntil([] { return accepts(8000); }, test::JOURNEY_WAIT));

    test::ProgramHomes homes;
    test::Journey journey(homes, true);
    const QString dataRoot = homes.data.filePath(QStringLiteral("Reelmint"));
    ASSERT_TRUE(journey.find("text", "Describe what you want to make"));
    ASSERT_TRUE(test::spinUntil([] { return accepts(19787); }, test::JOURNEY_WAIT));

    const std::string url = "http://127.0.0.1:19787/mcp";
    const std::vector<Json> lines = test::runMcpClient(Json::array({
        {{"op", "connect"}, {"url", url}},
        {{"op", "callTool"},
         {"name", "manage_project"},
         {"arguments", {{"action", "create"}, {"name", "Demo"}}}},
        {{"op", "callTool"},
         {"name", "add_text_clips"},
         {"arguments",
          {{"entries", {{{"timeline_in", 0}, {"duration", 90}, {"content", "Hello from MCP"}}}}}}},
    }));
    ASSERT_GE(lines.size(), 3u) << Json(lines).dump();
    const Json created = resultOf(lines[1]);
    ASSERT_EQ(created.value("ready", false), true) << lines[1].dump();
    const std::string id = created.value("created", "");
    EXPECT_EQ(resultOf(lines[2]).value("ok", false), true) << lines[2].dump();

    // The window followed the agent into the project, and the clip is on its timeline.
    ASSERT_TRUE(journey.find("split pane", "Demo"));
    // A text clip on the lanes is named after its kind.
    const bool shown = journey.shows("push button", "text", test::JOURNEY_WAIT);
    journey.screenshot("mcp-journey.png");
    EXPECT_TRUE(shown) << journey.tree().toStdString();
    const QString timeline = dataRoot + QStringLiteral("/projects/") + QString::fromStdString(id) +
                             QStringLiteral("/internals/timeline.json");
    EXPECT_TRUE(test::spinUntil(
        [&] { return readJsonFile(timeline).dump().find("Hello from MCP") != std::string::npos; },
        test::JOURNEY_WAIT));

    backend.terminate();
    backend.waitForFinished(10000);
}

}  // namespace
}  // namespace reelmint
