// Internal to api. Reading answers whose bulk is media as base64 text: the JSON reader takes
// long strings at a few tens of MB/s, so a paid call's 50 MiB video would hold its answer for
// seconds. Long base64 texts are set aside before parsing and put back after.
#pragma once

#include <optional>
#include <string>

#include "lib/json.h"

namespace reelmint::detail {

// Strings of the base64 alphabet at least this long are set aside.
inline constexpr std::size_t BULK_STRING_MIN_BYTES = 64 * 1024;

// Exactly what parseJson(text) gives, read faster when long base64 texts are its bulk.
std::optional<Json> parseJsonWithBulkStrings(std::string text);

}  // namespace reelmint::detail
