// The New Project dialog: a name, where the project's folder goes (the default projects
// folder, or a folder of its own inside one the user chose) and the aspect. A failed create
// keeps the dialog open with the message; a created project is reported by id.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "store/projects_store.h"
#include "ui/overlay.h"

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;

namespace reelmint {

class Button;
class ElidedLabel;

class NewProjectDialog : public Overlay {
    Q_OBJECT
public:
    using DoneHandler = std::function<void(std::string projectId)>;

    // Covers `host`. `onClose` hears Cancel, Escape, a press on the scrim and a success
    // (before `onDone`); the caller decides what closing means. Nothing closes it while a
    // create runs, so a project it makes is always reported.
    NewProjectDialog(QWidget* host, ProjectsStore& store, CloseHandler onClose, DoneHandler onDone);

    // The parent folder chosen for the project, if any.
    const std::optional<QString>& chosenFolder() const { return chosen_; }
    void setChosenFolder(std::optional<QString> folder);
    // Opens the OS folder picker ("Where to keep this project") without waiting for it.
    QFileDialog* chooseFolder();
    // Enter in the name field and "Create".
    void submit();
    bool busy() const { return busy_; }
    QString errorText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runCreate(QPointer<NewProjectDialog> self, std::string name,
                                       std::string aspect, std::optional<std::string> at);
    void close();
    void setBusy(bool busy);
    void sync();

    ProjectsStore& store_;
    CloseHandler onClose_;
    DoneHandler onDone_;
    std::optional<QString> chosen_;
    bool busy_ = false;

    QLineEdit* name_ = nullptr;
    ElidedLabel* location_ = nullptr;
    Button* choose_ = nullptr;
    Button* reset_ = nullptr;
    QComboBox* aspect_ = nullptr;
    Button* cancel_ = nullptr;
    Button* create_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace reelmint
