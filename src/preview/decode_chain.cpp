#include "preview/decode_chain.h"

#include <QThread>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "preview/decode_pool.h"
#include "preview/frame_convert.h"
#include "preview/media_input.h"
#include "preview/video_limits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace reelmint {

namespace {

// Frame threads never help past this many.
constexpr int MAX_THREADS = 8;
// Rows per colour conversion thread.
constexpr int CONVERT_ROWS = 256;
// Packets passed over after a seek to reach the key frame asked for.
constexpr int MAX_SKIPPED_PACKETS = 4096;
// Failed receives in a row after which a decoder is taken to have nothing more.
constexpr int MAX_RECEIVE_ERRORS = 16;

const char* const NO_INDEX = "no sample index found (no moov)";
const char* const NO_VIDEO = "no video track in file";
const char* const NO_CONFIG = "no codec description (avcC/hvcC) in file";

std::atomic<int> threadLimit{0};

bool previewableCodec(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_VP8 ||
           id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1;
}

// A decoder for the stream; `threads` frame threads. Null when it cannot be opened.
AVCodecContext* openDecoder(const AVStream& stream, const AVCodec& codec, int threads) {
    AVCodecContext* ctx = avcodec_alloc_context3(&codec);
    if (!ctx) return nullptr;
    if (avcodec_parameters_to_context(ctx, stream.codecpar) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    ctx->pkt_timebase = stream.time_base;
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(ctx, &codec, nullptr) < 0) avcodec_free_context(&ctx);
    return ctx;
}

// The track's samples in decode order, from the demuxer's index and its packets; nullopt
// when the two disagree or the reading budget runs out.
//
// Composition times exist only on packets, so this walks every packet of the track without
// reading sample data: the demuxer is handed zeros for the bytes of every track's samples
// (the parser is off and the other tracks are discarded, so nothing looks at them), and
// only the box structure between them is read for real.
std::optional<std::vector<Sample>> scanSamples(MediaInput& input, int streamIndex) {
    AVFormatContext* format = input.format();
    AVStream* stream = format->streams[streamIndex];
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int count = avformat_index_get_entries_count(format->streams[i]);
        for (int k = 0; k < count; ++k) {
            const AVIndexEntry* e = avformat_index_get_entry(format->streams[i], k);
            ranges.emplace_back(e->pos, e->pos + e->size);
        }
    }
    input.setPlaceholderRanges(std::move(ranges));
    format->flags |= AVFMT_FLAG_NOPARSE;

    std::vector<Sample> samples;
    samples.reserve(
        static_cast<std::size_t>(std::max(avformat_index_get_entries_count(stream), 0)));
    AVPacket* packet = av_packet_alloc();
    bool consistent = packet != nullptr;
    while (consistent && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == streamIndex) {
            const AVIndexEntry* e =
                avformat_index_get_entry(stream, static_cast<int>(samples.size()));
            if (!e || e->pos != packet->pos) {
                consistent = false;
            } else {
                Sample s;
                s.dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : e->timestamp;
                s.cts = packet->pts != AV_NOPTS_VALUE ? packet->pts : s.dts;
                s.duration = packet->duration;
                s.offset = e->pos;
                s.size = e->size;
                s.isSync = e->flags & AVINDEX_KEYFRAME;
                s.discard =
                    (e->flags & AVINDEX_DISCARD_FRAME) || (packet->flags & AV_PKT_FLAG_DISCARD);
                samples.push_back(s);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const bool budgetHit = input.budgetExhausted();
    input.setPlaceholderRanges({});
    input.setReadBudget(0);
    format->flags &= ~AVFMT_FLAG_NOPARSE;
    if (!consistent || budgetHit) return std::nullopt;
    return samples;
}

}  // namespace

void setDecodeThreadLimit(int threads) {
    threadLimit.store(std::max(threads, 0));
}

struct DecodeChain::Decoding {
    std::unique_ptr<MediaInput> input;
    int stream = -1;
    const AVCodec* codec = nullptr;
    int threads = 1;
    std::shared_ptr<const VideoIndex> index;

    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    FrameConverter converter;
    int next = -1;         // the sample the demuxer gives next in this run
    bool broken = false;   // the run can go no further
    bool drained = false;  // the decoder was flushed: a new run must start
    bool closed = false;

