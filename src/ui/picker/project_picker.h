// What the window shows with no project open: describe a video and start a project from
// that description, create a named project, or open a recent one. Every way into a project
// goes through the project switch, which closes whatever is open first.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/project_switch.h"
#include "store/projects_store.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QThreadPool;
class QVBoxLayout;

namespace reelmint {

class Button;
class NewProjectDialog;

inline constexpr int PICKER_COLUMN_MAX_WIDTH = 768;
inline constexpr int PICKER_ICON_SIZE = 52;
inline constexpr int PICKER_THUMB_SIZE = 40;

struct PickerOptions {
    // Epoch milliseconds, for the rows' relative times; the system clock when empty.
    std::function<std::int64_t()> now;
    // Where thumbnails decode; the global pool when null.
    QThreadPool* thumbnailPool = nullptr;
};

class ProjectPicker : public QWidget {
    Q_OBJECT
public:
    // Lists `store`'s projects (refreshing them now) and enters projects through `switchTo`.
    ProjectPicker(ProjectsStore& store, ProjectSwitch switchTo, QWidget* parent = nullptr,
                  PickerOptions options = {});

    // Shows `message` in the error line under the prompt box (a failed open, for instance).
    void showError(const QString& message);
    QString errorText() const;
    bool busy() const { return busy_; }
    // Opens the New Project dialog over the window; it enters the project it creates.
    NewProjectDialog* openNewProjectDialog();
    NewProjectDialog* newProjectDialog() const;

Q_SIGNALS:
    // The MCP link was pressed: the MCP panel should open.
    void mcpRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    void setBusy(bool busy);
    void syncStart();
    void syncList();
    void rebuildRows();
    std::int64_t now() const;
    static QCoro::Task<void> runStart(QPointer<ProjectPicker> self, std::string prompt,
                                      std::string aspect);

    ProjectsStore& store_;
    ProjectSwitch switchTo_;
    PickerOptions options_;
    bool busy_ = false;
    bool showAll_ = false;
    std::vector<ProjectListEntry> shown_;

    QPlainTextEdit* prompt_ = nullptr;
    QComboBox* aspect_ = nullptr;
    Button* newProjectButton_ = nullptr;
    Button* start_ = nullptr;
    QLabel* error_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QWidget* listHolder_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QPointer<NewProjectDialog> newProject_;
};

}  // namespace reelmint
