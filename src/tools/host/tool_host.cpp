/*
 * Opens, caches and runs the tool hosts, one per project id. Opening a host caches it and starts a
 * build that creates the base context and then settles the ready promise, which every call awaits
 * first. A call then goes straight to the registry or, for a job tool on an open document, through
 * that document's job scope. Either way it works on its own copy of the base context, carrying its
 * signal and origin. The cache holds just one reference, so a running call keeps a dropped host
 * alive.
 */
#include "tools/host/tool_host.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "contract/tool_classes.h"
#include "platform/project_dir.h"
#include "project/errors.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "project/timeline_engine.h"
#include "tools/audio/audio_tools.h"
#include "tools/captions/add_captions.h"
#include "tools/generate/generation_jobs.h"
#include "tools/generate/generation_tools.h"
#include "tools/host/host_context.h"
#include "tools/import/import_media.h"
#include "tools/inspect/inspect_tools.h"
#include "tools/library/library_op.h"
#include "tools/media/media_tools.h"
#include "tools/net/net_tools.h"
#include "tools/net/web_tools.h"
#include "tools/project/pack_tool.h"
#include "tools/project/project_tools.h"
#include "tools/style/extract_style.h"
#include "tools/timeline/timeline_tools.h"
#include "tools/tool_args.h"
#include "tools/tool_groups.h"
#include "tools/transcribe/get_transcript.h"
#include "tools/transcribe/whisper_model.h"
#include "tools/video/video_tools.h"
#include "tools/vision/vision_tools.h"

namespace reelmint {
namespace {

// Every command of one call: stopped with the call unless the command brings its own signal.
class CallBoundRunner final : public CommandRunner {
public:
    CallBoundRunner(std::shared_ptr<CommandRunner> base, AbortSignalPtr callSignal)
        : base_(std::move(base)), callSignal_(std::move(callSignal)) {}

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        // The base runner outlives this wrapper's call only through this reference.
        const std::shared_ptr<CommandRunner> base = base_;
        // A signal the command already carries is kept and not combined with the call's, so such a
        // command is not stopped by the call's signal through this runner.
        if (!request.signal) request.signal = callSignal_;
        auto running = base->run(std::move(request));
        CommandResult result = co_await std::move(running);
        co_return result;
    }

private:
    std::shared_ptr<CommandRunner> base_;
    AbortSignalPtr callSignal_;
};

using HostCache = std::map<std::string, std::shared_ptr<ProjectToolHost>, std::less<>>;

// Created on first use and shared by the open, close and evict functions. It has no lock, hence
// the rule that hosts are used on the main thread only.
HostCache& hostCache() {
    static HostCache cache;
    return cache;
}

QCoro::Task<void> evictOnFailure(std::shared_ptr<ProjectToolHost> host) {
    try {
        co_await host->ready();
    } catch (...) {
        HostCache& cache = hostCache();
        const auto it = cache.find(host->projectId());
        // The host may have been closed and the project opened again while the build ran.
        // Comparing the pointers keeps this failure from removing the newer host.
        if (it != cache.end() && it->second == host) cache.erase(it);
    }
}

}  // namespace

std::string notRunProjectClosing(std::string_view name) {
    return std::string(name) + ": not run — the project is closing";
}

// The registry gets a function, not the context, because base_ is still null here and is set by
// build(). base_ is also declared after registry_, so that function must not be called during
// construction.
ProjectToolHost::ProjectToolHost(std::string projectId)
    : projectId_(std::move(projectId)), registry_(createToolRegistry([this] { return base_; })) {
    registerBuiltTimelineTools(registry_);
    registerBuiltImportTools(registry_);
    registerBuiltMediaTools(registry_);
    registerBuiltInspectTools(registry_);
    registerBuiltTranscriptTools(registry_);
    registerBuiltCaptionTools(registry_);
    registerBuiltLibraryTools(registry_);
    registerBuiltGenerationTools(registry_);
    registerBuiltAudioTools(registry_);
    registerBuiltNetTools(registry_);
    registerBuiltWebTools(registry_);
    registerBuiltVisionTools(registry_);
    registerBuiltVideoTools(registry_);
    registerBuiltStyleTools(registry_);
    registerBuiltProjectTools(registry_);
    registerBuiltFileTools(registry_);
    registerBuiltPackTools(registry_);
}

