// What the window's shell shows for the route until the shell's own layout arrives: the
// project picker on "/", and on "/p/<id>" the project, opened first through the projects
// store and then the document registry, in a plain splitter of the panels the editor has so
// far. A failed open goes back to "/" with its message in the picker's error line.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "store/project_switch.h"
#include "ui/picker/project_picker.h"

namespace reelmint {

class MainWindow;
class ProjectsStore;
class RouteStore;

struct RoutedShellDeps {
    ProjectsStore* projects = nullptr;
    RouteStore* routes = nullptr;
    ProjectSwitch switchTo;
    // Opens the project's document; throws when it cannot.
    std::function<QCoro::Task<void>(std::string id)> openDocument;
    PickerOptions picker;
};

class RoutedShell : public QWidget {
    Q_OBJECT
public:
    explicit RoutedShell(RoutedShellDeps deps, QWidget* parent = nullptr);

    // The picker while the route is "/", else null.
    ProjectPicker* picker() const { return picker_; }
    // The open project's panels once it opened, else null.
    QSplitter* projectPanels() const { return panels_; }
    // The project the panels show.
    const std::optional<std::string>& shownProject() const { return shown_; }

private:
    void follow(const std::string& route);
    void replace(QWidget* content);
    static QCoro::Task<void> runOpen(QPointer<RoutedShell> self, std::uint64_t ticket,
                                     std::string id);

    RoutedShellDeps deps_;
    std::uint64_t ticket_ = 0;
    QWidget* content_ = nullptr;
    QPointer<ProjectPicker> picker_;
    QPointer<QSplitter> panels_;
    std::optional<std::string> shown_;
};

// A routed shell over the application's projects, route, switch and documents, filling the
// window's shell.
RoutedShell* mountRoutedShell(MainWindow& window);

}  // namespace reelmint
