/*
 * Assembles the document of an open project from its optional parts and keeps the registry the
 * application uses. On open, chat and editor load side by side, and only a loaded editor leads on
 * to the lock claim and the tool host. On close, the teardown steps run one after another in a
 * fixed order, and a failed step is reported before the next begins. The hooks built for each
 * document tie it to the chat, the timeline saves and the failure reporter. The small part classes
 * adapt the timeline engine, tool host, media sweeps and lock file to the interfaces used here.
 */
#include "app/project_documents.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "lib/tovel_error.h"
#include "media/media_gc.h"
#include "observability/error_reporting.h"
#include "platform/desktop_store.h"
#include "project/open_document.h"
#include "project/timeline_persistence.h"
#include "tools/host/tool_host.h"

namespace reelmint {

namespace {

// Only the fallback filters out null and expected errors; an injected reporter receives whatever
// it is given.
DocumentFailureReporter reporterOr(DocumentFailureReporter report) {
    if (report) return report;
    return [](std::exception_ptr error, std::string scope) {
        if (!error || isExpected(error)) return;
        captureError(error, Json{{"scope", std::move(scope)}});
    };
}

DocumentFailureReporter reporterOf(const ProjectDocumentParts& parts) {
    return reporterOr(parts.report);
}

// Runs one step of a sequence whose steps are each attempted whatever the one before did.
template <class F>
QCoro::Task<void> attempt(DocumentFailureReporter report, const char* scope, F step) {
    // step() is called inside the try, so a step that throws before returning a task is reported
    // like one that fails while awaited.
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
        // Calling activate here starts the chat: a QCoro task runs to its first suspension without
        // being awaited.
        if (parts.chat) chat.emplace(ignoringFailure(parts.chat->activate(id)));
        bool loaded = true;
        if (parts.editor) {
            try {
                auto activating = parts.editor->activate(id);
                loaded = co_await std::move(activating);
            } catch (...) {
                // A load that throws counts the same as one that returns false. Without an editor
                // part, loaded stays true and the open succeeds.
                loaded = false;
            }
        }
        // Awaited even when the editor failed, so no chat load is still running when the outcome
        // is returned.
        if (chat) co_await std::move(*chat);
        if (!loaded) co_return ChildrenOpenOutcome::Failed;

        // Only after a successful load, so a refused open leaves no lock behind.
        if (parts.lock) args.lockClaim->start(lockSteps(id));
        // Not awaited: the project counts as open while its tool host is still getting ready.
        if (parts.toolHost) fireAndForget(ignoringFailure(parts.toolHost->open(id)));
        co_return ChildrenOpenOutcome::Loaded;
    }

    bool hasTranscript() const override { return parts_.chat != nullptr; }

    // Call only when hasTranscript() is true, since the chat part is used here without a check.
    QCoro::Task<bool> saveTranscript(ProjectChildArgs args) override {
        const auto chat = parts_.chat;
        auto saving = chat->saveWhenQuiescent(args.id.value());
        const bool saved = co_await std::move(saving);
        co_return saved;
    }

    QCoro::Task<void> dispose(ProjectChildArgs args) override {
        const std::string id = args.id.value();
        // The reporter and the steps are local copies, and the steps capture their parts by value,
        // so the loop below reads no member of this object across its suspensions.
        const DocumentFailureReporter report = report_;
        // Each step is attempted whatever the one before did.
        const auto steps = teardownSteps(id);
        for (const auto& [scope, step] : steps) co_await attempt(report, scope, step);
    }

private:
    using Step = std::function<QCoro::Task<void>()>;

