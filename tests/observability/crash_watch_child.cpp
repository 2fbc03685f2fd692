// Runs the crash watch and the global handlers the way the application does, for the
// session tests. Prints "ready" once the reports of its start are answered.
//
//   crash_watch_child --address URL --release NAME [--heartbeat-ms N] [--project ID]
//                     [--throw-in-handler] [--quit-when-ready]
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/quit_on_signal.h"
#include "observability/crash_watch.h"
#include "observability/error_reporting.h"
#include "observability/global_handlers.h"

namespace {

// Throws from inside event delivery, where no caller of the test's own could catch it. The message
// contains a path so that the session test can see it arrive as "[path]".
class ThrowingReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw std::runtime_error("render failed for /home/ann/Films/Our Trip.mp4");
        return QObject::event(event);
    }
};

// Returns the word after the first match. The loop stops one short of the end, so a name given
// last, with no value behind it, yields the fallback.
std::string argument(int argc, char** argv, const std::string& name, std::string fallback = {}) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return fallback;
}

bool flag(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    reelmint::Application app(argc, argv);
    // These two names decide where the settings file lies, and the session test opens it as
    // reelmint-tests/crash-watch-child.ini.
    QCoreApplication::setOrganizationName(QStringLiteral("reelmint-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("crash-watch-child"));
    reelmint::quitOnTerminationSignals();

    const std::string release = argument(argc, argv, "--release");
    reelmint::ErrorReportingOptions reporting;
    reporting.address = argument(argc, argv, "--address");
    reporting.developmentBuild = false;
    reporting.release = release;
    reelmint::initErrorReporting(reporting);

    reelmint::CrashWatchOptions watchOptions;
    watchOptions.release = release;
    watchOptions.heartbeat =
        std::chrono::milliseconds(std::stoi(argument(argc, argv, "--heartbeat-ms", "5000")));
    // Reporting is already on at this point, because the watch reports a marker left by an earlier
    // session as it starts. The result is kept until exec() returns: destroying it removes this
    // session's marker.
    const auto watch = reelmint::installCrashWatch(watchOptions);
    const auto handlers = reelmint::installGlobalErrorHandlers();

    const std::string project = argument(argc, argv, "--project");
    if (!project.empty()) reelmint::noteSessionProject(project);

    ThrowingReceiver thrower;
    // Posted rather than sent, so it is delivered by the running event loop, with the global
    // handlers in place. Qt takes ownership of the event.
    if (flag(argc, argv, "--throw-in-handler"))
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));

    const bool quitWhenReady = flag(argc, argv, "--quit-when-ready");
    QTimer settled;
    // Checks every 10 ms whether reports are still pending. Stopping the timer first makes sure
    // "ready" is printed once.
    QObject::connect(&settled, &QTimer::timeout, [&] {
        if (reelmint::pendingReports() != 0) return;
        settled.stop();
        std::puts("ready");
        // Output to a pipe is buffered, and the parent waits for this line before it goes on.
        std::fflush(stdout);
        if (quitWhenReady) QCoreApplication::quit();
    });
    settled.start(10);
    return QCoreApplication::exec();
}
