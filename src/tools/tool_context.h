// What a tool handler works against, and what it answers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/abort.h"
#include "lib/json.h"
#include "platform/command_runner.h"
#include "project/mutation.h"
#include "storage/project_store_access.h"

namespace reelmint {

// By convention an object: {ok: true, ...} or {ok: false, error, ...}, optionally with
// `note`, `warnings` and `_attachments` (taken out by the turn runner before the model
// reads the result).
using ToolResult = Json;

// Why a program did not start in a context built without a runner: the registry hands such
// a context's handlers a runner that starts nothing and says this.
inline constexpr std::string_view NO_PROGRAM_RUNNER = "outside programs cannot run here";

struct ClientToolContext {
    ProjectStorePtr store;
    // Binds every command to the call's signal unless the command brings its own.
    std::shared_ptr<CommandRunner> runner;
    // The call's own cancellation; null when nothing can stop it.
    AbortSignalPtr signal;
    // The chat execution that made the call; absent for outside (MCP) calls. Handlers pass
    // it and `signal` on to the gated commits they make, so a superseded or stopped turn
    // cannot commit.
    std::optional<MutationOrigin> origin;
    // The project the context acts on.
    std::string projectId;
    // The runner under `runner`, bound to no call: for work a longer-lived owner takes over
    // (a generation job's post-processing, an encode the export queue stops on its own).
    // Null in a context built without a host.
    std::shared_ptr<CommandRunner> baseRunner;
};

// Shared and immutable: a handler keeps its call's context for as long as its work runs,
// and concurrent calls never see each other's.
using ClientToolContextPtr = std::shared_ptr<const ClientToolContext>;

// The host's current context, or null while it is not built yet.
using ToolContextSource = std::function<ClientToolContextPtr()>;

}  // namespace reelmint
