// The "Connect an AI agent" panel over a scripted host: the server's state and its switch,
// a refused start, installs with their refusals shown as plain text, and copying.
#include "ui/mcp/mcp_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <map>
#include <optional>

#include "host/lib/host_bridge.h"
#include "lib/async.h"
#include "lib/local_storage.h"
#include "mcp/mcp_service.h"
#include "store/mcp_panel.h"
#include "support/artifacts.h"

namespace reelmint {
namespace {

// Replaces the host bridge, the running-state source and the unhandled-exception hook for the
// length of one test. Host calls are logged in `calls` and answered from `replies`, so a test
// scripts a reply, clicks, and then checks both the log and the widgets.
class McpPanelTest : public ::testing::Test {
protected:
    // The stored switch and the panel store outlive a single test, so both ends of the test clear
    // the key. There is no default for mcp_start; a test that needs a particular outcome scripts
    // it.
    void SetUp() override {
        LocalStorage::shared().removeItem(MCP_ENABLED_KEY);
        replies["mcp_status"] = {HostReplyKind::Ok, Json{{"running", true}, {"port", 19787}}, {}};
        replies["mcp_stop"] = {HostReplyKind::Ok, Json{{"running", false}, {"port", 19787}}, {}};
    }
    void TearDown() override {
        // Without this a later test waiting for running() could pass at once on the state left
        // behind here.
        useMcpPanel().setRunning(false);
        LocalStorage::shared().removeItem(MCP_ENABLED_KEY);
    }

    // A static coroutine taking its arguments by value: the name and JSON live in the coroutine's
    // own frame, so they stay valid if it is suspended. `self` is a plain pointer, so the fixture
    // must outlive the task.
    static QCoro::Task<HostReply> answer(McpPanelTest* self, std::string name, Json args) {
        self->calls.push_back(name + " " + toJsonText(args, 0));
        // Replies are looked up on each call, so one changed in the middle of a test applies from
        // the next call. An unscripted command succeeds with a null body.
        const auto scripted = self->replies.find(name);
        if (scripted != self->replies.end()) co_return scripted->second;
        co_return HostReply{HostReplyKind::Ok, nullptr, {}};
    }

    static QCoro::Task<bool> running() {
        QCoro::Task<McpStatus> asking = mcpStatus();
        const McpStatus status = co_await std::move(asking);
        co_return status.running;
    }

    // Hidden widgets match too, which lets a test fetch the failure label before it is shown. A
    // miss records a failure and returns null, so callers must assert before using the result.
    template <class W>
    W* find(McpPanel& panel, const QString& name) {
        for (W* widget : panel.findChildren<W*>())
            if (widget->accessibleName() == name) return widget;
        ADD_FAILURE() << "no " << name.toStdString();
        return nullptr;
    }

