/*
 * Escapes text byte by byte for a route segment and reads it back. A multi-byte character becomes
 * several escapes, so only a finished decode can be judged as UTF-8.
 */
#include "lib/uri_component.h"

#include "lib/text.h"

namespace reelmint {
namespace {

bool staysAsIs(char c) {
    if (isAsciiAlnum(c)) return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '!':
        case '~':
        case '*':
        case '\'':
        case '(':
        case ')':
            return true;
        default:
            return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encodeUriComponent(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (staysAsIs(c)) {
            out.push_back(c);
            continue;
        }
        // Unsigned, so the shift cannot give a negative index: 0xC3 splits into 12 and 3, "%C3".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> decodeUriComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs three bytes counted from i; "%4" leaves two and fails.
        if (text.size() - i < 3) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Compared as a whole, since repairing valid text changes nothing: "%C3%A9" passes, "%C3"
    // alone does not.
    if (toValidUtf8(out) != out) return std::nullopt;
    return out;
}

}  // namespace reelmint
