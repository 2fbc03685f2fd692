/*
 * Gives the timeline handlers their common steps: refusals, the commit, the probe context and
 * reading ids as text.
 */
#include "tools/timeline/tool_support.h"

#include <memory>
#include <utility>

#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "tools/tool_args.h"

namespace reelmint::detail {

namespace {

// Stands in when the context has no runner, so probes can call one without a null check.
class NoRunner final : public CommandRunner {
protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        co_return commandFailedToRun(request.program, "no program runner in this context");
    }
};

}  // namespace

Json toolNotReady() {
    return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
}

QCoro::Task<ToolResult> answer(Json result) {
    co_return result;
}

QCoro::Task<ToolResult> commitEdit(ClientToolContextPtr ctx, std::string label, Mutate mutate) {
    // `ctx` is held by this coroutine, so the context outlives the commit it is lent to.
    auto commit = ctxApplyOp(*ctx, std::move(label), std::move(mutate));
    Json receipt = co_await std::move(commit);
    co_return receipt;
}

PlacementContext placementContext(const ClientToolContext& ctx) {
    ProjectStorePtr store = ctx.store;
    std::shared_ptr<CommandRunner> runner =
        ctx.runner ? ctx.runner
                   : std::static_pointer_cast<CommandRunner>(std::make_shared<NoRunner>());
    // The loader captures the store pointer by value and can be called after `ctx` is gone; each
    // call loads anew.
    return {store, std::move(runner), ctx.signal,
            [store]() -> QCoro::Task<TimelinePtr> { return loadTimeline(store); }};
}

std::vector<std::string> idTexts(const Json& ids) {
    std::vector<std::string> out;
    if (!ids.is_array()) return out;
    out.reserve(ids.size());
    for (const Json& id : ids) out.push_back(idText(&id));
    return out;
}

std::string idText(const Json* id) {
    // Null gives "" here, while a number 7 gives "7". Elements are never dropped, so the list
    // keeps its length and order.
    if (id == nullptr || id->is_null()) return {};
    return id->is_string() ? id->get<std::string>() : id->dump();
}

}  // namespace reelmint::detail
