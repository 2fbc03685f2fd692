#include "app/main_window.h"

#include <QVBoxLayout>

#include "brand/brand.h"

namespace reelmint {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(
        QString::fromUtf8(BRAND.displayName.data(), qsizetype(BRAND.displayName.size())));
    resize(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    setMinimumSize(MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT);

    shell_ = new QWidget(this);
    shell_->setObjectName(QStringLiteral("shell"));
    auto* layout = new QVBoxLayout(shell_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(shell_);
}

}  // namespace reelmint
