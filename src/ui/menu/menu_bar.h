// The editor's menus on the window's one menu bar, after the host's application menu: File,
// Edit, View, Window and Help, and at the bar's right end the export badge, the "Unsaved"
// chip and "Sign in". It belongs to the window, so it lives on every route; the project is
// the one the route names. Items enable and relabel from the stores' signals; an action runs
// queued, once its menu has closed. No action carries a key sequence: the printed hints are
// the timeline's and the text fields' keys, which keep them.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/subscription.h"
#include "project/job_notes.h"
#include "store/export_job.h"
#include "store/project_switch.h"

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QPushButton;
class QWidget;

namespace reelmint {

class AuthStore;
class CloseCoordinator;
class ExportDialog;
class ProjectsStore;
class ReportProblemDialog;
class RouteStore;
class Toast;

inline constexpr int MENU_BAR_HEIGHT = 28;
inline constexpr int MENU_MIN_WIDTH = 220;
inline constexpr double ZOOM_STEP = 1.3;
inline constexpr std::chrono::milliseconds TOAST_SHORT{3000};
inline constexpr std::chrono::milliseconds TOAST_LONG{4000};

// What the pane keys, the panes and the panel layout offer the menus. Each is optional: an
// empty hook leaves its hint blank or its item without effect.
struct MenuHooks {
    // The printed key of a shortcut id ("undo", "paneInspector", ...).
    std::function<QString(const std::string& id)> shortcutLabel;
    // Binds the pane keys on the window.
    std::function<void(QWidget* window)> installPaneKeys;
    // Pane ids "library", "inspector", "chat".
    std::function<bool(const std::string& pane)> paneVisible;
    std::function<void(const std::string& pane)> togglePane;
    std::function<void()> showAllPanes;
    // The live panel groups back to their default sizes; pane visibility stays.
    std::function<void()> resetPanelLayout;
    // The keyboard reference sheet, built into `parent`.
    std::function<QWidget*(QWidget* parent)> shortcutSheet;
};

struct MenuBarDeps {
    ProjectsStore* projects = nullptr;
    RouteStore* routes = nullptr;
    AuthStore* auth = nullptr;
    ProjectSwitch switchTo;
    // The close coordinator a Save As reads after its close; the process-wide one by default.
    CloseCoordinator* coordinator = nullptr;
    // The desktop host: Exit, Save As and the copy import.
    bool desktopHost = true;
    SingleShotTimer timer = qtSingleShot;
    MenuHooks hooks;
};

class MenuBar : public QObject {
    Q_OBJECT
public:
    MenuBar(QMainWindow* window, MenuBarDeps deps);
    ~MenuBar() override;

    QMenu* menu(const QString& title) const;
    // The item whose label (before any hint) is `label`, searched in every menu.
    QAction* action(const QString& label) const;
    // The project the route names.
    std::optional<std::string> projectId() const;

    QPushButton* exportBadge() const { return badge_; }
    QLabel* unsavedChip() const { return chip_; }
    QPushButton* signInButton() const { return signIn_; }
    Toast* toast() const { return toast_; }
    ExportDialog* exportDialog() const { return exportDialog_; }
    ReportProblemDialog* reportDialog() const { return reportDialog_; }
    QWidget* mcpDialog() const { return mcpDialog_; }
    QWidget* window() const;

    // Re-reads the pane states (the View labels); the pane owner calls it on every change.
    void syncPanes();
    // The export dialog's Start: asks where, then runs the export.
    void startExport(ExportSettings settings);
    // Whether a save dialog of the export is up (the export then counts as running).
    bool exportAsking() const { return exportAsking_; }
    void setExportAsking(bool asking) { exportAsking_ = asking; }

    // The flows, as the items run them.
    void exportBundle();
    void importByLink();
    void importByCopy();
    void saveProjectAs();

    const MenuBarDeps& deps() const { return deps_; }

    // Shows `text` in the toast and clears it after `after` (none: until the next message).
    void showMessage(const QString& text,
                     std::optional<std::chrono::milliseconds> after = std::nullopt);

private:
    void build();
    QAction* add(QMenu* menu, const QString& label, const QString& hint, std::function<void()> run);
    QString hintOf(const std::string& id) const;
    void sync();
    void syncCorner();
    void openNewProject();
    void openOpenProject();
    void openShortcuts();
    void openAbout();
    void syncMcpDialog();

    QPointer<QMainWindow> window_;
    MenuBarDeps deps_;
    std::vector<QMenu*> menus_;

    QAction* saveAs_ = nullptr;
    QAction* importLink_ = nullptr;
    QAction* importCopy_ = nullptr;
    QAction* exportVideo_ = nullptr;
    QAction* exportBundle_ = nullptr;
    QAction* closeProject_ = nullptr;
    QAction* undo_ = nullptr;
    QAction* redo_ = nullptr;
    QAction* cut_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* paste_ = nullptr;
    QAction* delete_ = nullptr;
    QAction* duplicate_ = nullptr;
    QAction* split_ = nullptr;
    QAction* paneLibrary_ = nullptr;
    QAction* paneInspector_ = nullptr;
    QAction* paneChat_ = nullptr;
    QAction* zoomIn_ = nullptr;
    QAction* zoomOut_ = nullptr;
    QAction* report_ = nullptr;

    QPushButton* badge_ = nullptr;
    QLabel* chip_ = nullptr;
    QPushButton* signIn_ = nullptr;
    Toast* toast_ = nullptr;
    ExportDialog* exportDialog_ = nullptr;
    ReportProblemDialog* reportDialog_ = nullptr;
    QWidget* mcpDialog_ = nullptr;
    bool exportAsking_ = false;
    std::uint64_t messageTicket_ = 0;
    Subscription editor_;
};

}  // namespace reelmint
