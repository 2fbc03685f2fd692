// Whole sessions of a small program that runs the crash watch as the application does:
// killed, terminated, quit, started twice.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "lib/local_storage.h"
#include "support/error_receiver.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;

constexpr const char* RELEASE = "tovel-client@7.7.7";

class CrashWatchSessions : public ::testing::Test {
protected:
    // Starts a session and waits until the reports of its start are answered.
    std::unique_ptr<QProcess> start(QStringList extra = {}) {
        auto child = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(test::binaryDir() + QStringLiteral("/bin/crash_watch_child"),
                     QStringList{"--address", QString::fromStdString(receiver.address()),
                                 "--release", RELEASE, "--heartbeat-ms", "100"} +
                         extra);
        bool ready = false;
        EXPECT_TRUE(test::spinUntil(
            [&] {
                while (!ready && child->canReadLine())
                    ready = child->readLine().trimmed() == "ready";
                return ready;
            },
            30s))
            << "the session did not start";
        return child;
    }

    static bool ended(QProcess& child) {
        return test::spinUntil([&] { return child.state() == QProcess::NotRunning; }, 30s);
    }

    static void expectCleanExit(QProcess& child) {
        ASSERT_TRUE(ended(child));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
    }

    std::optional<Json> marker() const {
        // A fresh read each time: the sessions write the file from their own processes.
        LocalStorage store(
            configHome.filePath(QStringLiteral("reelmint-tests/crash-watch-child.ini")));
        const auto text = store.getItem("tovel.session");
        return text ? parseJson(*text) : std::nullopt;
    }

    static double ranForMs(const std::optional<Json>& m) {
        return m ? m->value("aliveAt", 0.0) - m->value("startedAt", 0.0) : 0.0;
    }

    QTemporaryDir configHome;
    test::ErrorReceiver receiver;
};

TEST_F(CrashWatchSessions, AKilledSessionIsReportedOnceAtTheNextStart) {
    auto first = start({"--project", "proj_1"});
    EXPECT_EQ(receiver.postCount(), 0u);
    // Let it live two seconds by its own heartbeat, then kill it.
    ASSERT_TRUE(test::spinUntil([&] { return ranForMs(marker()) >= 2000; }, 30s));
    first->kill();
    ASSERT_TRUE(ended(*first));

    auto second = start();
    auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    const Json& event = posts[0].json;
    EXPECT_EQ(event["exception"]["value"], "Previous session ended without shutting down");
    EXPECT_GE(event["extra"].value("ran_for_ms", 0.0), 1500);
    EXPECT_EQ(event["extra"]["project_id"], "proj_1");
    EXPECT_EQ(event["extra"]["previous_release"], RELEASE);

    // A terminated and a quit session both shut down cleanly: no marker, nothing to report.
    second->terminate();
    expectCleanExit(*second);
    EXPECT_FALSE(marker());

    auto third = start({"--quit-when-ready"});
    expectCleanExit(*third);
    EXPECT_FALSE(marker());
    EXPECT_EQ(receiver.postCount(), 1u);
}

TEST_F(CrashWatchSessions, ASecondInstanceLeavesTheFirstOnesMarkerAlone) {
    auto first = start();
    // Long enough that the first one's marker would pass for a crash.
    ASSERT_TRUE(test::spinUntil([&] { return ranForMs(marker()) >= 2000; }, 30s));
    const auto firstMarker = marker();
    ASSERT_TRUE(firstMarker);
    EXPECT_EQ(firstMarker->value("pid", std::int64_t{0}), first->processId());

    auto second = start();
    EXPECT_EQ(receiver.postCount(), 0u);
    second->terminate();
    expectCleanExit(*second);

    // Still the first one's marker, still kept fresh by it.
    const double stamp = firstMarker->value("aliveAt", 0.0);
    ASSERT_TRUE(test::spinUntil([&] {
        const auto m = marker();
        return m && m->value("pid", std::int64_t{0}) == first->processId() &&
               m->value("aliveAt", 0.0) > stamp;
    }));
    EXPECT_EQ(marker()->value("startedAt", 0.0), firstMarker->value("startedAt", 0.0));

    first->terminate();
    expectCleanExit(*first);
    EXPECT_FALSE(marker());
    EXPECT_EQ(receiver.postCount(), 0u);
}

TEST_F(CrashWatchSessions, AnEventHandlerThatThrowsIsReportedAndTheAppCarriesOn) {
    auto session = start({"--throw-in-handler", "--quit-when-ready"});
    expectCleanExit(*session);
    const auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json["exception"],
              (Json{{"type", "std::runtime_error"}, {"value", "render failed for [path]"}}));
    EXPECT_EQ(posts[0].json["extra"], (Json{{"scope", "window.error"}}));
    EXPECT_FALSE(marker());
}

}  // namespace
}  // namespace reelmint
