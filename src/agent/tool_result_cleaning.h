// What every tool result goes through before the model reads it: absolute paths reduced to
// their last component (the model addresses media by id and never needs the user's folder
// layout), and a size cap that cuts the largest texts first and otherwise leaves a preview.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

// The build setting as written; see maxToolResultChars.
extern const std::string_view MAX_TOOL_RESULT_CHARS_TEXT;
inline constexpr std::size_t DEFAULT_MAX_TOOL_RESULT_CHARS = 200000;

// The setting text as a positive whole number; anything else gives the default.
std::size_t parseMaxToolResultChars(std::string_view text);
// The process-wide cap, from the build setting.
std::size_t maxToolResultChars();

// One text with every absolute path in it (a drive path, a network path, or a POSIX path
// under one of the usual top-level folders) replaced by its last component. An http(s)
// address stays whole up to the next white space or quote; `file:` addresses and paths in
// prose do not.
std::string scrubPathsInText(std::string_view text);

// A deep copy of `value` with scrubPathsInText applied to every text in it (keys stay).
Json scrubAbsolutePaths(const Json& value);
// The same on a value the caller owns, without the copy.
void scrubAbsolutePathsInPlace(Json& value);

// `result` itself when its compact JSON is at most `maxChars` UTF-16 units long. Otherwise
// its longest top-level texts are cut until it fits, and it carries `_truncated` and `_note`;
// when that is not enough, {ok, _truncated, _note, _preview} with the head of its JSON.
Json capToolResult(Json result, std::size_t maxChars = maxToolResultChars());

// Scrub, then cap, on the calling thread; cleanToolResult does it on the thread pool.
Json cleanToolResultNow(Json result, std::size_t maxChars = maxToolResultChars());
QCoro::Task<Json> cleanToolResult(Json result, std::size_t maxChars = maxToolResultChars());

}  // namespace reelmint
