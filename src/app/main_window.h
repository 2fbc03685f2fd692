// The application's one window, sized and titled by the application manifest. It holds the
// shell that the project picker and the editor fill; for now the shell is an empty central
// area.
#pragma once

#include <QMainWindow>

namespace reelmint {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The central area later panels are placed in.
    QWidget* shell() const { return shell_; }

private:
    QWidget* shell_ = nullptr;
};

}  // namespace reelmint
