#include "api/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace reelmint {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Whole groups of 3 bytes per OpenSSL call, so a length always fits its int.
constexpr std::size_t ENCODE_SLICE = std::size_t(3) << 24;

// Bit 24 marks a byte outside the alphabet; the rest is the character's 6 bits moved into
// place for its position in a group of four, so a group decodes with three ORs.
constexpr std::uint32_t INVALID = 1u << 24;
using Table = std::array<std::uint32_t, 256>;

constexpr std::array<Table, 4> makeTables() {
    std::array<Table, 4> tables{};
    for (Table& t : tables)
        for (std::uint32_t& v : t) v = INVALID;
    for (std::uint32_t i = 0; i < ALPHABET.size(); ++i) {
        const auto c = static_cast<unsigned char>(ALPHABET[i]);
        tables[0][c] = i << 18;
        tables[1][c] = i << 12;
        tables[2][c] = i << 6;
        tables[3][c] = i;
    }
    return tables;
}
constexpr std::array<Table, 4> TABLES = makeTables();

bool isAsciiWhitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Decodes text of the alphabet alone (white space and padding already gone); false for any
// other character or a lone final character.
bool decodeInto(std::string& out, std::string_view text) {
    if (text.size() % 4 == 1) return false;
    const std::size_t whole = text.size() / 4 * 4;
    const std::size_t rest = text.size() - whole;
    out.resize(whole / 4 * 3 + (rest == 0 ? 0 : rest - 1));
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < whole; i += 4, o += 3) {
        const std::uint32_t v =
            TABLES[0][in[i]] | TABLES[1][in[i + 1]] | TABLES[2][in[i + 2]] | TABLES[3][in[i + 3]];
        seen |= v;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    }
    if (rest > 0) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < rest; ++k) v |= TABLES[k][in[whole + k]];
        seen |= v;
        // The low bits of a partial group are dropped, as browsers do.
        o[0] = static_cast<unsigned char>(v >> 16);
        if (rest == 3) o[1] = static_cast<unsigned char>(v >> 8);
    }
    return (seen & INVALID) == 0;
}

// One or two "=" end a text whose length is a multiple of four.
std::string_view withoutPadding(std::string_view text) {
    if (text.size() % 4 != 0) return text;
    if (text.ends_with("==")) return text.substr(0, text.size() - 2);
    if (text.ends_with('=')) return text.substr(0, text.size() - 1);
    return text;
}

}  // namespace

void appendB64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    // Four characters per started group of three, and the terminating NUL OpenSSL writes.
    out.resize(start + (bytes.size() + 2) / 3 * 4 + 1);
    auto* o = reinterpret_cast<unsigned char*>(out.data() + start);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(ENCODE_SLICE, bytes.size() - at);
        o += EVP_EncodeBlock(o, in + at, int(n));
        at += n;
    }
    out.resize(out.size() - 1);
}

std::string toB64(std::string_view bytes) {
    std::string out;
    appendB64(out, bytes);
    return out;
}

std::optional<std::string> fromB64(std::string_view text) {
    std::string out;
    // Media comes without white space: one pass decodes it. Anything else takes the
    // careful path below.
    if (decodeInto(out, withoutPadding(text))) return out;
    if (std::none_of(text.begin(), text.end(), isAsciiWhitespace)) return std::nullopt;
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text)
        if (!isAsciiWhitespace(c)) compact.push_back(c);
    if (decodeInto(out, withoutPadding(compact))) return out;
    return std::nullopt;
}

}  // namespace reelmint
