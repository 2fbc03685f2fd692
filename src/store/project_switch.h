// The controlled project switch and the decisions of the failed-close dialog. Every control
// that leaves the open project (another project, the picker, quitting) closes it first and
// moves on only when that close succeeded; otherwise the pending close waits for the user.
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

class CloseCoordinator;
class ProjectNoticeStore;
class RouteStore;

// The route of a switch target: "/p/" and the escaped id, or "/" for the picker.
std::string projectPath(const std::optional<std::string>& target);

// The project a route shows: the unescaped text after "/p/" (taken as it stands when its
// escapes are broken), or none.
std::optional<std::string> currentProjectId(std::string_view route);

// How the switch and the dialog close a project; the document registry fills it in.
struct ProjectCloser {
    // The first close attempt; true when the project closed cleanly.
    std::function<QCoro::Task<bool>(std::string id)> close;
    // Closes a document kept after a failed close again.
    std::function<QCoro::Task<bool>(std::string id)> retryClose;
    // Tears the document down whatever it holds unsaved.
    std::function<QCoro::Task<void>(std::string id)> discardClose;
    // Returns a document kept after a failed close to editing.
    std::function<void(std::string id)> cancelClose;
};

// What the switch and the dialog act on: the closer and the stores they move. The stores
// must outlive every task started with it.
struct CloseFlow {
    ProjectCloser closer;
    RouteStore* routes;
    CloseCoordinator* coordinator;
    ProjectNoticeStore* notice;
};

// Over the process-wide stores.
CloseFlow closeFlow(ProjectCloser closer);

// Goes to `target` (a project id, or none for the picker). With no project open, or when
// `target` is the open one, it only navigates. Otherwise it closes the open project and
// navigates once that succeeded; a failed close stays on the project and raises the
// failed-close dialog.
QCoro::Task<void> switchProject(CloseFlow flow, std::optional<std::string> target);

using ProjectSwitch = std::function<QCoro::Task<void>(std::optional<std::string> target)>;
ProjectSwitch useProjectSwitch(CloseFlow flow);

// The dialog's three choices. Each acts on the pending close it found when it started, does
// nothing while another runs, and never leaves `busy` set behind it.

// "Save and quit", "Save and close" or "Retry save": the first close of an unsaved project
// or the retry of a failed one. A clean close finishes the switch; a failure leaves (or
// turns) the dialog in the failed case.
QCoro::Task<void> saveAndFinish(CloseFlow flow);
// "Discard changes" or "Discard": after the destructive confirmation, tears the project down
// without saving and finishes the switch.
QCoro::Task<void> discardAndFinish(CloseFlow flow);
// "Cancel" or "Keep editing": a failed close goes back to editing; an unsaved one was never
// started. The dialog goes away.
void keepEditing(CloseFlow flow);

inline constexpr const char* DISCARD_QUESTION =
    "Discard unsaved changes and close this project? This can't be undone.";

}  // namespace reelmint