    ~Decoding() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
};

std::shared_ptr<DecodeChain> DecodeChain::start(std::string path,
                                                std::weak_ptr<DecodeChainEvents> events) {
    std::shared_ptr<DecodeChain> chain(new DecodeChain(std::move(path), std::move(events)));
    chain->enqueue([raw = chain.get()](Decoding& d) { raw->load(d); });
    return chain;
}

DecodeChain::DecodeChain(std::string path, std::weak_ptr<DecodeChainEvents> events)
    : path_(std::move(path)),
      events_(std::move(events)),
      receiver_(new QObject()),
      decoding_(std::make_unique<Decoding>()) {}

DecodeChain::~DecodeChain() {
    // Normally close() has deleted it on the owner's thread already.
    if (receiver_) receiver_->deleteLater();
}

void DecodeChain::enqueue(std::function<void(Decoding&)> step) {
    std::lock_guard lock(queueMutex_);
    steps_.push_back(std::move(step));
    if (scheduled_) return;
    scheduled_ = true;
    decodePool().start([self = shared_from_this()] { self->runNext(); });
}

void DecodeChain::runNext() {
    std::function<void(Decoding&)> step;
    {
        std::lock_guard lock(queueMutex_);
        step = std::move(steps_.front());
        steps_.pop_front();
    }
    try {
        step(*decoding_);
    } catch (...) {
        // A failed step ends only itself; the chain goes on with the next.
    }
    std::lock_guard lock(queueMutex_);
    if (steps_.empty()) {
        scheduled_ = false;
        return;
    }
    // One step per task, so that every source's chain gets its turn on the pool.
    decodePool().start([self = shared_from_this()] { self->runNext(); });
}

void DecodeChain::post(std::function<void(DecodeChainEvents&)> call) {
    std::lock_guard lock(outletMutex_);
    if (!receiver_) return;
    QMetaObject::invokeMethod(
        receiver_,
        [events = events_, call = std::move(call)] {
            if (auto owner = events.lock()) call(*owner);
        },
        Qt::QueuedConnection);
}

void DecodeChain::restart(std::uint64_t epoch, int key) {
    enqueue([this, epoch, key](Decoding& d) { doRestart(d, epoch, key); });
}

void DecodeChain::feed(std::uint64_t epoch, int from, int to, bool drain) {
    enqueue([this, epoch, from, to, drain](Decoding& d) { doFeed(d, epoch, from, to, drain); });
}

void DecodeChain::release() {
    enqueue([](Decoding& d) { releaseDecoding(d); });
}

void DecodeChain::close() {
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(outletMutex_);
        std::swap(receiver, receiver_);
    }
    delete receiver;  // drops the calls still queued for the owner
    enqueue([](Decoding& d) {
        releaseDecoding(d);
        d.input.reset();
        d.index.reset();
        d.closed = true;
    });
}

void DecodeChain::releaseDecoding(Decoding& d) {
    avcodec_free_context(&d.decoder);
    d.converter.reset();
    if (d.input) d.input->closeFile();
    d.next = -1;
    d.broken = false;
    d.drained = false;
}

void DecodeChain::load(Decoding& d) {
    auto fail = [this, &d](std::string message) {
        d.input.reset();
        post([message](DecodeChainEvents& e) { e.indexFailed(message); });
    };
    MediaInputError error;
    d.input = MediaInput::open(path_, {"mov", ISO_BMFF_DEMUXER, INDEX_BUDGET}, &error);
    if (!d.input) {
        if (error.kind == MediaInputError::Kind::Io)
            return fail("range read failed: " + error.text);
        return fail(NO_INDEX);
    }
    d.stream = selectVideoStream(*d.input->format());
    if (d.stream < 0) return fail(NO_VIDEO);
    AVStream* stream = d.input->format()->streams[d.stream];
    const AVCodecParameters& par = *stream->codecpar;
    const bool needsConfig = par.codec_id == AV_CODEC_ID_H264 || par.codec_id == AV_CODEC_ID_HEVC;
    if (!previewableCodec(par.codec_id) || (needsConfig && par.extradata_size <= 0))
        return fail(NO_CONFIG);
    d.codec = avcodec_find_decoder(par.codec_id);
    if (!d.codec) return fail(NO_CONFIG);

    std::optional<std::vector<Sample>> samples = scanSamples(*d.input, d.stream);
    if (!samples || samples->empty()) return fail(NO_INDEX);
    d.input->setDirectReads(true);

    std::int64_t startCts = stream->start_time;
    if (startCts == AV_NOPTS_VALUE) {
        startCts = std::numeric_limits<std::int64_t>::max();
        for (const Sample& s : *samples)
            if (!s.discard) startCts = std::min(startCts, s.cts);
        if (startCts == std::numeric_limits<std::int64_t>::max()) startCts = samples->front().cts;
    }
    auto index = std::make_shared<VideoIndex>();
    index->table =
        SampleTable(std::move(*samples), stream->time_base.num, stream->time_base.den, startCts);

    // Frames a decoder holds back: the stream's reordering, as the decoder itself sees it
    // when that is more. Frame threads add one each, and all of it must stay within the
    // margin frameAt feeds past its target.
    AVCodecContext* probe = openDecoder(*stream, *d.codec, 1);
    if (!probe) return fail(NO_CONFIG);
    const int reorder =
        std::max({index->table.reorderDepth(), par.video_delay, probe->has_b_frames, 0});
    avcodec_free_context(&probe);
    const int limit = threadLimit.load() > 0 ? threadLimit.load() : MAX_THREADS;
    d.threads = std::clamp(
        std::min({QThread::idealThreadCount(), PUMP_MARGIN + 1 - reorder, limit}), 1, MAX_THREADS);
    index->heldBack = d.threads - 1 + reorder;
    // Colour conversion in bands of about 256 rows: a 1080-line picture in four.
    d.converter.setThreads(std::clamp(par.height / CONVERT_ROWS, 1, d.threads));

    index->quarterTurns = streamQuarterTurns(*stream);
    index->dims = turnedDims({par.width, par.height}, index->quarterTurns);
    // In floating point: a damaged table's durations may add up past any integer.
    double units = static_cast<double>(stream->duration);
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) {
        units = 0;
        for (const Sample& s : index->table.samples())
            units += static_cast<double>(std::max<std::int64_t>(s.duration, 0));
    }
    index->duration = units * av_q2d(stream->time_base);
    index->bytesRead = d.input->bytesRead();

    d.input->closeFile();  // no descriptor while idle
    d.index = index;
    post([index](DecodeChainEvents& e) { e.indexLoaded(index); });
}

