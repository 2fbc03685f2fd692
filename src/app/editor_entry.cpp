#include "app/editor_entry.h"

#include <string>

#include "api/api_base.h"
#include "app/application.h"
#include "app/confirm_dialog.h"
#include "app/main_window.h"
#include "app/quit_on_signal.h"
#include "app/window_exit.h"
#include "lib/subscription.h"
#include "observability/build_settings.h"
#include "observability/crash_watch.h"
#include "observability/error_reporting.h"
#include "observability/global_handlers.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

class StartedEditor : public Editor {
public:
    StartedEditor() {
        quitOnTerminationSignals();

        // Reporting first, so the crash watch can report a previous session; the reporting
        // identity is set by sign-in once it loads the stored token.
        initErrorReporting();
        CrashWatchOptions crashWatchOptions;
        crashWatchOptions.release = std::string(BUILD_RELEASE);
        crashWatch_ = installCrashWatch(crashWatchOptions);
        globalHandlers_ = installGlobalErrorHandlers();
        installApiBase();

        theme::applyTheme(*qApp);

        window_ = std::make_unique<MainWindow>();
        destructiveAskerSeam().install(destructiveAskerFor(window_.get()));
        exitHandlerSeam().install(exitHandlerFor(window_.get()));
    }

    QMainWindow& window() override { return *window_; }

private:
    Subscription crashWatch_;
    Subscription globalHandlers_;
    std::unique_ptr<MainWindow> window_;  // last, so it goes first
};

}  // namespace

EditorEntry editorEntry() {
    return {
        [](int& argc, char** argv) -> std::unique_ptr<QApplication> {
            return std::make_unique<Application>(argc, argv);
        },
        []() -> std::unique_ptr<Editor> { return std::make_unique<StartedEditor>(); },
    };
}

}  // namespace reelmint
