// The tools the agent and outside clients call, by name, and the one checkpoint every call
// passes before its handler: argument shape, unknown parameters, blank values and ranges.
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contract/tool_contract.h"
#include "lib/json.h"
#include "tools/tool_context.h"

namespace reelmint {

// Runs one tool call. `ctx` is null while the host's context is not built yet; the handler
// then fails with TOOL_RUNTIME_NOT_READY without doing anything (tool_args.h).
using ToolHandler = std::function<QCoro::Task<ToolResult>(Json args, ClientToolContextPtr ctx)>;

class ClientToolRegistry {
public:
    // `getCtx` is read each time a handler starts, unless the call brings its own context;
    // without it such a call gets null. The contract's filters check every call; it must
    // outlive the registry.
    explicit ClientToolRegistry(ToolContextSource getCtx = nullptr,
                                const ToolContract& contract = toolContract());

    // Stores the handler under the name, replacing an earlier one (which keeps its place in
    // names()). Returns the registry so registrations chain.
    ClientToolRegistry& registerTool(std::string name, ToolHandler handler);

    bool has(std::string_view name) const;
    // In registration order.
    std::vector<std::string> names() const;
    std::size_t size() const;

    // Checks the arguments and runs the handler with what is left of them. Every failure,
    // a handler's exception included, resolves to {ok: false, error: "<name>: ..."}; the one
    // exception let out is "no client tool registered: <name>" (callers test has() first).
    // `callCtx`, when given, is the handler's context instead of getCtx()'s; one without a
    // runner reaches the handler with a runner that starts nothing (NO_PROGRAM_RUNNER). The
    // registry may be destroyed while the handler still runs.
    QCoro::Task<ToolResult> run(std::string name, Json rawArgs,
                                ClientToolContextPtr callCtx = nullptr) const;

private:
    struct Entry {
        std::string name;
        std::shared_ptr<const ToolHandler> handler;
    };
    const Entry* find(std::string_view name) const;

    ToolContextSource getCtx_;
    const ToolContract& contract_;
    std::vector<Entry> entries_;
};

}  // namespace reelmint
