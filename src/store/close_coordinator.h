// The decision a close is waiting for. Switching project, leaving to the picker and quitting
// close the current project first; when that close cannot go ahead on its own (its final
// save failed, or quitting would lose edits not yet on disk) the pending close is recorded
// here and the failed-close dialog asks the user. Main thread only.
#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "platform/exit_request.h"

namespace reelmint {

enum class PendingCloseKind {
    // The close ran and its save failed; the document is kept, waiting to be retried.
    Failed,
    // Nothing was closed yet: quitting (or closing) would drop edits not yet on disk.
    Unsaved,
};

struct PendingClose {
    std::string failedId;               // the project being closed
    std::optional<std::string> target;  // where to go after a clean close; none is the picker
    bool exit = false;                  // quit instead of going anywhere
    PendingCloseKind kind = PendingCloseKind::Failed;

    bool operator==(const PendingClose&) const = default;
};

class CloseCoordinator : public QObject {
    Q_OBJECT
public:
    explicit CloseCoordinator(QObject* parent = nullptr);

    // While set, the failed-close dialog is up.
    const std::optional<PendingClose>& pending() const { return pending_; }
    // A save, retry or discard runs; the dialog's buttons are disabled meanwhile.
    bool busy() const { return busy_; }
    // How the window really closes once the user has decided; empty where nothing
    // registered one.
    const ExitHandler& exitHandler() const { return exitHandler_; }

    void setPending(PendingClose pending);
    // Clears `busy` too.
    void clearPending();
    void setBusy(bool busy);
    void setExitHandler(ExitHandler handler);

Q_SIGNALS:
    void changed();

private:
    std::optional<PendingClose> pending_;
    bool busy_ = false;
    ExitHandler exitHandler_;
};

// The process-wide coordinator.
CloseCoordinator& useCloseCoordinator();

}  // namespace reelmint
