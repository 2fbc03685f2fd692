/*
 * Feeds libavformat from a file descriptor that the class manages itself. open() checks the path,
 * opens the file, wraps it in an AVIOContext and starts the demuxer, which then pulls bytes
 * through readPacket and seekPacket into read() and seek(). Both work on position_ rather than the
 * descriptor's own offset, so the descriptor can be closed and reopened midway. read() also
 * applies the byte budget and the placeholder ranges, and records the cause of a failure in
 * budgetHit_ or readFailure_, from which open() picks the kind of error to report.
 */
#include "preview/media_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "preview/frame_convert.h"
#include "preview/video_limits.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace reelmint {

namespace {

// Small enough that finding an index behind a large media data box reads little more than
// the box headers: the demuxer seeks past the data instead of reading it.
constexpr int IO_BUFFER_BYTES = 64 * 1024;

// Installed as the context's io_open, the hook a demuxer calls when it wants a further file; the
// error makes that open fail.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

}  // namespace

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int selectVideoStream(AVFormatContext& format) {
    int chosen = -1;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream* st = format.streams[i];
        // The first match wins and later video streams are discarded too: with cover art at 0,
        // video at 1 and 3 and audio at 2, the result is 1, and 0, 2 and 3 are skipped.
        if (chosen < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            chosen = static_cast<int>(i);
        else
            st->discard = AVDISCARD_ALL;
    }
    return chosen;
}

int streamQuarterTurns(const AVStream& stream) {
    std::size_t size = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // A display matrix is nine 32-bit integers, 36 bytes. A missing or shorter block is passed on
    // as null, so it is never read past its end.
    return displayQuarterTurns(size >= 9 * sizeof(std::int32_t) ? matrix : nullptr);
}

MediaInput::MediaInput(std::string path) : path_(std::move(path)) {}

MediaInput::~MediaInput() {
    // The demuxer goes first, while the io_ it points to still exists. Because of
    // AVFMT_FLAG_CUSTOM_IO, closing it leaves io_ for us to free.
    if (format_) avformat_close_input(&format_);
    if (io_) {
        // Freed through the context, since libavformat may have replaced the buffer allocated in
        // open(); avio_context_free does not release it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    closeFile();
}

std::unique_ptr<MediaInput> MediaInput::open(const std::string& path, const Config& config,
                                             MediaInputError* error) {
    // On each failing return `input` goes out of scope, and its destructor releases whatever was
    // set up by then.
    auto fail = [error](MediaInputError::Kind kind, std::string text) {
        if (error) *error = MediaInputError{kind, std::move(text)};
        return nullptr;
    };
    // A NUL inside the path would cut it short at c_str(), so a different file would be opened.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return fail(MediaInputError::Kind::Io, "not an absolute file path");

    std::unique_ptr<MediaInput> input(new MediaInput(path));
    if (!input->ensureFile()) return fail(MediaInputError::Kind::Io, input->readFailure_);
    // Set before the demuxer starts, so the bytes read while probing count against it.
    input->setReadBudget(config.readBudget);

    auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_BYTES));
    if (!buffer) return fail(MediaInputError::Kind::Io, "out of memory");
    input->io_ = avio_alloc_context(buffer, IO_BUFFER_BYTES, 0, input.get(), &readPacket, nullptr,
                                    &seekPacket);
    if (!input->io_) {
        // The destructor reaches the buffer only through io_, which is still null here.
        av_free(buffer);
        return fail(MediaInputError::Kind::Io, "out of memory");
    }
    input->io_->seekable = AVIO_SEEKABLE_NORMAL;

    AVFormatContext* format = avformat_alloc_context();
    if (!format) return fail(MediaInputError::Kind::Io, "out of memory");
    format->pb = input->io_;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = &refuseNestedOpen;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    if (config.formatWhitelist)
        av_dict_set(&options, "format_whitelist", config.formatWhitelist, 0);
    const AVInputFormat* forced = config.format ? av_find_input_format(config.format) : nullptr;
    const int rc = avformat_open_input(&format, "", forced, &options);  // frees it on failure
    av_dict_free(&options);
    if (rc < 0) {
        // rc may only be what the demuxer made of a failed read, so the causes recorded by read()
        // are asked first.
        if (input->budgetHit_) return fail(MediaInputError::Kind::Budget, "read budget exhausted");
        if (!input->readFailure_.empty())
            return fail(MediaInputError::Kind::Io, input->readFailure_);
        return fail(MediaInputError::Kind::Demuxer, avErrorText(rc));
    }
    input->format_ = format;
    return input;
}

void MediaInput::setReadBudget(std::int64_t bytes) {
    // The limit is an absolute count: with 1000 bytes already read, a budget of 500 stops reads at
    // 1500. Placeholder zeros do not count.
    budgetEnd_ = bytes > 0 ? bytesRead() + bytes : 0;
    budgetHit_ = false;
}

