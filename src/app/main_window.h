// The application's one window. It holds the shell that the project picker and the editor
// fill; for now the shell is an empty central area.
#pragma once

#include <QMainWindow>

namespace reelmint {

inline constexpr int MAIN_WINDOW_WIDTH = 1280;
inline constexpr int MAIN_WINDOW_HEIGHT = 820;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 900;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 600;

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
