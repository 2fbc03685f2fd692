// The one boundary every compiled render goes through: the render-only copy of the timeline
// with its sources resolved, and the ffmpeg run with its caption scratch folder and progress.
// Export encodes and inspection renders both use it, so a captioned timeline cannot render
// with its text in one path and without it in another.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/abort.h"
#include "platform/command_runner.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"
#include "timeline/render/ffmpeg_progress.h"
#include "timeline/render/render_command.h"

namespace reelmint {

struct RenderRunContext {
    ProjectStorePtr store;
    std::shared_ptr<CommandRunner> runner;
    AbortSignalPtr signal;  // may be null
    // Each progress record of the run; may be empty.
    std::function<void(const RenderProgress&)> onProgress;
};

struct ResolvedSources {
    TimelinePtr timeline;  // render-only: never stored
    std::vector<std::string> warnings;
};

// A render-only snapshot of `timeline`: media references resolved to absolute paths (an
// unresolved one stays as it is, and the run refuses it), audio clips whose file has no
// audio stream taken out with a warning (a probe that fails keeps the clip), and LUT
// references narrowed to the project's own media ("" otherwise). The given snapshot and
// every other holder of it are untouched.
QCoro::Task<ResolvedSources> resolveClipSources(RenderRunContext ctx, TimelinePtr timeline);

// Runs `plan` with ffmpeg. Refuses, without starting anything, a clip input that is not an
// absolute path and a still ffmpeg cannot decode (code -1 with the reason). Caption files
// (and a graph script) go into a scratch folder under the project's cache that is ffmpeg's
// working folder and is removed afterwards whatever happens. The runner's result is
// returned as it is (code -1 and "cancelled" after a stop); a failure to write a caption
// file propagates.
QCoro::Task<CommandResult> runRenderPlan(RenderRunContext ctx, RenderPlan plan);

}  // namespace reelmint
