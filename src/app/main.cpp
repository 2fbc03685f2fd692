#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

#include "api/api_base.h"
#include "app/confirm_dialog.h"
#include "app/main_window.h"
#include "app/quit_on_signal.h"
#include "app/window_exit.h"
#include "brand/brand.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Reelmint"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(
        reelmint::BRAND.displayName.data(), qsizetype(reelmint::BRAND.displayName.size())));
    QApplication::setOrganizationName(QStringLiteral("Reelmint"));
    reelmint::quitOnTerminationSignals();
    reelmint::installApiBase();
    reelmint::theme::applyTheme(app);

    reelmint::MainWindow window;
    reelmint::setDestructiveAsker(reelmint::destructiveAskerFor(&window));
    reelmint::setExitHandler(reelmint::exitHandlerFor(&window));
    window.show();
    return QApplication::exec();
}
