#include "preview/video_source.h"

#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "lib/async.h"
#include "preview/decode_chain.h"
#include "preview/frame_buffer.h"

namespace reelmint {

namespace {
// How long frameAt waits for a frame that never comes out.
constexpr int FRAME_WAIT_MS = 3000;
}  // namespace

// The source's state, all on the owner's thread. Shared with the coroutines of frameAt and
// named weakly by the decode chain's calls, so that neither outlives what it touches.
class VideoSource::Core : public DecodeChainEvents, public std::enable_shared_from_this<Core> {
public:
    explicit Core(std::string url) : url_(std::move(url)) {}

    void start() {
        timer_.setSingleShot(true);
        timer_.callOnTimeout([weak = weak_from_this()] {
            if (auto core = weak.lock()) core->timedOut();
        });
        chain_ = DecodeChain::start(url_, weak_from_this());
    }

    const std::string& url() const { return url_; }
    Deferred<void> ready() const { return ready_; }
    const VideoIndex* index() const { return index_.get(); }
    int decoderStarts() const { return decoderStarts_; }
    int heldFrames() const { return static_cast<int>(buffer_.size()); }

    void pump(double seconds) {
        if (!usable()) return;
        const SampleTable& table = index_->table;
        const int i = table.targetIndex(seconds);
        keepTs_ = table.timestampUs(i);
        // Frames behind the one on screen go: a forward run holds the target and what
        // follows it (the frame shown is already in the caller's hands).
        buffer_.dropBefore(keepTs_, pendingTs());
        const int end = std::min(i + LOOKAHEAD + index_->heldBack, table.last());
        const bool buffered = buffer_.find(keepTs_) != nullptr;
        if (!(buffered && requestedIndex_ >= end)) {
            const int key = table.keyFrameBefore(i);
            if (needsRestart(i, key, keepTs_, buffered)) restart(key, keepTs_);
            feed(end);
        }
        updateDeliverFrom();
    }

    VideoFramePtr nearestFrame(double seconds) const {
        if (!usable()) return nullptr;
        const SampleTable& table = index_->table;
        return buffer_.nearest(table.timestampUs(table.targetIndex(seconds)));
    }

    // The frame at `seconds`, now or later through the returned value.
    Deferred<VideoFramePtr> request(double seconds) {
        Deferred<VideoFramePtr> result;
        if (!usable()) {
            result.resolve(nullptr);
            return result;
        }
        settlePending(nullptr);  // a newer request abandons the previous one
        const SampleTable& table = index_->table;
        const int i = table.targetIndex(seconds);
        const std::int64_t ts = table.timestampUs(i);
        if (VideoFramePtr frame = buffer_.find(ts)) {
            result.resolve(std::move(frame));
            return result;
        }
        const int key = table.keyFrameBefore(i);
        if (needsRestart(i, key, ts, false)) restart(key, ts);
        pending_ = Pending{ts, result};
        timer_.start(FRAME_WAIT_MS);
        updateDeliverFrom();
        feed(std::min(i + PUMP_MARGIN, table.last()));
        return result;
    }

    void idle() {
        settlePending(nullptr);
        if (!running_ && buffer_.size() == 0) return;
        endRun();
        chain_->release();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        settlePending(nullptr);
        endRun();
        index_.reset();
        chain_->close();
        chain_.reset();
        ready_.reject(std::make_exception_ptr(VideoSourceError("video source closed")));
    }

    // Calls from the decode chain.
    void indexLoaded(std::shared_ptr<const VideoIndex> index) override {
        if (closed_) return;
        index_ = std::move(index);
        ready_.resolve();
    }

    void indexFailed(std::string message) override {
        ready_.reject(std::make_exception_ptr(VideoSourceError(message)));
    }

    void frameDecoded(std::uint64_t epoch, VideoFramePtr frame) override {
        if (epoch != epoch_ || closed_) return;
        const std::int64_t ts = frame->timestampUs();
        maxOutputTs_ = std::max(maxOutputTs_, ts);
        buffer_.store(ts, frame);
        buffer_.evict(BUFFER_CAP, keepTs_, pendingTs());
        if (pending_ && pending_->ts == ts) settlePending(std::move(frame));
    }

    void runDrained(std::uint64_t epoch) override {
        if (epoch != epoch_) return;
        runStart_ = -1;  // a drained decoder takes a key frame next
        if (pending_) settlePending(buffer_.find(pending_->ts));
    }

    void runStopped(std::uint64_t epoch) override {
        if (epoch != epoch_) return;
        runStart_ = -1;
        settlePending(nullptr);
    }

    void decoderFailed(std::uint64_t epoch) override {
        if (epoch != epoch_) return;
        settlePending(nullptr);
        running_ = false;
        runStart_ = -1;
    }

private:
    struct Pending {
        std::int64_t ts;
        Deferred<VideoFramePtr> settle;
    };

    bool usable() const { return !closed_ && index_ && !index_->table.empty(); }

    std::optional<std::int64_t> pendingTs() const {
        return pending_ ? std::optional(pending_->ts) : std::nullopt;
    }

