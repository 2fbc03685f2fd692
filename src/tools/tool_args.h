// How every handler reads its arguments and answers a failure. An argument of the wrong
// type reads as absent, so a handler checks one thing per argument: whether it is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace reelmint {

// What a handler answers when it is called before the host's context exists.
inline constexpr std::string_view TOOL_RUNTIME_NOT_READY = "client tool runtime not ready";

// {ok: false, error}, followed by the members of `extra` (`failed`, `stderr_tail`, ...)
// when it is an object.
Json toolFailure(std::string error, Json extra = Json::object());

// The member `key` of `args`, read as one type; nullopt (or nullptr) when `args` is not an
// object, the key is missing or null, or the value has another type.
std::optional<std::string> argString(const Json& args, std::string_view key);
// A JSON number; a boolean or a number written as text is not one.
std::optional<double> argNumber(const Json& args, std::string_view key);
// A whole number that fits in 64 bits, written either way (3 or 3.0); 2.5 is not one.
std::optional<std::int64_t> argInteger(const Json& args, std::string_view key);
std::optional<bool> argBool(const Json& args, std::string_view key);
// A list whose every element is a text.
std::optional<std::vector<std::string>> argStringList(const Json& args, std::string_view key);
// Pointers into `args`, valid while it lives unchanged.
const Json* argObject(const Json& args, std::string_view key);
const Json* argArray(const Json& args, std::string_view key);

}  // namespace reelmint
