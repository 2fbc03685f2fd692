// JSON as every stored file, tool result and peer message uses it: keys keep the order
// they were inserted or read in, and output matches JSON.stringify(value, null, indent).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects read or written: far beyond any file or
// message of ours, and low enough that no reader, writer or copy of a value runs out of
// stack (`[` alone is one level).
inline constexpr int MAX_JSON_DEPTH = 512;

// JSON.stringify(value, null, indent): indent 0 gives the compact form. Doubles print in
// their shortest JavaScript form (30.0 prints "30"), non-finite numbers as null, and
// invalid UTF-8 inside strings as U+FFFD. Throws std::length_error for a value nested
// deeper than MAX_JSON_DEPTH, which parseJson would not read back.
std::string toJsonText(const Json& value, int indent = 2);

// toJsonText's text appended to `out` as it sits `depth` levels deep in an indented
// document: the lines after the first are indented `depth` levels further. Throws as
// toJsonText does.
void appendJsonText(std::string& out, const Json& value, int indent, int depth);

// Parses JSON text; nullopt when it is not valid JSON or nests deeper than MAX_JSON_DEPTH.
// `error`, when given, then receives what is wrong ("syntax error while parsing value -
// invalid literal; last read: 'a' at line 1, column 1", "JSON nested deeper than 512 levels").
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr);

// A number held as a JSON integer when it is integral and exactly representable, else as a
// double; frames and counts written through this stay `30`, never `30.0`.
Json jsonNumber(double value);

// The member `key` of `object`; nullptr when `object` is no object, lacks it, or holds null.
const Json* givenMember(const Json& object, const char* key);

// The member `key` of `object` when it is a string; nullptr otherwise.
const std::string* stringMember(const Json& object, const char* key);

}  // namespace reelmint
