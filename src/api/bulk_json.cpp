#include "api/bulk_json.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace reelmint::detail {
namespace {

// A set-aside string stands in the parsed text as "\u0000<index>". JSON text cannot hold a
// raw NUL inside a string, so a parsed string starting with NUL is one of ours, unless the
// text spells it with an escape (then nothing is set aside).
constexpr std::string_view ESCAPED_NUL = "\\u0000";

constexpr std::array<bool, 256> makeAlphabet() {
    std::array<bool, 256> in{};
    for (const char c :
         std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
        in[static_cast<unsigned char>(c)] = true;
    return in;
}
constexpr std::array<bool, 256> ALPHABET = makeAlphabet();

bool isJsonWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The closing quote of the string whose content goes on at `from` (text.size() when it is
// never closed).
std::size_t stringEnd(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return text.size();
}

void restore(Json& value, std::vector<std::string>& lifted) {
    if (value.is_string()) {
        std::string& s = value.get_ref<std::string&>();
        if (s.empty() || s[0] != '\0') return;
        std::size_t index = 0;
        const auto [end, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), index);
        if (ec == std::errc() && end == s.data() + s.size() && index < lifted.size())
            s = std::move(lifted[index]);
        return;
    }
    if (value.is_structured())
        for (Json& item : value) restore(item, lifted);
}

}  // namespace

std::optional<Json> parseJsonWithBulkStrings(std::string text) {
    if (text.size() < BULK_STRING_MIN_BYTES || text.find(ESCAPED_NUL) != std::string::npos)
        return parseJson(text);
    std::string reduced;
    std::vector<std::string> lifted;
    std::size_t copied = 0;  // text before this is in `reduced`
    std::size_t at = 0;
    while (at < text.size()) {
        const void* quote = std::memchr(text.data() + at, '"', text.size() - at);
        if (!quote) break;
        const std::size_t open = std::size_t(static_cast<const char*>(quote) - text.data());
        std::size_t i = open + 1;
        while (i < text.size() && ALPHABET[static_cast<unsigned char>(text[i])]) ++i;
        if (i < text.size() && text[i] == '"' && i - open - 1 >= BULK_STRING_MIN_BYTES) {
            std::size_t next = i + 1;
            while (next < text.size() && isJsonWhitespace(text[next])) ++next;
            if (next >= text.size() || text[next] != ':') {  // a value, not a key
                if (reduced.empty()) reduced.reserve(text.size() / 8 + 64);
                reduced.append(text, copied, open - copied);
                reduced += "\"\\u0000" + std::to_string(lifted.size()) + "\"";
                lifted.emplace_back(text, open + 1, i - open - 1);
                copied = i + 1;
                at = i + 1;
                continue;
            }
        }
        at = stringEnd(text, i) + 1;
    }
    if (lifted.empty()) return parseJson(text);
    reduced.append(text, copied);
    text = std::string();  // the copies in `lifted` are all that is needed now
    std::optional<Json> parsed = parseJson(reduced);
    if (parsed) restore(*parsed, lifted);
    return parsed;
}

}  // namespace reelmint::detail
