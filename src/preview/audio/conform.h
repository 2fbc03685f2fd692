// Source windows cut once by ffmpeg into small cached WAVs (48 kHz, stereo, signed 16-bit),
// so the preview decodes a few megabytes instead of a whole recording.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/abort.h"
#include "platform/command_runner.h"
#include "storage/project_store_access.h"

namespace reelmint {

// The recipe's revision, part of every cache name: a changed recipe never reads an old file.
inline constexpr int CONFORM_REV = 1;

struct ConformDeps {
    ProjectStorePtr store;
    std::shared_ptr<CommandRunner> runner;
};

// The cache file (relative to the project's cache folder) of [start, start + duration) of
// the source at `absolutePath`.
std::string conformedName(const std::string& absolutePath, double startSec, double durationSec);

// The absolute path of the window's WAV, extracting it once; nothing when the source does
// not resolve, the window is empty, the span has no audio or `signal` stopped the run. At
// most conformSlots() extractions run at once, queued across every caller; a stopped or
// failed run leaves no file under the final name.
QCoro::Task<std::optional<std::string>> conformWindow(ConformDeps deps, std::string source,
                                                      double inSec, double outSec,
                                                      AbortSignalPtr signal = nullptr);

// min(4, cores).
int conformSlots();

// The runner every preview consumer conforms with; null when outside programs cannot run
// (the preview then decodes whole sources). Made by the installed factory; none until the
// application installs one.
using PreviewRunnerFactory = std::function<std::shared_ptr<CommandRunner>()>;
std::shared_ptr<CommandRunner> previewRunner();
void setPreviewAudioRunner(PreviewRunnerFactory factory);

}  // namespace reelmint
