// Text carried inside a route segment, escaped and read back as a web address escapes a
// component: project ids travel in routes this way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

// ASCII letters, digits and -_.!~*'() stay; every other byte of the UTF-8 text becomes %XX
// with upper-case hex digits.
std::string encodeUriComponent(std::string_view text);

// Every %XX turned back into its byte. Nothing for a "%" not followed by two hex digits or
// for a result that is not valid UTF-8.
std::optional<std::string> decodeUriComponent(std::string_view text);

}  // namespace reelmint
