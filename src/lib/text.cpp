/*
 * Gives UTF-8 strings the length, order, cutting and trimming of JavaScript strings, mostly
 * without converting them to UTF-16. The walks rest on decodeOne and treat a length of 0 as one
 * invalid byte worth one unit, so measured lengths and cuts agree with each other. Only toLower
 * and toUpper go through QString. The prefix, suffix and trim functions return views into their
 * argument, which must outlive them.
 */
#include "lib/text.h"

#include <QString>

namespace reelmint {

namespace {

// Decodes one UTF-8 character at s[i]. Returns its byte length, or 0 when the bytes there
// do not form a valid, shortest-form character (the caller treats one byte as U+FFFD).
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    // The smallest value that needs this many bytes; anything lower is an overlong form. C0 80
    // decodes to 0, below 0x80, and is refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this check keeps the loop from
    // reading past it.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // On a later failure cp is left with a partial value, so callers must look at the returned
        // length before using it.
        cp = (cp << 6) | (b & 0x3F);
    }
    // D800 to DFFF are UTF-16 surrogates, which are not characters in UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The character at s[i], advancing i past it; an invalid byte is U+FFFD on its own.
char32_t nextChar(std::string_view s, std::size_t& i) {
    char32_t cp = 0;
    const std::size_t len = decodeOne(s, i, cp);
    i += len == 0 ? 1 : len;
    return len == 0 ? 0xFFFD : cp;
}

bool isJsSpace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::size_t utf16Length(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(s, i, cp);
        if (len == 0) {
            ++units, ++i;
            continue;
        }
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

// Byte order would differ for characters beyond U+FFFF: U+1F600 starts with unit D83D and so sorts
// before U+FF5E, though its UTF-8 bytes are greater. The equal start is skipped bytewise and only
// the rest is decoded.
bool codeUnitLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Back to a character boundary: every byte that does not continue a sequence starts a
    // character (or is an invalid byte of its own).
    const auto continues = [](std::string_view s, std::size_t at) {
        return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
    };
    while (i > 0 && (continues(a, i) || continues(b, i))) --i;
    std::size_t ai = i;
    std::size_t bi = i;
    while (ai < a.size() && bi < b.size()) {
        const char32_t ca = nextChar(a, ai);
        const char32_t cb = nextChar(b, bi);
        // Differing bytes can still decode alike, as two invalid bytes both give U+FFFD, so the
        // walk goes on.
        if (ca == cb) continue;
        // Equal leading units are two characters beyond U+FFFF, whose trailing units
        // follow code point order.
        const char32_t ua = ca < 0x10000 ? ca : 0xD800 + ((ca - 0x10000) >> 10);
        const char32_t ub = cb < 0x10000 ? cb : 0xD800 + ((cb - 0x10000) >> 10);
        return ua != ub ? ua < ub : ca < cb;
    }
    // A proper prefix sorts first, and equal strings give false, as a strict ordering for sorting
    // needs.
    return ai == a.size() && bi < b.size();
}

std::string_view utf16Prefix(std::string_view s, std::size_t limit) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = decodeOne(s, i, cp);
        const std::size_t w = (len != 0 && cp >= 0x10000) ? 2 : 1;
        if (len == 0) len = 1;
        // A two-unit character that would cross the limit is left out whole, so the result can be
        // one unit short: one emoji with limit 1 gives "".
        if (units + w > limit) break;
        units += w;
        i += len;
    }
    return s.substr(0, i);
}

std::string_view utf16Suffix(std::string_view s, std::size_t limit) {
    const std::size_t length = utf16Length(s);
    if (length <= limit) return s;
    std::size_t dropped = 0;
    std::size_t i = 0;
    // Stops once enough units are gone, perhaps one more than needed. For "a" and an emoji, 3
    // units, limit 1 asks to drop 2; the "a" makes 1, the emoji 3, and nothing is left.
    while (i < s.size() && dropped < length - limit) {
        char32_t cp = 0;
        std::size_t len = decodeOne(s, i, cp);
        dropped += (len != 0 && cp >= 0x10000) ? 2 : 1;
        i += len == 0 ? 1 : len;
    }
    return s.substr(i);
}

std::string utf16Truncate(std::string_view s, std::size_t limit, std::string_view suffix) {
    if (utf16Length(s) <= limit) return std::string(s);
    const std::size_t suffixUnits = utf16Length(suffix);
    // A suffix that fills the limit leaves no room for text, so only its own start is returned.
    // Otherwise limit 10 with "..." keeps up to 7 units of the text.
    if (suffixUnits >= limit) return std::string(utf16Prefix(suffix, limit));
    std::string out(utf16Prefix(s, limit - suffixUnits));
    out += suffix;
    return out;
}

std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(s, i, cp);
        if (len == 0) {
            // Each invalid byte gets its own U+FFFD, so a three-byte character missing its last
            // byte becomes two. The output can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view jsTrimStart(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        const std::size_t len = decodeOne(s, i, cp);
        // An invalid byte is not white space, so trimming stops at it.
        if (len == 0 || !isJsSpace(cp)) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view jsTrimEnd(std::string_view s) {
    // Walk forward, remembering where the last non-space character ended.
    std::size_t keep = 0;
    // Text of white space only leaves keep at 0 and gives an empty view.
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = decodeOne(s, i, cp);
        const bool space = len != 0 && isJsSpace(cp);
        if (len == 0) len = 1;
        i += len;
        if (!space) keep = i;
    }
    return s.substr(0, keep);
}

std::string_view jsTrim(std::string_view s) {
    return jsTrimEnd(jsTrimStart(s));
}

// Bytes above 0x7F are left alone, so UTF-8 characters stay whole and the length does not change.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Maps letters beyond ASCII too, so the byte length may change; invalid bytes do not survive the
// trip through QString.
std::string toLower(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

std::string toUpper(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUpper().toStdString();
}

}  // namespace reelmint