    // A new run is needed without a decoder or run, before the run's key frame, past the
    // next key frame (the frames between need no decoding), or for a frame the run has
    // passed or will not deliver.
    bool needsRestart(int i, int key, std::int64_t ts, bool buffered) const {
        return !running_ || runStart_ < 0 || i < runStart_ || key > requestedIndex_ + 1 ||
               (!buffered && ts <= maxOutputTs_) || ts < deliverFrom_;
    }

    void restart(int key, std::int64_t fromTs) {
        buffer_.clear();
        ++decoderStarts_;
        running_ = true;
        runStart_ = key;
        requestedIndex_ = key - 1;
        maxOutputTs_ = -1;
        drainQueued_ = false;
        ++epoch_;
        deliverFrom_ = fromTs;
        chain_->setEpoch(epoch_);
        chain_->setDeliverFrom(deliverFrom_);
        chain_->restart(epoch_, key);
    }

    void endRun() {
        buffer_.clear();
        running_ = false;
        runStart_ = -1;
        requestedIndex_ = -1;
        maxOutputTs_ = -1;
        keepTs_ = -1;
        drainQueued_ = false;
        ++epoch_;
        if (chain_) chain_->setEpoch(epoch_);
    }

    // Feeds up to sample `to` after what is already requested; reaching the last sample
    // also drains the decoder, whose last frames would otherwise never come out.
    void feed(int to) {
        const int from = requestedIndex_ + 1;
        if (from > to) return;
        requestedIndex_ = to;
        const bool drain = to == index_->table.last() && !drainQueued_;
        drainQueued_ = drainQueued_ || drain;
        chain_->feed(epoch_, from, to, drain);
    }

    // Frames before the one on screen, and before the one a request waits for, are of no
    // use: the chain need not convert them.
    void updateDeliverFrom() {
        if (!running_) return;
        std::int64_t from = keepTs_;
        if (pending_) from = std::min(from, pending_->ts);
        if (from <= deliverFrom_) return;
        deliverFrom_ = from;
        chain_->setDeliverFrom(deliverFrom_);
    }

    void settlePending(VideoFramePtr frame) {
        if (!pending_) return;
        Deferred<VideoFramePtr> settle = pending_->settle;
        pending_.reset();
        timer_.stop();
        settle.resolve(std::move(frame));
    }

    void timedOut() {
        if (pending_) settlePending(buffer_.find(pending_->ts));
    }

    const std::string url_;
    Deferred<void> ready_;
    std::shared_ptr<DecodeChain> chain_;
    std::shared_ptr<const VideoIndex> index_;
    bool closed_ = false;

    FrameBuffer buffer_;
    int decoderStarts_ = 0;
    bool running_ = false;
    int runStart_ = -1;        // key frame the run began at; -1: no run
    int requestedIndex_ = -1;  // last sample handed to the chain for feeding
    std::uint64_t epoch_ = 0;
    std::int64_t maxOutputTs_ = -1;
    std::int64_t keepTs_ = -1;
    std::int64_t deliverFrom_ = 0;
    bool drainQueued_ = false;
    std::optional<Pending> pending_;
    QTimer timer_;
};

namespace {

QCoro::Task<void> awaitReady(Deferred<void> ready) {
    co_await ready;
}

QCoro::Task<VideoFramePtr> awaitFrame(std::shared_ptr<VideoSource::Core> core, double seconds) {
    Deferred<void> ready = core->ready();
    try {
        co_await ready;
    } catch (const VideoSourceError&) {
        co_return VideoFramePtr();
    }
    Deferred<VideoFramePtr> frame = core->request(seconds);
    co_return co_await frame;
}

}  // namespace

VideoSource::VideoSource(std::string url) : core_(std::make_shared<Core>(std::move(url))) {
    core_->start();
}

VideoSource::~VideoSource() {
    core_->close();
}

const std::string& VideoSource::url() const {
    return core_->url();
}

QCoro::Task<void> VideoSource::whenReady() const {
    return awaitReady(core_->ready());
}

void VideoSource::pump(double seconds) {
    core_->pump(seconds);
}

VideoFramePtr VideoSource::nearestFrame(double seconds) const {
    return core_->nearestFrame(seconds);
}

QCoro::Task<VideoFramePtr> VideoSource::frameAt(double seconds) {
    return awaitFrame(core_, seconds);
}

void VideoSource::idle() {
    core_->idle();
}

void VideoSource::close() {
    core_->close();
}

std::optional<FrameDims> VideoSource::dims() const {
    const VideoIndex* index = core_->index();
    return index ? std::optional(index->dims) : std::nullopt;
}

double VideoSource::duration() const {
    const VideoIndex* index = core_->index();
    return index ? index->duration : 0.0;
}

int VideoSource::decoderStarts() const {
    return core_->decoderStarts();
}

int VideoSource::heldFrames() const {
    return core_->heldFrames();
}

std::int64_t VideoSource::indexBytesRead() const {
    const VideoIndex* index = core_->index();
    return index ? index->bytesRead : 0;
}

}  // namespace reelmint
