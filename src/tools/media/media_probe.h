// What ffprobe tells about one media file, in the shape the tools hand the model.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "lib/json.h"
#include "platform/command_runner.h"
#include "storage/resolved_path.h"

namespace reelmint {

// null for null, absent and ""; a number for anything that reads as one; else null.
Json numOrNull(const Json* value);
// "a/b" as a / b when both are numbers and b is not 0; anything else null.
Json parseFraction(const Json* value);

// {ok: true, duration_s, format, size_bytes, n_streams, has_audio, video, audio} from
// ffprobe's -show_format -show_streams JSON. A payload of the wrong shape is no metadata,
// never an error. Width and height are as displayed (swapped for a quarter-turn rotation).
Json parseProbe(const Json& payload);

// Why `text` is not JSON: the parser's message, or "nested deeper than 512 levels", for
// "<program> JSON parse failed: ..." texts. Reads the text once, within the nesting ceiling.
std::string jsonParseError(const std::string& text);

// Runs ffprobe on the file: the probe result, or {ok: false, error} with the excerpt of its
// error output. Never holds the path.
QCoro::Task<Json> probePath(std::shared_ptr<CommandRunner> runner, ResolvedPath path,
                            AbortSignalPtr signal = nullptr);

}  // namespace reelmint
