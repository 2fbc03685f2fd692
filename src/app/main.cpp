#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

#include "app/main_window.h"
#include "app/quit_on_signal.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Reelmint"));
    QApplication::setApplicationDisplayName(QStringLiteral("Reelmint"));
    QApplication::setOrganizationName(QStringLiteral("Reelmint"));
    reelmint::quitOnTerminationSignals();
    reelmint::theme::applyTheme(app);

    reelmint::MainWindow window;
    window.show();
    return QApplication::exec();
}
