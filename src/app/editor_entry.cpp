#include "app/editor_entry.h"

#include <string>
#include <utility>

#include "api/access_secret.h"
#include "api/api_base.h"
#include "api/inference.h"
#include "app/application.h"
#include "app/confirm_dialog.h"
#include "app/document_parts.h"
#include "app/main_window.h"
#include "app/media_file_picker.h"
#include "app/project_close.h"
#include "app/quit_on_signal.h"
#include "app/window_exit.h"
#include "app/workspace_shell.h"
#include "brand/brand.h"
#include "contract/tool_contract.h"
#include "lib/async.h"
#include "lib/subscription.h"
#include "mcp/mcp_bridge.h"
#include "mcp/mcp_service.h"
#include "observability/build_settings.h"
#include "observability/crash_watch.h"
#include "observability/error_reporting.h"
#include "observability/global_handlers.h"
#include "platform/credential_store.h"
#include "platform/network_online.h"
#include "preview/audio/conform.h"
#include "preview/fonts.h"
#include "project/project_notice_hook.h"
#include "store/auth_store.h"
#include "store/import_jobs.h"
#include "store/mcp_panel.h"
#include "store/project_notice.h"
#include "tools/host/host_context.h"
#include "ui/menu/menu_bar.h"
#include "ui/panes.h"
#include "ui/shell/panel_group.h"
#include "ui/shortcuts.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// What the MCP panel store shows: the host's answer for its server.
QCoro::Task<bool> mcpRunning() {
    QCoro::Task<McpStatus> asking = mcpStatus();
    const McpStatus status = co_await std::move(asking);
    co_return status.running;
}

class StartedEditor : public Editor {
public:
    StartedEditor() {
        quitOnTerminationSignals();

        // Reporting first, so the crash watch can report a previous session; the reporting
        // identity is set by sign-in once it has read the stored token. Backend requests and
        // the first verification wait for that read.
        initErrorReporting();
        credentialStoreSeam().install(
            secretServiceCredentialStore(std::string(IDENTITY.bundleIdentifier)));
        fireAndForget(loadAccessSecret());
        CrashWatchOptions crashWatchOptions;
        crashWatchOptions.release = std::string(BUILD_RELEASE);
        crashWatch_ = installCrashWatch(crashWatchOptions);
        globalHandlers_ = installGlobalErrorHandlers();
        installApiBase();
        // A model round waits for the tool catalogue, so its calls are checked against it.
        contractReadySeam().install(ensureContract);
        watchNetworkReachability();
        installApplicationDocuments();
        // Import byte progress is collected from the start; the file tree draws it.
        importProgressSeam().install(importJobsProgressSink());
        // The preview cuts its sound windows with the same real-program runner the tools use.
        setPreviewAudioRunner([] { return applicationCommandRunner(); });
        // The engine's save-recovery warning is a project notice too.
        projectNoticeSeam().install(ProjectNoticeHook{
            [](std::string message) { useProjectNotice().notify(std::move(message)); },
            [](const std::string& message) {
                if (useProjectNotice().message() == message) useProjectNotice().clear();
            },
        });

        theme::applyTheme(*qApp);
        // Captions draw in the families the export burns in.
        loadBundledFonts();

        window_ = std::make_unique<MainWindow>();
        destructiveAskerSeam().install(destructiveAskerFor(window_.get()));
        exitHandlerSeam().install(exitHandlerFor(window_.get()));
        mediaFilePickerSeam().install(mediaFilePickerFor(window_.get()));
        window_->startSignIn(useAuth());
        mountShell(*window_);
        MenuBarDeps menus;
        menus.auth = &useAuth();
        menus.switchTo = useProjectSwitch();
        // The menus print the shortcut table's labels; the timeline panel's keys act on them.
        menus.hooks.shortcutLabel = [](const std::string& id) {
            return QString::fromStdString(shortcutLabel(id));
        };
        menus.hooks.resetPanelLayout = resetPanelLayout;
        menus.hooks.installPaneKeys = [](QWidget* window) { installPaneKeys(window); };
        menus.hooks.paneVisible = [](const std::string& pane) {
            return usePanes().visible().shown(pane);
        };
        menus.hooks.togglePane = [](const std::string& pane) { usePanes().toggle(pane); };
        menus.hooks.showAllPanes = [] { usePanes().showAll(); };
        window_->mountMenuBar(std::move(menus));
        // An outside agent opens projects through the same switch as the picker. The editor
        // works the same without the MCP server; its start is not waited for.
        mcpProjectSwitchSeam().install(useProjectSwitch());
        mcpRunningSourceSeam().install(&mcpRunning);
        fireAndForget(initMcp());
    }

    QMainWindow& window() override { return *window_; }

private:
    AccessSecretKeeper accessSecret_;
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
