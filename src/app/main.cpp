#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

#include "api/access_secret.h"
#include "api/api_base.h"
#include "app/application.h"
#include "app/confirm_dialog.h"
#include "app/main_window.h"
#include "app/quit_on_signal.h"
#include "app/window_exit.h"
#include "brand/brand.h"
#include "host/manifest/manifest.h"
#include "lib/async.h"
#include "observability/build_settings.h"
#include "observability/crash_watch.h"
#include "observability/error_reporting.h"
#include "observability/global_handlers.h"
#include "platform/credential_store.h"
#include "platform/network_online.h"
#include "store/auth_store.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
    reelmint::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Reelmint"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(
        reelmint::BRAND.displayName.data(), qsizetype(reelmint::BRAND.displayName.size())));
    QApplication::setOrganizationName(QStringLiteral("Reelmint"));
    reelmint::applyApplicationIdentity();
    reelmint::quitOnTerminationSignals();

    // Reporting first, so the crash watch can report a previous session; the reporting
    // identity is set by sign-in once it has read the stored token. Backend requests and the
    // first verification wait for that read.
    reelmint::initErrorReporting();
    reelmint::credentialStoreSeam().install(
        reelmint::secretServiceCredentialStore(std::string(reelmint::IDENTITY.bundleIdentifier)));
    reelmint::AccessSecretKeeper accessSecret;
    reelmint::fireAndForget(reelmint::loadAccessSecret());
    reelmint::CrashWatchOptions crashWatchOptions;
    crashWatchOptions.release = std::string(reelmint::BUILD_RELEASE);
    const auto crashWatch = reelmint::installCrashWatch(crashWatchOptions);
    const auto globalHandlers = reelmint::installGlobalErrorHandlers();
    reelmint::installApiBase();
    reelmint::watchNetworkReachability();

    reelmint::theme::applyTheme(app);

    reelmint::MainWindow window;
    reelmint::destructiveAskerSeam().install(reelmint::destructiveAskerFor(&window));
    reelmint::exitHandlerSeam().install(reelmint::exitHandlerFor(&window));
    window.startSignIn(reelmint::useAuth());
    window.show();
    return QApplication::exec();
}
