#include "app/main_window.h"

#include <QVBoxLayout>

#include "app/project_close.h"
#include "host/manifest/manifest.h"
#include "store/auth_provider.h"
#include "ui/close_failed_dialog.h"
#include "ui/menu/menu_bar.h"
#include "ui/os_drop.h"
#include "ui/project_notice_bar.h"
#include "ui/sign_in_dialog.h"
#include "ui/update_banner.h"

namespace reelmint {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    const std::string_view title = mainWindowTitle();
    setWindowTitle(QString::fromUtf8(title.data(), qsizetype(title.size())));
    resize(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    setMinimumSize(MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT);
    // Files dropped from the desktop arrive as Qt drag-and-drop events; the router hands
    // them to the drop zone under the pointer.
    setAcceptDrops(true);
    osDrops_ = startOsDropRouter(this);

    shell_ = new QWidget(this);
    shell_->setObjectName(QStringLiteral("shell"));
    auto* layout = new QVBoxLayout(shell_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The update offer heads the column, under the menu bar.
    updateBanner_ = new UpdateBanner(shell_);
    layout->addWidget(updateBanner_, 0, Qt::AlignTop);
    setCentralWidget(shell_);

    const CloseFlow flow = applicationCloseFlow();
    projectNoticeBar_ = new ProjectNoticeBar(this, *flow.notice);
    closeFailedDialog_ = new CloseFailedDialog(this, flow);
}

}  // namespace reelmint

namespace reelmint {

void MainWindow::startSignIn(AuthStore& auth) {
    if (authProvider_) return;
    authProvider_ = new AuthProvider(auth, this);
    signInDialog_ = new SignInDialog(this, auth);
}

}  // namespace reelmint

namespace reelmint {

MenuBar* MainWindow::mountMenuBar(MenuBarDeps deps) {
    if (!menuBar_) menuBar_ = new MenuBar(this, std::move(deps));
    return menuBar_;
}

}  // namespace reelmint
