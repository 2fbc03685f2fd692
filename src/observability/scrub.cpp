#include "observability/scrub.h"

#include <algorithm>
#include <optional>

#include "lib/paths_in_text.h"
#include "lib/text.h"

namespace reelmint {
namespace {

constexpr std::string_view PATH_MARK = "[path]";
constexpr std::string_view SCRUBBED = "[scrubbed]";
constexpr std::string_view TOO_DEEP = "…";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c) {
    return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The character that ends a span opened by `opener` (a quote or bracket), or 0.
char closerFor(char opener) {
    switch (opener) {
        case '"':
            return '"';
        case '\'':
            return '\'';
        case '`':
            return '`';
        case '(':
            return ')';
        case '[':
            return ']';
        case '{':
            return '}';
        case '<':
            return '>';
        default:
            return 0;
    }
}

// Paths and links are recognised only where a word starts, so "and/or" or "1/2" stay.
bool startsWord(std::string_view text, std::size_t i) {
    if (i == 0) return true;
    const char prev = text[i - 1];
    return isSpace(prev) || closerFor(prev) != 0 || prev == '=' || prev == ':' || prev == ',' ||
           prev == ';';
}

bool startsWithNoCase(std::string_view text, std::size_t i, std::string_view prefix) {
    if (text.size() - i < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        char c = text[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[k]) return false;
    }
    return true;
}

// A path may hold spaces, so it runs to the quote or bracket that opened it, else to the
// ": " that separates it from the rest of a message; never past the line.
std::size_t pathEnd(std::string_view text, std::size_t i, char closer) {
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isLineEnd(c) || (closer != 0 && c == closer)) break;
        if (closer == 0 && c == ':' && i + 1 < text.size() && isSpace(text[i + 1])) break;
    }
    return i;
}

bool startsPath(std::string_view text, std::size_t i) {
    const auto rest = text.substr(i);
    if (rest.size() >= 2 && rest[0] == '/' && !isSpace(rest[1])) return true;
    // Drive and network paths, as every other scrub finds them.
    if (absolutePathEnd(text, i) != 0) return true;
    if (rest.size() >= 3 && rest.starts_with("~/")) return true;
    // file:/x, file:///x and file:relative alike.
    return startsWithNoCase(text, i, "file:") && rest.size() > 5 && !isSpace(rest[5]);
}

struct WebAddress {
    std::string kept;
    std::size_t end;
};

// "scheme://host:port/path?query#fragment" → "scheme://host:port" (user info dropped too).
std::optional<WebAddress> webAddressAt(std::string_view text, std::size_t i, char closer) {
    if (!isAsciiAlpha(text[i])) return std::nullopt;
    std::size_t j = i + 1;
    while (j < text.size() && isSchemeChar(text[j])) ++j;
    if (text.substr(j, 3) != "://" || startsWithNoCase(text, i, "file:")) return std::nullopt;
    const std::size_t authorityStart = j + 3;
    auto endsLink = [&](char c) {
        return isSpace(c) || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' ||
               (closer != 0 && c == closer);
    };
    std::size_t authorityEnd = authorityStart;
    while (authorityEnd < text.size() && !endsLink(text[authorityEnd]) &&
           text[authorityEnd] != '/' && text[authorityEnd] != '?' && text[authorityEnd] != '#')
        ++authorityEnd;
    std::size_t end = authorityEnd;
    while (end < text.size() && !endsLink(text[end])) ++end;

    auto authority = text.substr(authorityStart, authorityEnd - authorityStart);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string kept(text.substr(i, authorityStart - i));
    kept += authority;
    return WebAddress{std::move(kept), end};
}

bool isScrubKey(std::string_view key) {
    const std::string lower = toLower(key);
    return std::find(SCRUB_KEYS.begin(), SCRUB_KEYS.end(), lower) != SCRUB_KEYS.end();
}

Json scrubAt(const Json& value, std::size_t depth) {
    if (depth > SCRUB_MAX_DEPTH) return TOO_DEEP;
    if (value.is_array()) {
        Json out = Json::array();
        const std::size_t n = std::min(value.size(), SCRUB_MAX_ITEMS);
        for (std::size_t k = 0; k < n; ++k) out.push_back(scrubAt(value[k], depth + 1));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items())
            out[key] = isScrubKey(key) ? Json(SCRUBBED) : scrubAt(item, depth + 1);
        return out;
    }
    if (value.is_string()) return scrubText(value.get_ref<const std::string&>());
    return value;
}

}  // namespace

std::string scrubText(std::string_view text) {
    // Past this many bytes the text is certainly longer than the cut, so the rest is never
    // looked at (a UTF-16 unit takes at most three UTF-8 bytes).
    constexpr std::size_t enough = 3 * SCRUB_MAX_TEXT_UNITS + 3;
    std::string out;
    out.reserve(std::min(text.size(), enough + PATH_MARK.size()));
    std::size_t i = 0;
    while (i < text.size() && out.size() <= enough) {
        if (startsWord(text, i)) {
            const char closer = i > 0 ? closerFor(text[i - 1]) : 0;
            if (auto link = webAddressAt(text, i, closer)) {
                out += link->kept;
                i = link->end;
                continue;
            }
            if (startsPath(text, i)) {
                out += PATH_MARK;
                i = pathEnd(text, i, closer);
                continue;
            }
        }
        out += text[i++];
    }
    return utf16Truncate(out, SCRUB_MAX_TEXT_UNITS, "…");
}

Json scrubContext(const Json& value) {
    return scrubAt(value, 0);
}

}  // namespace reelmint
