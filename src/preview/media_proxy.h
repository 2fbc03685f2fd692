// What the preview needs of an imported source besides the source itself, made with ffmpeg
// into the project's cache: a poster (first frame), an H.264 proxy of a video the preview
// cannot decode (or a marker that it needs none), and a PNG of a still it cannot decode.
// Best effort: a failure is logged and leaves the preview on the source. Existing files are
// never remade.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/abort.h"
#include "platform/command_runner.h"
#include "storage/project_store_access.h"

namespace reelmint {

// Bounds the longer side to 3840 pixels keeping the aspect ratio; a smaller still keeps its
// size. A camera still can exceed what a texture (or ffmpeg's own size check) accepts, and
// the preview never needs more than the canvas.
inline constexpr const char* STILL_PROXY_SCALE =
    "scale=w='min(3840,iw)':h='min(3840,ih)':force_original_aspect_ratio=decrease";

// `source`: the catalogue's path (project-relative under library/, or absolute for a linked
// file) or any reference of the project's own. `onTranscode` runs before a proxy transcode
// starts; `signal` stops the programs, and a stopped run leaves no file. True when a poster
// or proxy was made (the marker does not count), so the caller refreshes the preview.
QCoro::Task<bool> processImportedMedia(ProjectStorePtr store, std::shared_ptr<CommandRunner> runner,
                                       std::string source,
                                       std::function<void()> onTranscode = nullptr,
                                       AbortSignalPtr signal = nullptr);

}  // namespace reelmint
