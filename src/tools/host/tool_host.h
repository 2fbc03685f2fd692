// A project's tool host: one tool registry bound to one project folder. It builds the
// tools' context once, runs every call with the caller's Stop and identity, and runs the
// long project jobs inside the open document's job scope, so that closing the project
// cancels and drains them. A turn keeps the host it opened for its whole life, so it only
// ever acts on that project. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/abort.h"
#include "lib/async.h"
#include "lib/json.h"
#include "lib/seam.h"
#include "project/mutation.h"
#include "tools/tool_context.h"
#include "tools/tool_registry.h"

namespace reelmint {

class ToolHost {
public:
    virtual ~ToolHost() = default;
    virtual const std::string& projectId() const = 0;
    // Settles once the context is built; rejects with the build's failure.
    virtual Deferred<void> ready() const = 0;
    virtual bool has(std::string_view name) const = 0;
    // Runs one call. `signal` is the caller's Stop; `origin` the chat execution making the
    // call (absent for outside and menu calls). Rejects when the build failed, or for a
    // name that is not registered; every failure of the tool itself is a result.
    virtual QCoro::Task<ToolResult> run(std::string name, Json args,
                                        AbortSignalPtr signal = nullptr,
                                        std::optional<MutationOrigin> origin = std::nullopt) = 0;
    // The context's store; null until the context is built.
    virtual ProjectStorePtr store() const = 0;
};

using ToolHostPtr = std::shared_ptr<ToolHost>;

// The text a job tool answers when the project began closing before it could start.
std::string notRunProjectClosing(std::string_view name);

class ProjectToolHost final : public ToolHost,
                              public std::enable_shared_from_this<ProjectToolHost> {
public:
    const std::string& projectId() const override { return projectId_; }
    Deferred<void> ready() const override { return ready_; }
    bool has(std::string_view name) const override { return registry_.has(name); }
    QCoro::Task<ToolResult> run(std::string name, Json args, AbortSignalPtr signal = nullptr,
                                std::optional<MutationOrigin> origin = std::nullopt) override;
    ProjectStorePtr store() const override { return base_ ? base_->store : nullptr; }

    // The host's own tools; a registration here replaces a tool for this host alone.
    ClientToolRegistry& registry() { return registry_; }

    ProjectToolHost(const ProjectToolHost&) = delete;
    ProjectToolHost& operator=(const ProjectToolHost&) = delete;

private:
    friend std::shared_ptr<ProjectToolHost> openToolHost(const std::string& projectId);
    explicit ProjectToolHost(std::string projectId);

    // Builds the context and settles `ready`.
    QCoro::Task<void> build();
    // The tool itself, with a context of its own call.
    QCoro::Task<ToolResult> call(std::string name, Json args, AbortSignalPtr signal,
                                 std::optional<MutationOrigin> origin);

    std::string projectId_;
    ClientToolRegistry registry_;
    ClientToolContextPtr base_;
    Deferred<void> ready_;
};

// The cached host of the project, or a new one (cached, its build started). A host whose
// build fails leaves the cache, unless a newer host of the project has replaced it.
std::shared_ptr<ProjectToolHost> openToolHost(const std::string& projectId);

// Drops the project's host from the cache (every host without an id). Calls running on a
// dropped host finish against its context; the next open builds a new host.
void closeToolHost(const std::string& projectId);
void closeToolHost();

}  // namespace reelmint
