// The application's one window, sized and titled by the application manifest. It holds the
// shell that the project picker and the editor fill; for now the shell is an empty central
// area.
#pragma once

#include <QMainWindow>

#include "lib/subscription.h"

namespace reelmint {

class AuthProvider;
class AuthStore;
class CloseFailedDialog;
class MenuBar;
struct MenuBarDeps;
class ProjectNoticeBar;
class SignInDialog;
class UpdateBanner;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The central area later panels are placed in.
    QWidget* shell() const { return shell_; }

    // Keeps `auth` current for as long as the window lives (verifying now) and shows the
    // sign-in dialog over the whole window whenever `auth` asks for it.
    void startSignIn(AuthStore& auth);
    SignInDialog* signInDialog() const { return signInDialog_; }

    // Over the whole window, shown while the process-wide stores ask for them: the
    // failed-close dialog (above every other overlay) and the project notice.
    CloseFailedDialog* closeFailedDialog() const { return closeFailedDialog_; }
    ProjectNoticeBar* projectNoticeBar() const { return projectNoticeBar_; }
    // At the top of the shell: the offer of a newer release.
    UpdateBanner* updateBanner() const { return updateBanner_; }

    // The editor's menus after the host's application menu, with the export badge, the
    // "Unsaved" chip and "Sign in" at the bar's right end; once.
    MenuBar* mountMenuBar(MenuBarDeps deps);
    MenuBar* editorMenuBar() const { return menuBar_; }

private:
    QWidget* shell_ = nullptr;
    AuthProvider* authProvider_ = nullptr;
    SignInDialog* signInDialog_ = nullptr;
    CloseFailedDialog* closeFailedDialog_ = nullptr;
    ProjectNoticeBar* projectNoticeBar_ = nullptr;
    UpdateBanner* updateBanner_ = nullptr;
    Subscription osDrops_;
    MenuBar* menuBar_ = nullptr;
};

}  // namespace reelmint
