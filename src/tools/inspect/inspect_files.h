// What the three inspection tools share: their files under internals/cache/inspect/, the
// still a frame is shown as, the staged render of a timeline and the colour measure of a
// frame. Every file here appears at its name only whole: ffmpeg writes a temporary sibling
// that is renamed onto the name after a clean exit with a non-empty file, else removed, so a
// stopped call or two calls aimed at one name never leave a cut file a later call reuses.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <variant>

#include "platform/command_runner.h"
#include "storage/resolved_path.h"
#include "timeline/model/timeline.h"
#include "timeline/render/export_options.h"
#include "tools/inspect/color_scopes.h"
#include "tools/tool_context.h"

namespace reelmint {

// The file `name` in internals/cache/inspect/ with its folder made; nullopt when it cannot
// lie inside the project.
QCoro::Task<std::optional<ResolvedPath>> inspectFile(ProjectStorePtr store, std::string name);

// The project's timeline as every reader sees it, or the text of why it could not be read.
QCoro::Task<std::variant<std::string, TimelinePtr>> readTimeline(ProjectStorePtr store);

// Throws AbortError once the call was stopped: a stopped ffmpeg run reads as a failed one.
void throwIfStopped(const ClientToolContextPtr& ctx);

// One frame of `src` at `seconds`, fitted into 512 x 512, written to `out`. True when `out`
// now holds it.
QCoro::Task<bool> grabStill(ClientToolContextPtr ctx, ResolvedPath src, double seconds,
                            ResolvedPath out);

// The seek that lands on frame `frame` of a render at `fps`: half a frame early, so that
// rounding can never reach the next frame.
double frameSeekSeconds(double frame, double fps);

struct StagedRender {
    CommandResult result;
    // The whole render under a temporary name beside the output; nothing when it failed.
    std::optional<ResolvedPath> file;
};

// Renders `timeline` (a seconds view whose clip sources are resolved) through the export's
// command builder and runner into a temporary sibling of `out`.
QCoro::Task<StagedRender> renderStaged(ClientToolContextPtr ctx, TimelinePtr timeline,
                                       ResolvedPath out, ExportOptions options);

// Puts a staged file onto its name.
QCoro::Task<void> publishStaged(ProjectStorePtr store, ResolvedPath staged, ResolvedPath out);
// Removes a staged file that will not be published; never throws.
QCoro::Task<void> discardStaged(ProjectStorePtr store, ResolvedPath staged);

// The scopes of an image file: its size probed, scaled down into 240 x 240 as raw RGB by
// ffmpeg, then measured. Nothing when any step fails.
QCoro::Task<std::optional<ColorScopes>> measureFrame(ClientToolContextPtr ctx, ResolvedPath frame);

}  // namespace reelmint
