/*
 * Stores tool handlers by name and runs calls through one fixed sequence. run() finds the entry,
 * insists on an object, drops nulls, refuses unknown parameters, clamps values, picks a context
 * and only then starts the handler, turning what it throws into a failure answer. Entries sit in a
 * vector searched linearly, which keeps registration order.
 */
#include "tools/tool_registry.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "tools/tool_args.h"

namespace reelmint {

namespace {

// What a context built without a host runs programs with: every program fails to start, so
// a handler reports it rather than calling through a null runner.
class NoProgramRunner final : public CommandRunner {
protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        co_return commandFailedToRun(request.program, NO_PROGRAM_RUNNER);
    }
};

// Contexts are shared and const, so the runner is filled in on a copy and other holders see no
// change. A null context stays null, which lets the handler answer that the runtime is not ready.
// The refusing runner has no state, so one instance serves all such contexts.
ClientToolContextPtr withRunner(ClientToolContextPtr ctx) {
    if (!ctx || ctx->runner) return ctx;
    static const auto refusing = std::make_shared<NoProgramRunner>();
    auto copy = std::make_shared<ClientToolContext>(*ctx);
    copy->runner = refusing;
    return copy;
}

}  // namespace

ClientToolRegistry::ClientToolRegistry(ToolContextSource getCtx, const ToolContract& contract)
    : getCtx_(std::move(getCtx)), contract_(contract) {}

ClientToolRegistry& ClientToolRegistry::registerTool(std::string name, ToolHandler handler) {
    auto shared = std::make_shared<const ToolHandler>(std::move(handler));
    for (Entry& entry : entries_) {
        if (entry.name == name) {
            // Only the entry's pointer changes; a call already running holds its own reference to
            // the old handler.
            entry.handler = std::move(shared);
            return *this;
        }
    }
    entries_.push_back({std::move(name), std::move(shared)});
    return *this;
}

// The pointer leads into entries_, and a later registerTool may reallocate that vector. run()
// therefore finishes with it before its first co_await.
const ClientToolRegistry::Entry* ClientToolRegistry::find(std::string_view name) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

bool ClientToolRegistry::has(std::string_view name) const {
    return find(name) != nullptr;
}

std::vector<std::string> ClientToolRegistry::names() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const Entry& entry : entries_) names.push_back(entry.name);
    return names;
}

std::size_t ClientToolRegistry::size() const {
    return entries_.size();
}

QCoro::Task<ToolResult> ClientToolRegistry::run(std::string name, Json rawArgs,
                                                ClientToolContextPtr callCtx) const {
    const Entry* entry = find(name);
    // Thrown inside a coroutine, so it reaches the caller when the task is awaited.
    if (!entry) throw std::runtime_error("no client tool registered: " + name);
    if (!rawArgs.is_object()) co_return toolFailure(name + ": arguments must be an object.");

    // Nulls go first, so the unknown-parameter check and the clamping both work on what is left.
    Json args = contract_.dropStrictNulls(name, std::move(rawArgs));
    if (const std::vector<std::string> unknown = contract_.unknownParams(name, args);
        !unknown.empty()) {
        const std::vector<std::string> allowed = contract_.toolParams(name);
        co_return toolFailure(fmt::format(
            "{}: unknown param(s) {}. Allowed: {}.", name, fmt::join(unknown, ", "),
            allowed.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(allowed, ", "))));
    }
    args = contract_.clampArgs(name, std::move(args));

    // Held here, so a handler replaced or a registry destroyed mid-call does not end the
    // callable whose captures the running handler still uses. Nothing below reads `this`
    // after the handler starts.
    const std::shared_ptr<const ToolHandler> handler = entry->handler;
    std::string message;
    try {
        // The call's own context wins, then getCtx_, then null. This sits inside the try so that
        // an exception from getCtx_ also becomes a failure answer.
        ClientToolContextPtr ctx = withRunner(callCtx   ? std::move(callCtx)
                                              : getCtx_ ? getCtx_()
                                                        : nullptr);
        QCoro::Task<ToolResult> call = (*handler)(std::move(args), std::move(ctx));
        ToolResult result = co_await std::move(call);
        co_return result;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    // Empty after an exception that is not a std::exception, or one whose what() is empty. `name`
    // belongs to the coroutine frame, so it can be used here even if the registry is gone.
    if (message.empty()) message = "unknown error";
    co_return toolFailure(name + ": " + message);
}

}  // namespace reelmint
