// Every ffmpeg run here writes its output to a temporary sibling with the same extension and
// renames it onto the final name only after exit 0 with a non-empty file: a stopped or
// failed run (a project close kills job tools mid-write) never leaves a truncated file where
// a later call would take it for a finished one, and two runs aimed at one name never write
// one file together.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_runner.h"
#include "storage/project_store_access.h"

namespace reelmint {

struct FfmpegOutputRun {
    CommandResult result;
    // The final file now holds the output.
    bool produced = false;
};

// Runs ffmpeg with `args`, whose element `outIndex` is replaced by the temporary sibling of
// `output` (as a program file argument). `output` must lie inside the project. With
// `acceptHead`, the output is kept only when its first bytes pass it as well.
using OutputHeadCheck = std::function<bool(std::string_view head)>;
QCoro::Task<FfmpegOutputRun> runFfmpegToOutput(std::shared_ptr<CommandRunner> runner,
                                               ProjectStorePtr store, ResolvedPath output,
                                               std::vector<std::string> args, std::size_t outIndex,
                                               AbortSignalPtr signal,
                                               std::optional<std::string> cwd = std::nullopt,
                                               OutputHeadCheck acceptHead = nullptr);

}  // namespace reelmint
