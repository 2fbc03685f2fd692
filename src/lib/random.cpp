/*
 * Draws bounded numbers, id strings and UUIDs from one process-wide generator that can be replaced
 * at run time. A single mutex guards both the drawing and the replacing. The string helpers lock
 * once per character through randomBelow, so threads may interleave their draws, while randomUuid
 * takes its four words under one lock.
 */
#include "lib/random.h"

#include <mutex>
#include <random>

namespace reelmint {

namespace {

class Mt19937Source final : public RandomSource {
public:
    explicit Mt19937Source(std::uint64_t seed) : engine_(seed) {}
    // The engine's 32-bit values may come in a wider type, so the cast loses nothing.
    std::uint32_t next32() override { return static_cast<std::uint32_t>(engine_()); }

private:
    std::mt19937 engine_;
};

std::uint64_t osSeed() {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}

// Callers must hold sourceMutex for as long as they use the reference, since setRandomSource may
// destroy the old source.
std::shared_ptr<RandomSource>& currentSource() {
    static std::shared_ptr<RandomSource> source = std::make_shared<Mt19937Source>(osSeed());
    return source;
}

std::string randomFrom(std::string_view alphabet, std::size_t n) {
    std::string out;
    out.reserve(n);
    // The mutex must not be held here: randomBelow locks it, and std::mutex is not recursive.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(alphabet[randomBelow(static_cast<std::uint32_t>(alphabet.size()))]);
    return out;
}

}  // namespace

std::shared_ptr<RandomSource> makeSeededRandom(std::uint64_t seed) {
    return std::make_shared<Mt19937Source>(seed);
}

void setRandomSource(std::shared_ptr<RandomSource> source) {
    std::lock_guard lock(sourceMutex());
    currentSource() = source ? std::move(source) : std::make_shared<Mt19937Source>(osSeed());
}

std::uint32_t randomBelow(std::uint32_t bound) {
    // Keeps a bound of 0 away from the modulo; no value is drawn.
    if (bound <= 1) return 0;
    std::lock_guard lock(sourceMutex());
    auto& source = *currentSource();
    // Rejection sampling keeps the draw uniform for bounds that do not divide 2^32.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    std::uint32_t v = 0;
    // For bound 10 the limit is 4294967290, a multiple of 10, so the six values from there up are
    // drawn again.
    do {
        v = source.next32();
    } while (v >= limit);
    return v % bound;
}

std::string randomBase36(std::size_t n) {
    return randomFrom("0123456789abcdefghijklmnopqrstuvwxyz", n);
}

std::string randomHex(std::size_t n) {
    return randomFrom("0123456789abcdef", n);
}

std::string randomUuid() {
    std::uint8_t bytes[16];
    {
        std::lock_guard lock(sourceMutex());
        auto& source = *currentSource();
        for (int i = 0; i < 16; i += 4) {
            const std::uint32_t v = source.next32();
            // Shifting out the low byte first gives the same UUID for a seed whatever the
            // machine's byte order.
            for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0x0f]);
    }
    return out;
}

ScopedRandomSeed::ScopedRandomSeed(std::uint64_t seed) {
    setRandomSource(makeSeededRandom(seed));
}

// Restores the default, not the source that was there before, so an inner scope's end also ends
// the outer one's seed.
ScopedRandomSeed::~ScopedRandomSeed() {
    setRandomSource(nullptr);
}

}  // namespace reelmint
