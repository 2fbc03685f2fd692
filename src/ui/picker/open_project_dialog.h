// The Open Project dialog: every project with its thumbnail; a name opens the project, and
// the row under the pointer offers rename and delete. Deleting moves the project to the
// trash after a question; when the trash cannot take it, a second, explicit question is the
// only way to delete it for good.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/projects_store.h"
#include "ui/overlay.h"

class QScrollArea;
class QThreadPool;
class QVBoxLayout;

namespace reelmint {

inline constexpr const char* DELETE_OPEN_PROJECT_TOOLTIP =
    "Switch to another project before deleting the one you're editing";

// "Move "<name>" to the trash? You can restore it from the app data folder."
std::string trashQuestion(const std::string& name);
// "Couldn't move "<name>" to the trash. Delete it permanently? This cannot be undone."
std::string permanentDeleteQuestion(const std::string& name);

class OpenProjectDialog : public Overlay {
    Q_OBJECT
public:
    using OpenHandler = std::function<void(std::string projectId)>;

    // Covers `host`; `activeId` is the project open in the editor, if any. `onClose` hears
    // Escape, a press on the scrim and a chosen project (before `onOpen`).
    OpenProjectDialog(QWidget* host, ProjectsStore& store, std::optional<std::string> activeId,
                      CloseHandler onClose, OpenHandler onOpen,
                      QThreadPool* thumbnailPool = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void fitList();
    void askRename(const ProjectListEntry& project);
    static QCoro::Task<void> runRename(QPointer<QWidget> window, ProjectsStore* store,
                                       std::string id, std::string name);
    static QCoro::Task<void> runDelete(QPointer<QWidget> window, ProjectsStore* store,
                                       std::string id, std::string name);

    ProjectsStore& store_;
    std::optional<std::string> activeId_;
    OpenHandler onOpen_;
    QThreadPool* thumbnailPool_;
    std::optional<std::vector<ProjectListEntry>> shown_;
    QScrollArea* scroller_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace reelmint
