/*
 * Packs the open project into a bundle and reports the outcome as the JSON the model reads. The
 * tool awaits the packing with the call's signal, then copies the report's counts and its list of
 * missing media into the answer, so absent media shows up in a successful result and not as a
 * failure.
 */
#include "tools/project/pack_tool.h"

#include <exception>
#include <string>

#include "lib/abort.h"
#include "project/project_bundle.h"
#include "tools/tool_args.h"

namespace reelmint {

QCoro::Task<ToolResult> packProjectTool(Json, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    PackedBundle packed;
    try {
        auto packing = packProjectToDownloads(ctx->store, ctx->signal);
        packed = co_await std::move(packing);
    } catch (const AbortError&) {
        // Kept apart from the general handler so that a Stop leaves as an exception and not as an
        // ordinary {ok: false} answer.
        throw;
    } catch (const std::exception& error) {
        co_return toolFailure(error.what());
    }
    Json missing = Json::array();
    for (const MissingMedia& media : packed.report.missing)
        missing.push_back({{"id", media.id}, {"path", media.path}});
    // The path is scrubbed by the turn runner before the model reads it.
    co_return Json{{"ok", true},
                   {"path", packed.path},
                   {"clips", packed.report.clips},
                   {"collected", packed.report.collected},
                   {"missing", std::move(missing)},
                   {"bytes", packed.report.bytes}};
}

void registerBuiltPackTools(ClientToolRegistry& registry) {
    registry.registerTool("pack_project", packProjectTool);
}

}  // namespace reelmint
