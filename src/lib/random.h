// The one source of randomness for ids, temp-file suffixes and hashes of chance. Tests
// install a seeded source so that every id they see is repeatable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace reelmint {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint32_t next32() = 0;
};

// A repeatable source for tests (and anything else that wants a fixed sequence).
std::shared_ptr<RandomSource> makeSeededRandom(std::uint64_t seed);

// Replaces the process-wide source; nullptr restores the default (seeded from the OS).
void setRandomSource(std::shared_ptr<RandomSource> source);

// A uniform integer in [0, bound).
std::uint32_t randomBelow(std::uint32_t bound);

// `n` characters from [0-9a-z] / [0-9a-f].
std::string randomBase36(std::size_t n);
std::string randomHex(std::size_t n);

// A version 4 UUID in its lower-case 8-4-4-4-12 form: the one generator of every UUID.
std::string randomUuid();

// Installs a seeded source for the lifetime of the object, then restores the default.
class ScopedRandomSeed {
public:
    explicit ScopedRandomSeed(std::uint64_t seed);
    ~ScopedRandomSeed();
    ScopedRandomSeed(const ScopedRandomSeed&) = delete;
    ScopedRandomSeed& operator=(const ScopedRandomSeed&) = delete;
};

}  // namespace reelmint
