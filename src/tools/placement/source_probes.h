// What placement asks ffprobe about a source file: whether it has sound or pictures, how
// long it is, and its upright pixel size.
//
// Every probe runs before any mutation lease. Answers are cached on the main thread by the
// file's resolved path: durations and sizes for the life of the process, stream presence
// stamped with the file's byte size (media linked in place may be replaced). Concurrent
// asks for one probe of one file share a single run; at most MAX_PLACEMENT_PROBES such
// runs go at once in the whole process. A caller's Stop ends only its own wait; the run
// stops when nobody waits for it any more. A run that was stopped or never started is
// never cached.
//
// A probe that cannot run at all never blocks placement: stream presence reads as true,
// the duration as 0 and the size as unknown. A probe that runs and fails (or is stopped)
// refuses with OpError "couldn't probe '<source>' for <what> (ffprobe: <excerpt>)".
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>

#include "storage/resolved_path.h"
#include "timeline/edit/magnification.h"
#include "tools/placement/placement_context.h"

namespace reelmint {

inline constexpr int MAX_PLACEMENT_PROBES = 4;

// The size the magnification guard reads.
using SourceSize = Dims;

QCoro::Task<bool> sourceHasAudio(PlacementContext ctx, ResolvedPath source);
// Still pictures (a cover image of an audio file) do not count as video.
QCoro::Task<bool> sourceHasVideo(PlacementContext ctx, ResolvedPath source);
// Seconds; 0 for a still or a length ffprobe does not know.
QCoro::Task<double> sourceDurationSeconds(PlacementContext ctx, ResolvedPath source);
// The picture's size as shown, width and height swapped for a quarter-turn rotation;
// nullopt when ffprobe cannot tell. Never throws.
QCoro::Task<std::optional<SourceSize>> sourceSize(PlacementContext ctx, ResolvedPath source);

// Forgets every cached answer (tests start from a clean process state).
void resetSourceProbeCaches();

}  // namespace reelmint
