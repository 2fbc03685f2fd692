// What an error report may carry: identifiers and metadata, never user content or secrets.
// Context values under sensitive keys are replaced, deep or long structures are cut, and
// every text loses the paths and link details that would name a user's files or queries.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

// Property names whose values never leave the process, compared without regard to case.
inline constexpr std::array<std::string_view, 26> SCRUB_KEYS = {
    "user_text",  "text",          "prompt",        "system_prompt", "user_prompt", "instructions",
    "transcript", "requests",      "response",      "final_text",    "result",      "results",
    "args",       "arguments",     "media",         "b64",           "attachments", "project",
    "style_body", "workflow_body", "authorization", "cookie",        "api_key",     "token",
    "password",   "secret",
};

inline constexpr std::size_t SCRUB_MAX_DEPTH = 6;
inline constexpr std::size_t SCRUB_MAX_ITEMS = 20;
inline constexpr std::size_t SCRUB_MAX_TEXT_UNITS = 1000;

// A report's context: values under SCRUB_KEYS become "[scrubbed]", anything nested deeper
// than SCRUB_MAX_DEPTH becomes "…", lists keep their first SCRUB_MAX_ITEMS items, and every
// string passes scrubText.
Json scrubContext(const Json& value);

// A text fit for a report: absolute paths ("/…", "~/…", "C:\…", "\\server\…") and file:
// URLs become "[path]", web addresses keep only their scheme and host (with port), and the
// result is cut to SCRUB_MAX_TEXT_UNITS UTF-16 units.
std::string scrubText(std::string_view text);

}  // namespace reelmint
