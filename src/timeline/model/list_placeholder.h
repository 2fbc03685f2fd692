// Internal to the timeline model: the placeholder that marks where a node's list of
// children sits among its own keys.
#pragma once

#include <string>
#include <string_view>

#include "lib/json.h"

namespace reelmint::detail {

// The value under `key` of an object; nullptr when absent or not an object.
const Json* findKey(const Json& object, std::string_view key);

// True when `fields` has an array at `key`: the node has a list of children there.
bool holdsList(const Json& fields, const std::string& key);

// Puts the empty placeholder at `key`: in place of whatever the key held, else at the end.
// Throws std::invalid_argument when `fields` is not an object or already holds entries
// there (they belong in the node's list of pointers).
void placeList(Json& fields, const std::string& key);

}  // namespace reelmint::detail
