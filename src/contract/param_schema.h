// Reading the JSON-schema fragment of a tool's parameters as served. The server's schemas
// are read defensively: a field of the wrong type (`properties` a text, `minimum` a string,
// `items` a number) reads as absent, never as a failure inside a tool call.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint {

// True when the schema declares its `properties` (an object).
bool schemaHasProperties(const Json& schema);

// The top-level property names, in schema order; empty when it declares none.
std::vector<std::string> schemaPropertyNames(const Json& schema);

// The `required` names (the texts among them); empty when absent.
std::vector<std::string> schemaRequiredNames(const Json& schema);

// `value` without the blank values the model sent only because the strict tool form made
// it send every property: at every declared level, an empty text, or a null where the
// property's `type` does not list "null". Undeclared keys and objects without declared
// `properties` (free-form data) are kept as they are.
Json stripBlankValues(const Json& schema, Json value);

// `value` with every number raised to its schema's `minimum` and then lowered to its
// `maximum` (a clamped number takes the bound's own value), through declared properties and
// list items. Text, even text holding a number, is kept.
Json clampToSchema(const Json& schema, Json value);

}  // namespace reelmint
