// The placement preflight: everything an add or insert, or a trim, needs to know about
// its media, gathered before the edit takes the project's mutation lease, so the pure
// operation receives plain facts and no lease is held across ffprobe.
//
// Each preflight reads the library catalogue once and resolves every entry and clip
// against that read. A reference from the model resolves only through the store: one that
// does not is refused and never probed. Entries resolve concurrently; results, and the
// first refusal, come back in entry order.
#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/edit/append_media.h"
#include "timeline/edit/placement.h"
#include "tools/placement/placement_context.h"
#include "tools/placement/source_probes.h"

namespace reelmint {

// Clip id to the real source length in project frames; nullopt for a still, a text clip,
// a clip without media, media that does not resolve, or a failed probe (an edit is never
// blocked because a probe failed). An unreadable timeline gives an empty map: the edit
// then reports the real failure.
QCoro::Task<std::map<std::string, std::optional<double>>> sourceLengths(
    PlacementContext ctx, std::vector<std::string> clipIds);

// Clip id to the source's upright pixel size; nullopt for text and audio clips (a text
// clip's scale is type size, audio has no picture) and wherever sourceLengths has none.
QCoro::Task<std::map<std::string, std::optional<SourceSize>>> sourceDims(
    PlacementContext ctx, std::vector<std::string> clipIds);

// Every add entry as a MediaSpec (with its note), at the timeline's fps. Throws the first
// OpError in entry order.
QCoro::Task<std::vector<MediaSpec>> resolveAddSpecs(PlacementContext ctx,
                                                    std::vector<Json> entries);

// One insert entry, or all of them against one catalogue read.
QCoro::Task<InsertSpec> resolveInsertEntry(PlacementContext ctx, Json entry, double fps);
QCoro::Task<std::vector<InsertSpec>> resolveInsertEntries(PlacementContext ctx,
                                                          std::vector<Json> entries, double fps);

}  // namespace reelmint