void MediaInput::setPlaceholderRanges(std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
    // Sorting lets one pass merge overlapping or touching ranges, which leaves begins and ends
    // both ascending, as the search in read() needs. In a file of 450 bytes, (150,300), (400,500),
    // (100,200) become (100,300), (400,450).
    std::sort(ranges.begin(), ranges.end());
    placeholders_.clear();
    // Nothing is made up past the end of the file: a damaged index may claim samples there.
    const std::int64_t size = ranges.empty() ? 0 : seek(0, AVSEEK_SIZE);
    // Nor much more than the file holds: a damaged index may name one range many times.
    madeUp_ = 0;
    madeUpEnd_ = std::max<std::int64_t>(size, 0) + INDEX_BUDGET;
    for (auto [begin, end] : ranges) {
        end = std::min(end, size);
        if (end <= begin) continue;
        if (!placeholders_.empty() && begin <= placeholders_.back().second)
            placeholders_.back().second = std::max(placeholders_.back().second, end);
        else
            placeholders_.emplace_back(begin, end);
    }
}

void MediaInput::setDirectReads(bool direct) {
    io_->direct = direct ? 1 : 0;
}

void MediaInput::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool MediaInput::ensureFile() {
    if (fd_ >= 0) return true;
    // O_NONBLOCK makes opening a FIFO return at once, so the type check below gets to refuse it.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        readFailure_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asked of the descriptor, not the path, so the file checked is the file read even if the path
    // changes in between.
    if (::fstat(fd, &st) != 0) {
        readFailure_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        readFailure_ = "not a regular file";
        ::close(fd);
        return false;
    }
    // The first successful open fixes device and inode; each later one must match them, or
    // position_ and the demuxer's index would be applied to another file.
    if (identified_ && (st.st_dev != device_ || st.st_ino != inode_)) {
        readFailure_ = "the file was replaced";
        ::close(fd);
        return false;
    }
    identified_ = true;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    fd_ = fd;
    return true;
}

int MediaInput::read(std::uint8_t* buffer, int size) {
    size = static_cast<int>(std::min<std::int64_t>(size, INDEX_CHUNK));
    if (budgetEnd_ > 0) {
        const std::int64_t left = budgetEnd_ - bytesRead();
        if (left <= 0) {
            budgetHit_ = true;
            return AVERROR(EIO);
        }
        // Shortened so the budget is not overshot: with the end at 1500 and 1400 bytes read, a
        // request for 4096 becomes 100.
        size = static_cast<int>(std::min<std::int64_t>(size, left));
    }
    if (!placeholders_.empty()) {
        // The first range that ends after the position either holds it or lies ahead.
        auto it = std::upper_bound(
            placeholders_.begin(), placeholders_.end(), position_,
            [](std::int64_t pos, const auto& range) { return pos < range.second; });
        if (it != placeholders_.end()) {
            if (it->first <= position_) {
                if (madeUp_ >= madeUpEnd_) {
                    budgetHit_ = true;
                    return AVERROR(EIO);
                }
                // Stops at the end of the range: in (100,300) at position 250, a request for 100
                // bytes gets 50 zeros, and the next call goes to the file.
                const int n =
                    static_cast<int>(std::min<std::int64_t>(size, it->second - position_));
                madeUp_ += n;
                std::memset(buffer, 0, static_cast<std::size_t>(n));
                position_ += n;
                return n;
            }
            // A real read stops where the next range begins, so bytes inside a range are not
            // fetched.
            size = static_cast<int>(std::min<std::int64_t>(size, it->first - position_));
        }
    }
    if (!ensureFile()) return AVERROR(EIO);
    ssize_t n;
    do {
        n = ::pread(fd_, buffer, static_cast<std::size_t>(size), position_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        readFailure_ = std::strerror(errno);
        return AVERROR(EIO);
    }
    // libavformat expects the end of the file as this code, not as a count of 0.
    if (n == 0) return AVERROR_EOF;
    position_ += n;
    bytesRead_.fetch_add(n, std::memory_order_relaxed);
    return static_cast<int>(n);
}

std::int64_t MediaInput::seek(std::int64_t offset, int whence) {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        if (!ensureFile()) return AVERROR(EIO);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return AVERROR(errno);
        // A size query returns without moving position_, which setPlaceholderRanges relies on.
        if (whence == AVSEEK_SIZE) return st.st_size;
        offset += st.st_size;
    } else if (whence == SEEK_CUR) {
        offset += position_;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    // A position past the end is accepted; the next read there reports the end of the file.
    position_ = offset;
    return position_;
}

int MediaInput::readPacket(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<MediaInput*>(opaque)->read(buffer, size);
}

std::int64_t MediaInput::seekPacket(void* opaque, std::int64_t offset, int whence) {
    return static_cast<MediaInput*>(opaque)->seek(offset, whence);
}

}  // namespace reelmint
