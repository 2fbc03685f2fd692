/*
 * Reads a regular file once from start to end, feeding each chunk to SHA-256 and keeping the
 * leading bytes as it goes. Progress is reported between reads, on the calling thread. The content
 * id comes from the digest, which is finished only after the end of the file is reached.
 */
#include "host/lib/media_probe.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "lib/unique_fd.h"

namespace reelmint {

namespace {

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::uint64_t MIN_PROGRESS_STEP = 8ull << 20;

std::string osError(int err) {
    return std::generic_category().message(err);
}

// Lets unique_ptr free the digest context on every way out, throws included.
struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string hexPrefix(const unsigned char* bytes, std::size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High four bits first: 0x3f becomes "3f".
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 0xf];
    }
    return out;
}

}  // namespace

MediaProbe probeMediaBlocking(const std::string& path, std::uint64_t headBytes,
                              const ProbeProgress& onProgress) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int fd = file.get();
    if (fd < 0) throw std::runtime_error(path + ": " + osError(errno));
    struct ::stat st {};
    // Asks the open descriptor, not the path, so type and size belong to the very file being read.
    if (::fstat(fd, &st) != 0) throw std::runtime_error(osError(errno));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);

    const std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");

    MediaProbe probe;
    probe.size = size;
    probe.head.reserve(static_cast<qsizetype>(std::min(size, headBytes)));
    const auto chunk = std::make_unique_for_overwrite<unsigned char[]>(CHUNK);

    auto report = [&onProgress](std::uint64_t read, std::uint64_t total) {
        if (!onProgress) return;
        try {
            onProgress(read, total);
        } catch (...) {
            // A report that cannot be delivered never fails the probe.
        }
    };
    // Up to 800 MiB the 8 MiB minimum decides; above that, one hundredth of the size does. A 2000
    // MiB file reports about every 20 MiB.
    const std::uint64_t step = std::max(MIN_PROGRESS_STEP, size / 100);
    std::uint64_t read = 0;
    std::uint64_t due = step;
    std::uint64_t lastReported = 0;
    bool reported = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.get(), CHUNK);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(osError(errno));
        }
        if (n == 0) break;
        const auto got = static_cast<std::uint64_t>(n);
        const auto held = static_cast<std::uint64_t>(probe.head.size());
        // With a 1.5 MiB head and full 1 MiB reads, the first read adds 1 MiB, the second 0.5 MiB
        // and later ones nothing.
        if (held < headBytes)
            probe.head.append(reinterpret_cast<const char*>(chunk.get()),
                              static_cast<qsizetype>(std::min(got, headBytes - held)));
        if (EVP_DigestUpdate(digest.get(), chunk.get(), got) != 1)
            throw std::runtime_error("SHA-256 failed");
        read += got;
        if (read >= due) {
            report(read, size);
            reported = true;
            lastReported = read;
            // Counted from the bytes actually read, so an overshoot never brings two reports
            // closer than one step.
            due = read + step;
        }
    }
    // With full reads, a 20 MiB file reports at 8 and 16 MiB and gets its closing report here; a
    // 16 MiB file already ended on its full size, and a 5 MiB file stays silent.
    if (reported && lastReported < size) report(size, size);

    std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
    unsigned int sumLength = 0;
    if (EVP_DigestFinal_ex(digest.get(), sum.data(), &sumLength) != 1)
        throw std::runtime_error("SHA-256 failed");
    // Six digest bytes give the twelve hex digits.
    probe.id12 = hexPrefix(sum.data(), 6);
    return probe;
}

}  // namespace reelmint
