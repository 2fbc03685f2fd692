// Text measured and cut the way the rest of the system counts characters: in UTF-16 code
// units (JavaScript string lengths), on UTF-8 strings, never splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelmint {

// UTF-16 code units of UTF-8 text: characters beyond U+FFFF count 2; each byte of an
// invalid sequence counts 1 (it becomes U+FFFD when decoded).
std::size_t utf16Length(std::string_view utf8);

// The longest prefix of at most `units` UTF-16 code units that ends on a character boundary.
std::string_view utf16Prefix(std::string_view utf8, std::size_t units);
// The longest suffix of at most `units` UTF-16 code units that starts on a character boundary.
std::string_view utf16Suffix(std::string_view utf8, std::size_t units);

// JavaScript's string order (`a < b`): UTF-16 code units compared one by one. It differs
// from byte order where a character beyond U+FFFF (a surrogate pair, D800..DBFF first)
// meets one in U+E000..U+FFFF. An invalid byte compares as U+FFFD.
bool codeUnitLess(std::string_view a, std::string_view b);

// Text cut to at most `units` code units; when cut, `suffix` (counted in the limit) ends it.
std::string utf16Truncate(std::string_view utf8, std::size_t units, std::string_view suffix = "");

// Bytes as valid UTF-8: every invalid or truncated sequence becomes U+FFFD.
std::string toValidUtf8(std::string_view bytes);

// String.prototype.trim and friends: JavaScript's whitespace, which includes NBSP, U+FEFF,
// the Unicode space separators and the line/paragraph separators.
std::string_view jsTrim(std::string_view text);
std::string_view jsTrimStart(std::string_view text);
std::string_view jsTrimEnd(std::string_view text);

// Unicode-aware case changes.
std::string toLower(std::string_view utf8);
std::string toUpper(std::string_view utf8);

// Machine text (extensions, URL schemes) is ASCII: these look at ASCII only, and
// asciiLower leaves every other byte as it is.
constexpr bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isAsciiAlnum(char c) {
    return isAsciiAlpha(c) || (c >= '0' && c <= '9');
}
std::string asciiLower(std::string_view text);

}  // namespace reelmint
