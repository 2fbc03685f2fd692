// HEIC and HEIF stills, which the installed ffmpeg cannot read: heif-convert turns them into
// a PNG that the preview's proxies and the export's render read instead.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/abort.h"
#include "platform/command_runner.h"
#include "storage/project_store_access.h"

namespace reelmint {

// By the file name's extension, in any case.
bool isHeifStill(std::string_view path);

// Converts `source` into `png` (a path in the project, ending in ".png"). heif-convert
// writes one image as `png` itself, several top-level ones as <stem>-1.png, <stem>-2.png...:
// the first image is the still. Gives the file that holds it; nullopt (logged) on failure.
// Whatever it wrote is removed by removeHeifOutputs.
QCoro::Task<std::optional<std::string>> convertHeif(ProjectStorePtr store,
                                                    std::shared_ptr<CommandRunner> runner,
                                                    ResolvedPath source, std::string png,
                                                    AbortSignalPtr signal);
// Everything a conversion into `png` may have written.
QCoro::Task<void> removeHeifOutputs(ProjectStorePtr store, std::string png);

// The file an export reads for a still: the source itself, except for HEIC and HEIF, which
// the installed ffmpeg cannot read: their full-size PNG, converted once and kept beside the
// proxies. nullopt when the conversion fails.
QCoro::Task<std::optional<ResolvedPath>> exportableStill(ProjectStorePtr store,
                                                         std::shared_ptr<CommandRunner> runner,
                                                         ResolvedPath source,
                                                         AbortSignalPtr signal = nullptr);

}  // namespace reelmint
