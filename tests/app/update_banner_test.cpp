// The update banner in the real window, with the host's commands over the stand-in release
// host and a recording exit handler: the offer, "Installing…", a failure that can be tried
// again, "Later" until the next window, an install that ends with the window asked to close,
// and no banner at all when the host cannot be reached.
#include "ui/update_banner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <memory>
#include <optional>

#include "app/main_window.h"
#include "host/lib/host_bridge.h"
#include "host/lib/updater.h"
#include "lib/async.h"
#include "platform/exit_request.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "support/update_feed.h"
#include "ui/button.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;
using State = UpdateBanner::State;

class UpdateBannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        theme::applyTheme(*qApp);
        exits.emplace(exitHandlerSeam().overrideForScope([this] { ++closeRequests; }));
    }

    // The host's commands over an updater of the rig's installation, as start-up installs them.
    void connectHost(std::optional<std::string> endpoint = std::nullopt) {
        bridge.reset();
        commands = std::make_unique<HostCommands>();
        updater = rig.updater("0.12.0", endpoint);
        updater->addCommands(*commands);
        bridge.emplace(hostBridgeSeam().overrideForScope(bridgeTo(*commands)));
    }

    std::unique_ptr<MainWindow> openWindow() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // Waits until the window's check has answered.
    static bool checked(MainWindow& window) {
        return spinUntil([&] { return window.updateBanner()->state() != State::Hidden; }, 10s);
    }

    test::UpdateRig rig;
    std::unique_ptr<HostCommands> commands;
    std::unique_ptr<Updater> updater;
    std::optional<Seam<HostBridge>::Override> bridge;
    std::optional<Seam<ExitHandler>::Override> exits;
    int closeRequests = 0;
};

TEST_F(UpdateBannerTest, OffersTheReleaseAndTriesAgainAfterAFailure) {
    rig.publish("0.13.0", {}, nullptr, {.status = 404, .hold = true});
    connectHost();
    auto window = openWindow();
    ASSERT_TRUE(checked(*window));
    UpdateBanner* banner = window->updateBanner();
    EXPECT_EQ(banner->state(), State::Offered);
    EXPECT_EQ(banner->message(), "Version 0.13.0 is available");
    EXPECT_EQ(banner->y(), 0);  // heads the window's column
    EXPECT_TRUE(banner->isVisible());
    // The offer reads from the left edge, even with no error after it.
    const auto* offer = banner->findChild<QWidget*>(QStringLiteral("updateMessage"));
    EXPECT_LE(offer->mapTo(banner, QPoint()).x(), 2 * theme::SPACE_3);
    Button* install = banner->installButton();
    EXPECT_EQ(install->accessibleName(), "Restart & update");
    EXPECT_EQ(install->text(), "Restart && update");  // shown with its "&"
    EXPECT_EQ(banner->laterButton()->text(), "Later");
    // One row of small text: the buttons do not take the window's larger button type.
    for (const QWidget* button : {install, banner->laterButton()})
        EXPECT_EQ(button->fontInfo().pixelSize(), offer->fontInfo().pixelSize());

    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(banner->state(), State::Installing);
    EXPECT_EQ(install->accessibleName(), "Installing…");
    EXPECT_FALSE(install->isEnabled());

    rig.server.release();  // the package is not there
    ASSERT_TRUE(spinUntil([&] { return banner->state() == State::Failed; }, 20s));
    EXPECT_EQ(banner->error(), "— Download request failed with status: 404 Not Found");
    EXPECT_EQ(install->accessibleName(), "Restart & update");
    EXPECT_TRUE(install->isEnabled());
    EXPECT_EQ(closeRequests, 0);

    QTest::qWait(50);
    const QImage shot = window->grab().toImage();
    const QString dir = test::binaryDir() + QStringLiteral("/artifacts");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(
        shot.copy(0, 0, shot.width(), 120).save(dir + QStringLiteral("/update-banner.png")));

    // Clicked again, the error goes while it works; this time the package is good.
    rig.publish("0.13.0", {}, nullptr, {.hold = true});
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(banner->state(), State::Installing);
    EXPECT_EQ(banner->error(), "");
    rig.server.release();
    ASSERT_TRUE(spinUntil([&] { return closeRequests == 1; }, 30s));
    // It stays "Installing…" until the application goes, and nothing is left waiting that
    // would hold the exit.
    EXPECT_TRUE(drainDetachedTasks(10s));
    EXPECT_EQ(banner->state(), State::Installing);
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(updater->relaunchPending());
}

TEST_F(UpdateBannerTest, LaterHidesItUntilTheNextWindow) {
    rig.publish("0.13.0");
    connectHost();
    auto first = openWindow();
    ASSERT_TRUE(checked(*first));
    QTest::mouseClick(first->updateBanner()->laterButton(), Qt::LeftButton);
    EXPECT_EQ(first->updateBanner()->state(), State::Dismissed);
    EXPECT_TRUE(spinUntil([&] { return first->updateBanner()->height() == 0; }));
    first.reset();

    auto next = openWindow();
    ASSERT_TRUE(checked(*next));
    EXPECT_EQ(next->updateBanner()->state(), State::Offered);
}

TEST_F(UpdateBannerTest, NothingShowsWhenTheHostCannotBeReachedOrHasNothingNewer) {
    test::UpdateFeedServer down;
    down.stop();
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "up to date");
        rig.publish("0.12.0");
        connectHost(offline ? std::optional<std::string>(down.feedUrl()) : std::nullopt);
        const int before = rig.server.hits("/updates/latest.json");
        auto window = openWindow();
        ASSERT_TRUE(drainDetachedTasks(10s));  // the check has answered
        EXPECT_EQ(rig.server.hits("/updates/latest.json"), before + (offline ? 0 : 1));
        EXPECT_EQ(window->updateBanner()->state(), State::Hidden);
        EXPECT_EQ(window->updateBanner()->height(), 0);
    }
}

}  // namespace
}  // namespace reelmint
