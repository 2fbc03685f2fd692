#include "app/project_documents.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "lib/async.h"
#include "lib/tovel_error.h"
#include "observability/error_reporting.h"
#include "project/open_document.h"

namespace reelmint {

namespace {

DocumentFailureReporter reporterOf(const ProjectDocumentParts& parts) {
    if (parts.report) return parts.report;
    return [](std::exception_ptr error, std::string scope) {
        if (!error || isExpected(error)) return;
        captureError(error, Json{{"scope", std::move(scope)}});
    };
}

// Runs one step of a sequence whose steps are each attempted whatever the one before did.
template <class F>
QCoro::Task<void> attempt(DocumentFailureReporter report, const char* scope, F step) {
    try {
        auto running = step();
        co_await std::move(running);
    } catch (...) {
        report(std::current_exception(), scope);
    }
}

QCoro::Task<void> ignoringFailure(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

class AppProjectChildren : public ProjectChildren {
public:
    explicit AppProjectChildren(ProjectDocumentParts parts)
        : parts_(std::move(parts)), report_(reporterOf(parts_)) {}

    QCoro::Task<ChildrenOpenOutcome> open(ProjectChildArgs args) override {
        const std::string id = args.id.value();
        const ProjectDocumentParts parts = parts_;
        // Chat and editor start together; only the editor decides.
        std::optional<QCoro::Task<void>> chat;
        if (parts.chat) chat.emplace(ignoringFailure(parts.chat->activate(id)));
        bool loaded = true;
        if (parts.editor) {
            try {
                auto activating = parts.editor->activate(id);
                loaded = co_await std::move(activating);
            } catch (...) {
                loaded = false;
            }
        }
        if (chat) co_await std::move(*chat);
        if (!loaded) co_return ChildrenOpenOutcome::Failed;

        // Only after a successful load, so a refused open leaves no lock behind.
        if (parts.lock) args.lockClaim->start(lockSteps(id));
        if (parts.toolHost) fireAndForget(ignoringFailure(parts.toolHost->open(id)));
        co_return ChildrenOpenOutcome::Loaded;
    }

    bool hasTranscript() const override { return parts_.chat != nullptr; }

    QCoro::Task<bool> saveTranscript(ProjectChildArgs args) override {
        const auto chat = parts_.chat;
        auto saving = chat->saveWhenQuiescent(args.id.value());
        const bool saved = co_await std::move(saving);
        co_return saved;
    }

    QCoro::Task<void> dispose(ProjectChildArgs args) override {
        const std::string id = args.id.value();
        const ProjectDocumentParts parts = parts_;
        const DocumentFailureReporter report = report_;
        if (parts.timeline) {
            auto stop = [&]() -> QCoro::Task<void> {
                parts.timeline->stopWriteRecovery(id);
                co_return;
            };
            co_await attempt(report, "project.dispose.lock", stop);
        }
        if (parts.lock) {
            auto release = [&] { return parts.lock->release(id); };
            co_await attempt(report, "project.dispose.lock", release);
        }
        // Before the stores deactivate: the sweep reads what they wrote.
        if (parts.garbage) {
            auto collect = [&] { return parts.garbage->collect(id); };
            co_await attempt(report, "project.dispose.gc", collect);
        }
        if (parts.chat) {
            auto deactivate = [&] { return parts.chat->deactivate(id); };
            co_await attempt(report, "project.dispose.chat", deactivate);
            auto flush = [&] { return parts.chat->flush(id); };
            co_await attempt(report, "project.dispose.flush", flush);
        }
        // Always, whatever failed above: ending the editing session is what keeps late
        // writers out of the folder.
        if (parts.editor) {
            auto deactivate = [&] { return parts.editor->deactivate(id); };
            co_await attempt(report, "project.dispose.editor", deactivate);
        }
        if (parts.toolHost) {
            auto close = [&] { return parts.toolHost->close(id); };
            co_await attempt(report, "project.dispose.host", close);
        }
    }

private:
    ProjectLockSteps lockSteps(const std::string& id) const {
        const auto lock = parts_.lock;
        const auto showNotice = parts_.showNotice;
        const DocumentFailureReporter report = report_;
        ProjectLockSteps steps;
        steps.foreignLockHeld = [lock, id](AbortSignalPtr signal) {
            return lock->foreignLockHeld(id, std::move(signal));
        };
        if (showNotice) steps.showForeignNotice = [showNotice] { showNotice(FOREIGN_LOCK_NOTICE); };
        steps.claim = [lock, id](AbortSignalPtr signal) {
            return lock->claim(id, std::move(signal));
        };
        steps.onFailed = [report](std::exception_ptr error) {
            report(std::move(error), "project.open.lock");
        };
        return steps;
    }

    ProjectDocumentParts parts_;
    DocumentFailureReporter report_;
};

ProjectDocumentRegistryPtr& installedRegistry() {
    static ProjectDocumentRegistryPtr registry;
    return registry;
}

}  // namespace

ProjectChildrenPtr projectDocumentChildren(ProjectDocumentParts parts) {
    return std::make_shared<AppProjectChildren>(std::move(parts));
}

ProjectDocumentOpts projectDocumentOpts(ProjectDocumentParts parts, const ProjectId& id) {
    const DocumentFailureReporter report = reporterOf(parts);
    ProjectDocumentOpts opts;
    if (const auto chat = parts.chat) {
        opts.isOriginCurrent = [chat](const MutationOrigin& origin) {
            return chat->isExecutionCurrent(origin);
        };
        opts.onReopen = [chat](const ProjectId& project) { chat->resume(project.value()); };
        opts.onBeginClose = [chat](const ProjectId& project) { chat->quiesce(project.value()); };
    }
    opts.onCloseSaveFailed = [report](const ProjectId& project) {
        report(std::make_exception_ptr(std::runtime_error(
                   "timeline autosave failed on close for project " + project.value())),
               "project.close");
    };
    if (parts.timeline && parts.editor) {
        // Never another project's timeline.
        opts.rearmTimelineSave = [editor = parts.editor, timeline = parts.timeline,
                                  id](const ProjectDocumentPtr& doc) {
            if (editor->holdsProject(id.value())) timeline->rearmSave(doc);
        };
    }
    opts.onDisposeFailed = [report](const ProjectId& project, std::exception_ptr error) {
        if (!error)
            error = std::make_exception_ptr(
                std::runtime_error("dispose failed for project " + project.value()));
        report(std::move(error), "project.dispose");
    };
    return opts;
}

ProjectDocumentRegistryPtr makeProjectDocuments(ProjectDocumentParts parts) {
    return ProjectDocumentRegistry::create(
        [parts](const ProjectId&) { return projectDocumentChildren(parts); },
        [parts](const ProjectId& id) { return projectDocumentOpts(parts, id); });
}

ProjectDocumentRegistryPtr installProjectDocuments(ProjectDocumentParts parts) {
    auto registry = makeProjectDocuments(std::move(parts));
    installedRegistry() = registry;
    setOpenDocumentResolver(
        [weak = std::weak_ptr<ProjectDocumentRegistry>(registry)](const std::string& id) {
            const auto r = weak.lock();
            return r ? r->getAuthority(id) : nullptr;
        });
    return registry;
}

ProjectDocumentRegistryPtr projectDocuments() {
    return installedRegistry();
}

}  // namespace reelmint