QCoro::Task<void> ProjectToolHost::build() {
    // Keeps the host alive across the awaits below, even if it is dropped from the cache
    // meanwhile. It needs an owning shared_ptr, so this work can't be done in the constructor.
    const auto self = shared_from_this();
    try {
        const std::string folder = co_await projectDirFor(projectId_);
        auto making = makeHostContext(projectId_, folder);
        // Set before ready_ settles, so store() can already give the store while ready() is still
        // pending.
        base_ = co_await std::move(making);
        // An installed factory may return null; failing here rejects ready_ and spares call() from
        // copying a null context.
        if (!base_) throw std::runtime_error("no tool context for project " + projectId_);
        warmWhisperModel(base_);
        // Generations that landed while the project was closed, or that died with an
        // earlier launch, reach their end now rather than showing "Generating…" for ever.
        fireAndForget(completeGenerationsAtOpen(base_->store));
        try {
            co_await ensureTimeline(base_->store);
        } catch (...) {
            // The first edit seeds it again.
        }
        ready_.resolve();
    } catch (...) {
        ready_.reject(std::current_exception());
    }
}

QCoro::Task<ToolResult> ProjectToolHost::run(std::string name, Json args, AbortSignalPtr signal,
                                             std::optional<MutationOrigin> origin) {
    // A call keeps its host, and so its context, after the host leaves the cache.
    const auto self = shared_from_this();
    // Throws the build's failure to the caller, so past this point base_ is set.
    co_await ready_;
    const std::optional<ToolEffect> effect = toolEffect(name);
    // Looked up on every call: a cancelled close replaces the scope.
    const ProjectDocumentPtr doc =
        effect && isJobEffect(*effect) ? openDocumentById(projectId_) : nullptr;
    if (!doc) {
        auto direct = call(std::move(name), std::move(args), std::move(signal), std::move(origin));
        ToolResult result = co_await std::move(direct);
        co_return result;
    }
    const ProjectJobScopePtr scope = doc->jobs();
    // Captures copies, as the job may start later and name is still needed for the closing message
    // below. The joined signal stops the tool on either the caller's Stop or the scope's
    // cancellation.
    auto work = [self, name, args, signal, origin](AbortSignalPtr scopeSignal) {
        return self->call(name, args, AbortSignal::any(signal, scopeSignal), origin);
    };
    std::optional<ToolResult> result;
    try {
        auto tracked = scope->run(ProjectJobSpec{"tool." + name}, std::move(work));
        result.emplace(co_await std::move(tracked));
    } catch (const ProjectClosingError&) {
    }
    if (!result) co_return toolFailure(notRunProjectClosing(name));
    co_return std::move(*result);
}

QCoro::Task<ToolResult> ProjectToolHost::call(std::string name, Json args, AbortSignalPtr signal,
                                              std::optional<MutationOrigin> origin) {
    // A copy for this call, so the origin, signal and runner set below do not leak into base_ or
    // into calls running at the same time.
    auto ctx = std::make_shared<ClientToolContext>(*base_);
    ctx->origin = std::move(origin);
    // Prefers the unwrapped runner, so that the wrapper below binds one call's signal directly to
    // the real runner.
    const std::shared_ptr<CommandRunner> base =
        base_->baseRunner ? base_->baseRunner : base_->runner;
    // Without a runner there is nothing to bind; the registry gives the call one that
    // starts nothing.
    if (signal && base) {
        ctx->runner = std::make_shared<CallBoundRunner>(base, signal);
        ctx->baseRunner = base;
    }
    // Moved only after the wrapper has taken its copy; done earlier, the check above would see a
    // null signal and skip the binding.
    ctx->signal = std::move(signal);
    auto running = registry_.run(std::move(name), std::move(args), std::move(ctx));
    ToolResult result = co_await std::move(running);
    co_return result;
}

std::shared_ptr<ProjectToolHost> openToolHost(const std::string& projectId) {
    HostCache& cache = hostCache();
    if (const auto it = cache.find(projectId); it != cache.end()) return it->second;
    // The constructor is private, so make_shared can't reach it; this function is a friend and
    // calls new itself.
    std::shared_ptr<ProjectToolHost> host(new ProjectToolHost(projectId));
    cache.emplace(projectId, host);
    // Cached first: a build that fails before its first pause must find itself to evict.
    fireAndForget(host->build());
    fireAndForget(evictOnFailure(host));
    return host;
}

void closeToolHost(const std::string& projectId) {
    // Removes the cache's reference without cancelling anything; an unknown id is simply ignored.
    hostCache().erase(projectId);
}

void closeToolHost() {
    hostCache().clear();
}

}  // namespace reelmint
