#include "host/lib/start_up.h"

#include <cstdio>
#include <exception>
#include <string>

#include "brand/brand.h"
#include "host/lib/host_bridge.h"
#include "host/lib/qt_text.h"
#include "host/lib/setup_hook.h"
#include "host/lib/updater.h"
#include "host/manifest/manifest.h"
#include "lib/async.h"

namespace reelmint {

using detail::qtText;

namespace {

void applyIdentity() {
    // The application and organisation names place the settings file; they stay fixed so
    // existing settings are found.
    QApplication::setApplicationName(qtText(APPLICATION_NAME));
    QApplication::setOrganizationName(QStringLiteral("Reelmint"));
    QApplication::setApplicationDisplayName(qtText(BRAND.displayName));
    applyApplicationIdentity();
}

int failStartUp(const char* what) {
    std::fprintf(stderr, "%s: start-up failed: %s\n", std::string(BRAND.productName).c_str(), what);
    return 1;
}

}  // namespace

int run(int argc, char** argv, EditorEntry entry, McpInit initMcp) {
    const std::unique_ptr<QApplication> app = entry.application(argc, argv);
    applyIdentity();

    HostState host;
    const std::unique_ptr<Updater> updater = applicationUpdater();
    updater->addCommands(host.commands);
    const auto bridge = hostBridgeSeam().overrideForScope(bridgeTo(host.commands));

    std::unique_ptr<Editor> editor;
    try {
        runSetupHook(host, initMcp);
        editor = entry.start();
    } catch (const std::exception& e) {
        return failStartUp(e.what());
    } catch (...) {
        return failStartUp("unknown error");
    }

    QMainWindow& window = editor->window();
    host.menu->attachTo(&window);
    window.show();
    const int status = QApplication::exec();
    // No connection thread outlives the loop: waiting calls end at once, threads are joined.
    if (host.shutdownMcp) host.shutdownMcp();
    // Background work started just before the quit (a sign-in check, a save) may finish;
    // a hung request does not hold the exit for long.
    drainDetachedTasks(std::chrono::seconds(3));
    // An installed update starts once this instance has let go of everything.
    if (updater->relaunchPending() && !updater->startRelaunch())
        std::fprintf(stderr, "%s: the updated program could not be started\n",
                     std::string(BRAND.productName).c_str());
    return status;
}

}  // namespace reelmint