    // Builds the list without running anything, and the order of the entries is the order of the
    // teardown. A missing part adds no entry: with only chat and editor present, the scopes are
    // project.dispose.chat, project.dispose.flush and project.dispose.editor.
    std::vector<std::pair<const char*, Step>> teardownSteps(const std::string& id) const {
        const ProjectDocumentParts& p = parts_;
        std::vector<std::pair<const char*, Step>> steps;
        if (const auto timeline = p.timeline)
            steps.emplace_back("project.dispose.lock", [timeline, id]() -> QCoro::Task<void> {
                timeline->stopWriteRecovery(id);
                co_return;
            });
        if (const auto lock = p.lock)
            steps.emplace_back("project.dispose.lock", [lock, id] { return lock->release(id); });
        // Before the stores deactivate: the sweeps read what they wrote.
        if (const auto garbage = p.garbage)
            steps.emplace_back("project.dispose.gc",
                               [garbage, id] { return garbage->collect(id); });
        if (const auto chat = p.chat) {
            steps.emplace_back("project.dispose.chat", [chat, id] { return chat->deactivate(id); });
            // A step of its own, so queued session writes are waited for even if the deactivation
            // before it failed.
            steps.emplace_back("project.dispose.flush", [chat, id] { return chat->flush(id); });
        }
        // Always, whatever failed above: ending the editing session is what keeps late
        // writers out of the folder.
        if (const auto editor = p.editor)
            steps.emplace_back("project.dispose.editor",
                               [editor, id] { return editor->deactivate(id); });
        if (const auto host = p.toolHost)
            steps.emplace_back("project.dispose.host", [host, id] { return host->close(id); });
        return steps;
    }

    // Needs a lock part. The callbacks own copies of all they use, so they stay valid without this
    // object, and the notice callback is left unset when there is no way to show one.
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

class AppTimelineEngine : public DocumentTimelineEngine {
public:
    void rearmSave(ProjectDocumentPtr doc) override {
        if (const ProjectStorePtr store = desktopStore(doc->id().value()))
            rearmTimelinePersist(store, std::move(doc));
    }
    // Runs before the editor lets the project go, so its store still names the folder the
    // recovery timer is keyed by.
    void stopWriteRecovery(std::string projectId) override {
        if (const ProjectStorePtr store = desktopStore(projectId))
            cancelWriteRecovery(store->projectDir());
    }
};

class AppToolHost : public DocumentToolHost {
public:
    QCoro::Task<void> open(std::string projectId) override {
        const Deferred<void> ready = openToolHost(projectId)->ready();
        co_await ready;
    }
    QCoro::Task<void> close(std::string projectId) override {
        closeToolHost(projectId);
        co_return;
    }
};

class AppGarbageCollector : public DocumentGarbageCollector {
public:
    explicit AppGarbageCollector(DocumentFailureReporter report) : report_(std::move(report)) {}

    QCoro::Task<void> collect(std::string projectId) override {
        const DocumentFailureReporter report = report_;
        // One store serves both sweeps. A failure of this lookup is not caught here; during
        // teardown it reaches the step runner, which reports it as project.dispose.gc.
        const ProjectStorePtr store = co_await storeForProject(std::move(projectId));
        if (!store) co_return;
        try {
            co_await sweepOwnedMedia(store);
        } catch (...) {
            report(std::current_exception(), "project.gc.sweep");
        }
        try {
            co_await sweepArtifactCache(store);
        } catch (...) {
            report(std::current_exception(), "project.gc.cache");
        }
    }

private:
    DocumentFailureReporter report_;
};

// The service is held by reference and must outlive this object. The map remembers, from claim to
// release, the folder in which each project's lock was stamped.
class AppProjectLock : public DocumentProjectLock {
public:
    AppProjectLock(ProjectLockService& service, FsPtr fs,
                   std::function<QCoro::Task<std::string>(std::string)> dirOf)
        : service_(service), fs_(std::move(fs)), dirOf_(std::move(dirOf)) {}

