/*
 * Derives short hex names from UTF-8 text by running one hash loop over its UTF-16 units, twice
 * with different seeds for shortHash and once for keyHash.
 */
#include "lib/short_hash.h"

#include <fmt/format.h>

#include <QString>
#include <cstdint>

namespace reelmint {

namespace {

constexpr std::uint32_t FNV_PRIME = 0x01000193u;

std::uint32_t fnv1a(const QString& units, std::uint32_t seed) {
    std::uint32_t hash = seed;
    for (const QChar unit : units) hash = (hash ^ unit.unicode()) * FNV_PRIME;
    return hash;
}

QString unitsOf(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

std::string shortHash(std::string_view text) {
    const QString units = unitsOf(text);
    // Keeps the whole first hash and four digits of the second.
    return fmt::format("{:08x}{:08x}", fnv1a(units, 0x811C9DC5u), fnv1a(units, FNV_PRIME))
        .substr(0, 12);
}

std::string keyHash(std::string_view text) {
    return fmt::format("{:08x}", fnv1a(unitsOf(text), 0x811C9DC5u));
}

}  // namespace reelmint
