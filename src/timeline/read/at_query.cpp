#include "timeline/read/at_query.h"

#include "lib/text.h"

namespace reelmint {

namespace {

constexpr bool isTokenChar(char c) {
    return isAsciiAlnum(c) || c == '_' || c == '-';
}

// Where the trailing "@word" starts, or npos.
std::size_t atTokenStart(std::string_view text) {
    std::size_t at = text.size();
    while (at > 0 && isTokenChar(text[at - 1])) --at;
    if (at == 0 || text[at - 1] != '@') return std::string_view::npos;
    const std::string_view before = text.substr(0, at - 1);
    // The at sign stands at the start or after white space (any JavaScript space).
    if (!before.empty() && jsTrimEnd(before).size() == before.size()) return std::string_view::npos;
    return at - 1;
}

}  // namespace

std::optional<std::string> detectAtQuery(std::string_view text) {
    const std::size_t start = atTokenStart(text);
    if (start == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start + 1));
}

std::string stripAtQuery(std::string_view text) {
    const std::size_t start = atTokenStart(text);
    return std::string(start == std::string_view::npos ? text : text.substr(0, start));
}

}  // namespace reelmint