    std::vector<std::string> calls;
    std::map<std::string, HostReply> replies;
    int reported = 0;
    // The overrides are declared after the members they use. Members are destroyed in reverse
    // order, so the overrides go first, while `calls`, `replies` and `reported` still exist.
    Seam<HostBridge>::Override bridge =
        hostBridgeSeam().overrideForScope([this](std::string name, Json args, HostChannelPtr) {
            return answer(this, std::move(name), std::move(args));
        });
    Seam<McpRunningSource>::Override source =
        mcpRunningSourceSeam().overrideForScope(&McpPanelTest::running);
    Seam<UnhandledExceptionHook>::Override reports =
        unhandledExceptionSeam().overrideForScope([this](std::exception_ptr) { ++reported; });
};

TEST_F(McpPanelTest, TheSwitchStopsAndStartsTheServerAndAFailedStartIsReported) {
    McpPanel panel;
    panel.resize(520, 900);
    panel.show();
    auto* state = panel.findChild<QLabel*>(QStringLiteral("mcpState"));
    auto* address = panel.findChild<QLabel*>(QStringLiteral("mcpAddress"));
    auto* line = panel.findChild<QLabel*>(QStringLiteral("mcpStatusLine"));
    auto* toggle = panel.findChild<QPushButton*>(QStringLiteral("mcpToggle"));
    // The state arrives asynchronously, so this waits for it; the checks that follow rely on that
    // first answer being in.
    QTRY_COMPARE(state->text(), QStringLiteral("Running on "));
    EXPECT_TRUE(address->isVisible());
    EXPECT_EQ(address->text(), QStringLiteral("127.0.0.1:19787"));
    EXPECT_EQ(toggle->text(), QStringLiteral("On"));
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Reachable only from this machine")));

    toggle->click();
    // The switch is enabled again once the request has finished, so waiting for that makes the
    // checks below see its outcome.
    QTRY_VERIFY(toggle->isEnabled());
    EXPECT_EQ(calls.back(), "mcp_stop {}");
    EXPECT_EQ(state->text(), QStringLiteral("Stopped"));
    EXPECT_FALSE(address->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("Off"));
    EXPECT_EQ(line->text(), QStringLiteral("Turn this on before adding the server to an agent, "
                                           "or the connection will be refused."));
    EXPECT_EQ(LocalStorage::shared().getItem(MCP_ENABLED_KEY), "false");
    EXPECT_FALSE(useMcpPanel().running());  // the chip reads the same store

    replies["mcp_start"] = {HostReplyKind::Failed, nullptr,
                            "could not listen on 127.0.0.1:19787: Address already in use"};
    toggle->click();
    QTRY_VERIFY(toggle->isEnabled());
    EXPECT_EQ(calls.back(), R"(mcp_start {"port":19787})");
    EXPECT_EQ(state->text(), QStringLiteral("Stopped"));
    // The switch shows the stored choice, not the server's state: after a refused start it reads
    // "On" beside "Stopped", and the key stays "true".
    EXPECT_EQ(toggle->text(), QStringLiteral("On"));
    EXPECT_EQ(LocalStorage::shared().getItem(MCP_ENABLED_KEY), "true");
    EXPECT_EQ(reported, 1);
}

TEST_F(McpPanelTest, InstallsAndCopiesShowTheirOutcome) {
    McpPanel panel;
    panel.resize(520, 1100);
    panel.show();
    // Waits for the first status answer, so that the last entry in `calls` after the click is the
    // install request.
    QTRY_VERIFY(useMcpPanel().running());
    auto* install = find<QPushButton>(panel, QStringLiteral("Install for Cursor"));
    auto* failure = find<QLabel>(panel, QStringLiteral("Cursor install failure"));
    ASSERT_TRUE(install && failure);

    install->click();
    QTRY_COMPARE(install->text(), QStringLiteral("Opened"));
    EXPECT_EQ(calls.back(),
              "open_install_link " + toJsonText(Json{{"url", cursorInstallUrl()}}, 0));
    // The label goes back by itself after a while; the longer timeout leaves room beyond the
    // macro's default of five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(install->text(), QStringLiteral("Install"), 10000);

    replies["open_install_link"] = {HostReplyKind::Failed, nullptr, "<b>x</b>"};
    install->click();
    QTRY_VERIFY(failure->isVisible());
    EXPECT_EQ(failure->text(), QStringLiteral("<b>x</b>"));
    // A QLabel left on automatic format would render this message as bold text, so the format is
    // checked as well as the string.
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    EXPECT_EQ(install->text(), QStringLiteral("Install"));

    auto* copy = find<QPushButton>(panel, QStringLiteral("Copy the configuration for Codex"));
    ASSERT_TRUE(copy);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("codex mcp add reelmint --url http://127.0.0.1:19787/mcp"));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    // Saved before the next wait, so the picture shows the button still reading "Copied".
    EXPECT_TRUE(panel.grab().save(test::artifactPath(QStringLiteral("mcp-panel.png"))));
    QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("Copy"), 10000);
}

}  // namespace
}  // namespace reelmint