    QCoro::Task<bool> foreignLockHeld(std::string projectId, AbortSignalPtr) override {
        const std::string dir = co_await dirOf_(std::move(projectId));
        const auto held = co_await service_.foreign(fs_, dir);
        co_return held.has_value();
    }
    QCoro::Task<void> claim(std::string projectId, AbortSignalPtr signal) override {
        const std::string dir = co_await dirOf_(projectId);
        // The folder claimed is the one released, even if the project moves meanwhile.
        claimed_[projectId] = dir;
        // The folder is recorded before this wait, so a release that arrives during the claim, or
        // after it failed, still finds it.
        co_await service_.claim(fs_, dir, std::move(signal));
    }
    QCoro::Task<void> release(std::string projectId) override {
        std::string dir;
        // A project claimed in folder A and then moved to B is released in A. The entry is erased
        // before the wait, so a second release without a new claim asks for the current folder, B.
        if (const auto it = claimed_.find(projectId); it != claimed_.end()) {
            dir = it->second;
            claimed_.erase(it);
        } else {
            dir = co_await dirOf_(projectId);
        }
        co_await service_.release(fs_, dir);
    }

private:
    ProjectLockService& service_;
    FsPtr fs_;
    std::function<QCoro::Task<std::string>(std::string)> dirOf_;
    std::map<std::string, std::string> claimed_;
};

ProjectDocumentRegistryPtr& installedRegistry() {
    static ProjectDocumentRegistryPtr registry;
    return registry;
}

}  // namespace

std::shared_ptr<DocumentTimelineEngine> timelineEnginePart() {
    return std::make_shared<AppTimelineEngine>();
}

std::shared_ptr<DocumentToolHost> toolHostPart() {
    return std::make_shared<AppToolHost>();
}

std::shared_ptr<DocumentGarbageCollector> garbageCollectorPart(DocumentFailureReporter report) {
    return std::make_shared<AppGarbageCollector>(reporterOr(std::move(report)));
}

std::shared_ptr<DocumentProjectLock> projectLockPart(
    ProjectLockService& service, FsPtr fs,
    std::function<QCoro::Task<std::string>(std::string)> dirOf,
    std::function<void(std::string)> showNotice) {
    // Otherwise only the later opener would be warned, and the first user's edits would be
    // overwritten without a word.
    service.setClaimLostHandler([showNotice](std::string) {
        if (showNotice) showNotice(FOREIGN_LOCK_NOTICE);
    });
    return std::make_shared<AppProjectLock>(service, std::move(fs), std::move(dirOf));
}

ProjectChildrenPtr projectDocumentChildren(ProjectDocumentParts parts) {
    return std::make_shared<AppProjectChildren>(std::move(parts));
}

// Chat and timeline hooks are set only when their parts exist; the failure hooks are set in every
// case. Each hook shares ownership of the parts it captures.
ProjectDocumentOpts projectDocumentOpts(ProjectDocumentParts parts, const ProjectId& id) {
    const DocumentFailureReporter report = reporterOf(parts);
    ProjectDocumentOpts opts;
    if (const auto chat = parts.chat) {
        opts.isOriginCurrent = [chat, project = id.value()](const MutationOrigin& origin) {
            return chat->isExecutionCurrent(project, origin);
        };
        opts.onReopen = [chat](const ProjectId& project) { chat->resume(project.value()); };
        opts.onBeginClose = [chat](const ProjectId& project) { chat->quiesce(project.value()); };
    }
    opts.onCloseSaveFailed = [report](const ProjectId& project) {
        report(std::make_exception_ptr(std::runtime_error(
                   "timeline autosave failed on close for project " + project.value())),
               "project.close");
    };
    // Both parts are needed: the editor confirms that it still holds this project, and only then
    // does the timeline start the save again. Otherwise the request is dropped.
    if (parts.timeline && parts.editor) {
        // Never another project's timeline.
        opts.rearmTimelineSave = [editor = parts.editor, timeline = parts.timeline,
                                  id](const ProjectDocumentPtr& doc) {
            if (editor->holdsProject(id.value())) timeline->rearmSave(doc);
        };
    }
    opts.onDisposeFailed = [report](const ProjectId& project, std::exception_ptr error) {
        // The fallback reporter ignores a null error, so one naming the project is made up;
        // without it the failed dispose would go unrecorded.
        if (!error)
            error = std::make_exception_ptr(
                std::runtime_error("dispose failed for project " + project.value()));
        report(std::move(error), "project.dispose");
    };
    return opts;
}

ProjectDocumentRegistryPtr makeProjectDocuments(ProjectDocumentParts parts) {
    // Both factories copy the same parts, so the registry's documents share one set of them, while
    // children and hooks are built anew at each call.
    return ProjectDocumentRegistry::create(
        [parts](const ProjectId&) { return projectDocumentChildren(parts); },
        [parts](const ProjectId& id) { return projectDocumentOpts(parts, id); });
}

ProjectDocumentRegistryPtr installProjectDocuments(ProjectDocumentParts parts) {
    auto registry = makeProjectDocuments(std::move(parts));
    installedRegistry() = registry;
    // The resolver holds the registry weakly and so does not prolong its life; once the registry
    // is gone, a lookup gives null.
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