void DecodeChain::doRestart(Decoding& d, std::uint64_t epoch, int key) {
    if (d.closed || !d.index || epoch != epoch_.load(std::memory_order_acquire)) return;
    const SampleTable& table = d.index->table;
    if (key < 0 || key > table.last()) return;
    if (!d.packet) d.packet = av_packet_alloc();
    if (!d.frame) d.frame = av_frame_alloc();
    if (!d.decoder && d.packet && d.frame) {
        d.decoder = openDecoder(*d.input->format()->streams[d.stream], *d.codec, d.threads);
    } else if (d.decoder) {
        avcodec_flush_buffers(d.decoder);
    }
    if (!d.decoder) {
        post([epoch](DecodeChainEvents& e) { e.decoderFailed(epoch); });
        return;
    }
    d.drained = false;
    d.broken = false;
    d.next = key;
    const Sample& s = table.samples()[static_cast<std::size_t>(key)];
    const int flags = AVSEEK_FLAG_BACKWARD | (s.isSync ? 0 : AVSEEK_FLAG_ANY);
    if (av_seek_frame(d.input->format(), d.stream, s.dts, flags) < 0) {
        d.broken = true;
        post([epoch](DecodeChainEvents& e) { e.runStopped(epoch); });
    }
}

void DecodeChain::doFeed(Decoding& d, std::uint64_t epoch, int from, int to, bool drain) {
    auto current = [&] { return epoch == epoch_.load(std::memory_order_acquire); };
    if (d.closed || !d.decoder || d.broken || d.drained || !current()) return;
    auto stop = [&] {
        d.broken = true;
        post([epoch](DecodeChainEvents& e) { e.runStopped(epoch); });
    };
    if (from != d.next) return stop();
    for (int i = from; i <= to; ++i) {
        if (!current()) return;
        if (!readSample(d, i)) return stop();
        d.next = i + 1;
        // A packet the decoder rejects is passed over, as ffmpeg passes it over.
        int rc = avcodec_send_packet(d.decoder, d.packet);
        while (rc == AVERROR(EAGAIN)) {
            decode(d, epoch, false);
            rc = avcodec_send_packet(d.decoder, d.packet);
            if (rc == AVERROR(EAGAIN)) break;  // the decoder took nothing out: give up on it
        }
        av_packet_unref(d.packet);
        decode(d, epoch, false);
    }
    if (!drain || !current()) return;
    avcodec_send_packet(d.decoder, nullptr);
    decode(d, epoch, true);
    d.drained = true;
    post([epoch](DecodeChainEvents& e) { e.runDrained(epoch); });
}

bool DecodeChain::readSample(Decoding& d, int index) {
    const std::int64_t expected = d.index->table.samples()[static_cast<std::size_t>(index)].offset;
    AVFormatContext* format = d.input->format();
    for (int skipped = 0;;) {
        av_packet_unref(d.packet);
        if (av_read_frame(format, d.packet) < 0) return false;
        if (d.packet->stream_index != d.stream) continue;
        if (d.packet->pos == expected) return true;
        // A seek may land a few packets early; anything else means the file changed.
        if (d.packet->pos < 0 || d.packet->pos > expected || ++skipped > MAX_SKIPPED_PACKETS)
            return false;
    }
}

void DecodeChain::decode(Decoding& d, std::uint64_t epoch, bool draining) {
    int errors = 0;
    while (errors < MAX_RECEIVE_ERRORS) {
        const int rc = avcodec_receive_frame(d.decoder, d.frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) {
            // A frame that failed to decode: ffmpeg goes on with the next one.
            ++errors;
            if (!draining) return;
            continue;
        }
        errors = 0;
        deliver(d, epoch);
        av_frame_unref(d.frame);
    }
}

void DecodeChain::deliver(Decoding& d, std::uint64_t epoch) {
    if (epoch != epoch_.load(std::memory_order_acquire)) return;
    std::int64_t ts = d.frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = d.frame->pts;
    if (ts == AV_NOPTS_VALUE) return;
    const std::int64_t us = d.index->table.toMicros(ts);
    if (us < deliverFrom_.load(std::memory_order_acquire)) return;
    VideoFramePtr frame = d.converter.convert(*d.frame, d.index->quarterTurns, us);
    if (!frame) return;
    post([epoch, frame = std::move(frame)](DecodeChainEvents& e) { e.frameDecoded(epoch, frame); });
}

}  // namespace reelmint
