#include "store/project_switch.h"

#include "lib/async.h"
#include "lib/uri_component.h"
#include "platform/confirm_destructive.h"
#include "store/close_coordinator.h"
#include "store/project_notice.h"
#include "store/route_store.h"

namespace reelmint {
namespace {

constexpr std::string_view PROJECT_ROUTE = "/p/";

using CloseCall = std::function<QCoro::Task<bool>(std::string id)>;

// A closer that throws is taken as a failed close: the project stays and the user decides.
QCoro::Task<bool> closedCleanly(CloseCall close, std::string id) {
    try {
        QCoro::Task<bool> closing = close(std::move(id));
        const bool ok = co_await std::move(closing);
        co_return ok;
    } catch (...) {
        co_return false;
    }
}

// After a clean close or a discard. The notice belonged to the project that just went away.
void finish(const CloseFlow& flow, const PendingClose& done) {
    flow.coordinator->clearPending();
    flow.notice->clear();
    if (done.exit) {
        if (const ExitHandler& exit = flow.coordinator->exitHandler()) exit();
    } else {
        flow.routes->navigate(projectPath(done.target));
    }
}

}  // namespace

std::string projectPath(const std::optional<std::string>& target) {
    if (!target) return "/";
    return std::string(PROJECT_ROUTE) + encodeUriComponent(*target);
}

std::optional<std::string> currentProjectId(std::string_view route) {
    if (!route.starts_with(PROJECT_ROUTE)) return std::nullopt;
    const std::string_view rest = route.substr(PROJECT_ROUTE.size());
    if (std::optional<std::string> decoded = decodeUriComponent(rest)) return decoded;
    return std::string(rest);
}

CloseFlow closeFlow(ProjectCloser closer) {
    return {std::move(closer), &useRoute(), &useCloseCoordinator(), &useProjectNotice()};
}

QCoro::Task<void> switchProject(CloseFlow flow, std::optional<std::string> target) {
    const std::optional<std::string> current = currentProjectId(flow.routes->current());
    if (!current || current == target) {
        flow.routes->navigate(projectPath(target));
        co_return;
    }
    QCoro::Task<bool> closing = closedCleanly(flow.closer.close, *current);
    const bool ok = co_await std::move(closing);
    if (ok) {
        flow.notice->clear();
        flow.routes->navigate(projectPath(target));
    } else {
        flow.coordinator->setPending(PendingClose{*current, target});
    }
}

ProjectSwitch useProjectSwitch(CloseFlow flow) {
    return [flow = std::move(flow)](std::optional<std::string> target) {
        return switchProject(flow, std::move(target));
    };
}

QCoro::Task<void> saveAndFinish(CloseFlow flow) {
    CloseCoordinator& coordinator = *flow.coordinator;
    if (!coordinator.pending() || coordinator.busy()) co_return;
    const PendingClose started = *coordinator.pending();
    coordinator.setBusy(true);
    const bool unsaved = started.kind == PendingCloseKind::Unsaved;
    QCoro::Task<bool> closing =
        closedCleanly(unsaved ? flow.closer.close : flow.closer.retryClose, started.failedId);
    const bool ok = co_await std::move(closing);
    if (coordinator.pending() == started) {
        if (ok) {
            finish(flow, started);
        } else if (unsaved) {
            // The close ran now and failed: the user still gets Discard and Keep editing.
            PendingClose failed = started;
            failed.kind = PendingCloseKind::Failed;
            coordinator.setPending(std::move(failed));
        }
    }
    coordinator.setBusy(false);
}

QCoro::Task<void> discardAndFinish(CloseFlow flow) {
    CloseCoordinator& coordinator = *flow.coordinator;
    if (!coordinator.pending() || coordinator.busy()) co_return;
    const PendingClose started = *coordinator.pending();
    // Busy from the first click, so a second click cannot ask (or discard) twice.
    coordinator.setBusy(true);
    QCoro::Task<bool> asking = confirmDestructive(DISCARD_QUESTION);
    const bool yes = co_await std::move(asking);
    if (!yes || coordinator.pending() != started) {
        coordinator.setBusy(false);
        co_return;
    }
    bool discarded = false;
    try {
        QCoro::Task<void> discarding = flow.closer.discardClose(started.failedId);
        co_await std::move(discarding);
        discarded = true;
    } catch (...) {
        // The dialog stays with its buttons enabled again: retry or keep editing.
    }
    if (discarded && coordinator.pending() == started) finish(flow, started);
    coordinator.setBusy(false);
}

void keepEditing(CloseFlow flow) {
    CloseCoordinator& coordinator = *flow.coordinator;
    if (!coordinator.pending() || coordinator.busy()) return;
    const PendingClose started = *coordinator.pending();
    if (started.kind == PendingCloseKind::Failed) {
        try {
            flow.closer.cancelClose(started.failedId);
        } catch (...) {
            // Still not editable: the dialog stays so the user can retry or discard.
            reportUnhandledException(std::current_exception());
            return;
        }
    }
    coordinator.clearPending();
}

}  // namespace reelmint
