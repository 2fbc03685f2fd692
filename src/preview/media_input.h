// The one way the preview reads a media file in process. A "URL" here is an absolute path:
// it is opened read-only and without blocking, refused unless it is a regular file (a FIFO
// would block a decode thread forever), and handed to libavformat through an AVIOContext of
// our own, so no protocol of libavformat's opens anything and nested opens (external data
// references) are refused. The descriptor can be let go between uses; the next read opens
// the path again and accepts only the same file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace reelmint {

// The demuxer of the ISO base media file format (MP4, MOV and kin), by all of its names.
inline constexpr const char* ISO_BMFF_DEMUXER = "mov,mp4,m4a,3gp,3g2,mj2";

struct MediaInputError {
    enum class Kind {
        Io,      // the file could not be read: `text` says why
        Budget,  // the read budget ran out before the demuxer was done
        Demuxer  // the demuxer refused the bytes: `text` is its reason
    };
    Kind kind = Kind::Io;
    std::string text;
};

class MediaInput {
public:
    struct Config {
        const char* format = nullptr;           // the demuxer to use; nullptr probes
        const char* formatWhitelist = nullptr;  // demuxers a probe may pick
        std::int64_t readBudget = 0;            // bytes the open may read; 0: no limit
    };

    // The opened container, or nullptr with `error` filled.
    static std::unique_ptr<MediaInput> open(const std::string& path, const Config& config,
                                            MediaInputError* error);
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    AVFormatContext* format() const { return format_; }

    // Further reads fail once `bytes` more have been read; 0 lifts the limit.
    void setReadBudget(std::int64_t bytes);
    bool budgetExhausted() const { return budgetHit_; }

    // Byte ranges (begin, end) the demuxer walks but whose contents nobody needs: reads
    // inside them are answered with zeros without touching the file. Empty: none.
    void setPlaceholderRanges(std::vector<std::pair<std::int64_t, std::int64_t>> ranges);

    // Reads straight into the caller's memory and seeks without reading ahead: once the
    // demuxer only fetches samples, bytes between them (other tracks) are never read.
    void setDirectReads(bool direct);

    // Lets the descriptor go; the next read opens the path again.
    void closeFile();
    bool fileOpen() const { return fd_ >= 0; }

    // Bytes read from the file so far (any thread may ask).
    std::int64_t bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
    // Why the last failed read failed; "" when none has.
    const std::string& readFailure() const { return readFailure_; }

private:
    explicit MediaInput(std::string path);
    bool ensureFile();
    int read(std::uint8_t* buffer, int size);
    std::int64_t seek(std::int64_t offset, int whence);
    static int readPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence);

    std::string path_;
    int fd_ = -1;
    bool identified_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::int64_t position_ = 0;
    std::int64_t budgetEnd_ = 0;  // bytesRead() at which reads stop; 0: none
    bool budgetHit_ = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> placeholders_;
    std::int64_t madeUp_ = 0;     // zeros handed out for placeholder ranges
    std::int64_t madeUpEnd_ = 0;  // ... after which reads fail
    std::string readFailure_;
    std::atomic<std::int64_t> bytesRead_{0};
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// libavformat's text for an error code.
std::string avErrorText(int code);

// The index of the first picture stream that is not cover art, with every other stream
// set to be skipped unread; -1 when there is none.
int selectVideoStream(AVFormatContext& format);

// Clockwise quarter turns the stream's display matrix asks for (see displayQuarterTurns).
int streamQuarterTurns(const AVStream& stream);

}  // namespace reelmint
