// Internal to api. Tolerant reads of an answer's fields: a missing field, or one of the
// wrong type, reads as nothing; numbers come only from finite JSON numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint::detail {

// The field, or nullptr when `object` is not an object or lacks it.
const Json* member(const Json& object, const char* key);
std::optional<std::string> textField(const Json& object, const char* key);
std::optional<double> numberField(const Json& object, const char* key);
// The texts of a list field, other items skipped.
std::optional<std::vector<std::string>> textList(const Json& object, const char* key);

}  // namespace reelmint::detail
