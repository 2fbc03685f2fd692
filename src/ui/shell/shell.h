// The routed workspace. With no project it shows the project picker; with one it opens that
// project (the projects store first, then its document), lays out the Library column, the
// stage and inspector over the timeline, and the Assistant, and closes the project again when
// the route moves on or the shell goes away.
#pragma once

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/async.h"
#include "ui/pane.h"
#include "ui/shell/panel_group.h"

class QVBoxLayout;

namespace reelmint {

class CloseCoordinator;
class Panes;
class RouteStore;

inline constexpr const char* OPENING_TEXT = "Opening project…";
inline constexpr const char* OPEN_FAILED_TEXT =
    "Couldn't open this project — its files may be missing or unreadable.";
inline constexpr const char* NO_PROJECT_TEXT = "No project open — use File → Open.";

// What the shell needs of the application it cannot reach itself.
struct ShellHooks {
    // Settles once the document registry has no close in flight.
    std::function<QCoro::Task<void>()> whenIdle;
    // The project whose last close failed and is still open, if any.
    std::function<std::optional<std::string>()> firstCloseFailed;
    // The projects store's open: checks the project and records it as the active one, giving
    // its name; throws with the message to show when it refuses.
    std::function<QCoro::Task<std::string>(std::string id)> openProject;
    // Opens the project's document (editor store, chat, tool host); throws when it cannot.
    std::function<QCoro::Task<void>(std::string id)> openDocument;
    // Closes the project's document; the shell never waits for it.
    std::function<QCoro::Task<void>(std::string id)> closeDocument;
};

// Makers of the panels; an empty maker leaves a placeholder in its place.
struct ShellPanels {
    std::function<QWidget*(QWidget* parent)> picker;
    std::function<QWidget*(const std::string& projectId, QWidget* parent)> stage;
    std::function<QWidget*(QWidget* parent)> timeline;
    std::function<QWidget*(std::function<void()> onHide, QWidget* parent)> inspector;
    std::function<QWidget*(QWidget* parent)> sourceMonitor;
    std::function<QWidget*(const std::string& projectId, QWidget* parent)> fileTree;
    std::function<QWidget*(QWidget* parent)> assistant;
};

// The panels built so far: the stage, the timeline, the inspector, the file tree and the
// assistant.
ShellPanels defaultShellPanels();

// The panes a user may hide; their visibility is the pane store's.
enum class ShellPane { Library, Inspector, Assistant };

// The Files column: the heading, the project's file tree (or the line saying none is open)
// and the tool contract's version.
class ProjectSidebar : public QWidget {
    Q_OBJECT
public:
    explicit ProjectSidebar(std::function<QWidget*(const std::string&, QWidget*)> makeFileTree,
                            QWidget* parent = nullptr);

    // The routed project, and whether its data is loaded: the file tree shows only then.
    void setProject(const std::optional<std::string>& routed, bool loaded);
    QWidget* fileTree() const { return tree_; }
    QLabel* noProjectLine() const { return noProject_; }
    QLabel* footer() const { return footer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QWidget*(const std::string&, QWidget*)> makeFileTree_;
    QVBoxLayout* body_ = nullptr;
    QPointer<QWidget> tree_;
    std::optional<std::string> treeProject_;
    QLabel* noProject_ = nullptr;
    QLabel* footer_ = nullptr;
    Subscription version_;
};

// The Library pane: the source monitor over the files.
class LeftColumn : public QWidget {
    Q_OBJECT
public:
    LeftColumn(const ShellPanels& panels, std::function<void()> onHide, QWidget* parent = nullptr);

    Pane* pane() const { return pane_; }
    PanelGroup* group() const { return group_; }
    ProjectSidebar* sidebar() const { return sidebar_; }

private:
    Pane* pane_ = nullptr;
    PanelGroup* group_ = nullptr;
    ProjectSidebar* sidebar_ = nullptr;
};

class Shell : public QWidget {
    Q_OBJECT
public:
    Shell(ShellHooks hooks, RouteStore& routes, CloseCoordinator& coordinator,
          ShellPanels panels = defaultShellPanels(), QWidget* parent = nullptr,
          Panes* panes = nullptr);
    ~Shell() override;

    // The route's project, or none for the picker. A change starts a new run of the route
    // effect and closes the project of the one before.
    void setRoute(std::optional<std::string> projectId);

    const std::optional<std::string>& routedProject() const { return routed_; }
    // The project whose data is loaded, or none.
    const std::optional<std::string>& loadedProject() const { return loaded_; }
    const std::optional<QString>& openError() const { return openError_; }
    // Routed, loaded and without an error: the panes show.
    bool ready() const;

    // Through the pane store (the application's unless the shell was given one).
    void setPaneShown(ShellPane pane, bool shown);
    bool paneShown(ShellPane pane) const;

    // Null where the route does not show them.
    QWidget* picker() const { return picker_; }
    PanelGroup* layoutGroup() const { return layout_; }
    LeftColumn* leftColumn() const { return left_; }
    // The centre's message (opening or the open error) while there is one.
    QLabel* centreMessage() const { return message_; }
    // The stage over the timeline, once ready.
    PanelGroup* stageGroup() const { return stageRows_; }
    PanelGroup* topRow() const { return topRow_; }
    Pane* assistantPane() const { return assistant_; }
    QWidget* assistantContent() const { return assistantContent_; }

Q_SIGNALS:
    // After every change of what the shell shows.
    void changed();

private:
    static QCoro::Task<void> runRoute(QPointer<Shell> self, std::uint64_t run,
                                      std::optional<std::string> id);
    bool current(std::uint64_t run) const { return run == run_; }
    void closeRunProject();
    void showHome();
    void showProject();
    void fillCentre();
    void fillAssistant();
    void mountLibrary();
    void mountInspector();
    void mountAssistant();
    // Mounts and unmounts the panes as the pane store says.
    void followPanes();

    ShellHooks hooks_;
    RouteStore& routes_;
    CloseCoordinator& coordinator_;
    ShellPanels panels_;
    Panes& panes_;
    bool routeSet_ = false;
    std::uint64_t run_ = 0;
    std::optional<std::string> runProject_;
    std::optional<std::string> routed_;
    std::optional<std::string> loaded_;
    std::optional<QString> openError_;
    QString projectName_;
    bool libraryShown_ = true;
    bool inspectorShown_ = true;
    bool assistantShown_ = true;

    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> picker_;
    QPointer<PanelGroup> layout_;
    QPointer<LeftColumn> left_;
    QPointer<QWidget> centre_;
    QPointer<QLabel> message_;
    QPointer<PanelGroup> stageRows_;
    QPointer<PanelGroup> topRow_;
    QPointer<Pane> assistant_;
    QPointer<QWidget> assistantContent_;
};

}  // namespace reelmint
