// The export and manage_exports tools: every refusal decided in the calling turn (format,
// destination, offline media, a busy destination, the timeline, media still generating or
// failed, an empty timeline), the encode queued on the application's export queue.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "export/export_queue.h"
#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/render/export_options.h"
#include "timeline/render/render_command.h"
#include "tools/tool_context.h"

namespace reelmint {

struct PreparedRender {
    bool ok = false;
    ToolResult result;  // the refusal when not ok
    RenderPlan plan;
};

// The file names of the project's media whose file is gone: linked-in-place rows limited to
// the media `timeline` uses (every linked row when it is null), and the owned files it uses.
// Placeholders still generating or failed are not counted; the preflight names them.
QCoro::Task<std::vector<std::string>> offlineSources(ProjectStorePtr store, TimelinePtr timeline,
                                                     std::vector<Json> rows);

// {clip_id, media_ref, status, error?} for every clip whose media is a library row still
// "generating" or "failed".
std::vector<Json> unresolvedMediaBlockers(const std::vector<Json>& rows,
                                          const TimelinePtr& timeline);

// Loads and checks the timeline and builds the encode writing `outPath`.
QCoro::Task<PreparedRender> prepareRender(ClientToolContextPtr ctx, std::string outPath,
                                          ExportOptions options);
// Runs the plan and checks that the output is there.
QCoro::Task<ToolResult> executeRender(ClientToolContextPtr ctx, RenderPlan plan,
                                      std::string outPath, ExportProgressFn onProgress = {});

QCoro::Task<ToolResult> exportTimelineTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> manageExportsTool(Json args, ClientToolContextPtr ctx);

}  // namespace reelmint
