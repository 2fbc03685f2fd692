#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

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
    reelmint::theme::applyTheme(app);

    reelmint::MainWindow window;
    reelmint::destructiveAskerSeam().install(reelmint::destructiveAskerFor(&window));
    reelmint::exitHandlerSeam().install(reelmint::exitHandlerFor(&window));
    window.show();
    return QApplication::exec();
}
