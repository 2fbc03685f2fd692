#include "lib/paths_in_text.h"

#include <array>

#include "lib/text.h"

namespace reelmint {

namespace {

// POSIX top-level folders under which a path is the user's, never the project's own.
constexpr std::array<std::string_view, 15> PATH_ROOTS = {
    "Users", "home", "root", "var",  "tmp", "private",      "Volumes", "mnt",
    "media", "opt",  "srv",  "data", "etc", "Applications", "Library"};

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// Where a path's run of characters ends: white space, a quote, "<", ">" or "|".
std::size_t runEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && !jsSpaceAt(s, i) && !isQuote(s[i]) && s[i] != '<' && s[i] != '>' &&
           s[i] != '|')
        ++i;
    return i;
}

// The closing `quote` on the line from `i`, or npos.
std::size_t closingQuote(std::string_view s, std::size_t i, char quote) {
    for (; i < s.size() && !isLineEnd(s[i]); ++i)
        if (s[i] == quote) return i;
    return std::string_view::npos;
}

// Where the path whose body starts at `body` ends: the closing quote when a quote opened it,
// else the end of its run; 0 when the body is empty.
std::size_t bodyEnd(std::string_view s, std::size_t start, std::size_t body) {
    if (start > 0 && isQuote(s[start - 1])) {
        const std::size_t close = closingQuote(s, body, s[start - 1]);
        if (close != std::string_view::npos) return close > body ? close : 0;
    }
    const std::size_t end = runEnd(s, body);
    return end > body ? end : 0;
}

}  // namespace

std::size_t jsSpaceAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c < 0xC2) return 0;
    const std::size_t left = s.size() - i;
    if (c == 0xC2) return left >= 2 && byte(i + 1) == 0xA0 ? 2 : 0;  // U+00A0
    if (left < 3) return 0;
    const unsigned char b1 = byte(i + 1);
    const unsigned char b2 = byte(i + 2);
    if (c == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;  // U+1680
    if (c == 0xE2) {
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;                             // U+2000..200A, 2028, 2029, 202F
        return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
    }
    if (c == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;  // U+3000
    if (c == 0xEF) return b1 == 0xBB && b2 == 0xBF ? 3 : 0;  // U+FEFF
    return 0;
}

std::size_t absolutePathEnd(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const char c = s[i];
    const std::size_t n = s.size();
    if (isAsciiAlpha(c) && i + 2 < n && s[i + 1] == ':' && isSeparator(s[i + 2]) &&
        (i == 0 || (!isAsciiAlpha(s[i - 1]) && s[i - 1] != ':')))
        return bodyEnd(s, i, i + 3);
    if (c == '\\' && i + 1 < n && s[i + 1] == '\\') return bodyEnd(s, i, i + 2);
    if (c == '/') {
        for (std::string_view root : PATH_ROOTS) {
            const std::size_t after = i + 1 + root.size();
            if (after < n && s.compare(i + 1, root.size(), root) == 0 && s[after] == '/')
                if (const std::size_t end = bodyEnd(s, i, after + 1)) return end;
        }
    }
    return 0;
}

}  // namespace reelmint
