/*
 * Decodes the first picture of a still image file on the decode pool and returns it as an upright
 * frame with its display size. The coroutine queues the blocking work, which opens the file under
 * a demuxer list and a byte ceiling, feeds one stream's packets to a decoder and converts the
 * first frame that comes out. Failures found on the way are thrown as ImageLoadError with the
 * source and a reason.
 */
#include "preview/loader.h"

#include <memory>

#include "lib/async.h"
#include "lib/paths.h"
#include "preview/decode_pool.h"
#include "preview/frame_convert.h"
#include "preview/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace reelmint {

namespace {

// Demuxers of the still formats the preview shows itself (AVIF is an ISO-BMFF file).
const std::string STILL_DEMUXERS =
    std::string("png_pipe,jpeg_pipe,webp_pipe,gif,bmp_pipe,") + ISO_BMFF_DEMUXER;

// ffmpeg's free functions take the address of a pointer and null it, so the deleters pass their
// own copy. Owning the objects this way lets fail() throw at any step without leaking them.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

[[noreturn]] void fail(const std::string& source, const std::string& reason) {
    throw ImageLoadError("asset fetch failed (" + reason + ") for " + source);
}

LoadedImage decodeImageFile(const std::string& source) {
    MediaInputError error;
    // A still is read whole: the same ceiling as any whole-file read.
    std::unique_ptr<MediaInput> input =
        MediaInput::open(source, {nullptr, STILL_DEMUXERS.c_str(), MAX_HEAP_READ_BYTES}, &error);
    if (!input) {
        if (error.kind == MediaInputError::Kind::Io) fail(source, error.text);
        fail(source, error.kind == MediaInputError::Kind::Budget ? "file too large"
                                                                 : "unsupported image format");
    }
    AVFormatContext* format = input->format();

    const int streamIndex = selectVideoStream(*format);
    if (streamIndex < 0) fail(source, "no picture in file");
    const AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) fail(source, "unsupported image codec");
    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!decoder || !packet || !frame) fail(source, "out of memory");
    if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        fail(source, "bad image parameters");
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = 1;
    int rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0) fail(source, avErrorText(rc));

    // The first picture out of the decoder; at the end of the input it is drained.
    bool ended = false;
    // Receiving comes before reading, so another packet is read only when the decoder asks for
    // input.
    for (;;) {
        rc = avcodec_receive_frame(decoder.get(), frame.get());
        if (rc == 0) break;
        // EAGAIN asks for more input, which cannot come once the input has ended; the flag keeps
        // that case from looping forever.
        if (rc != AVERROR(EAGAIN) || ended) fail(source, "no picture could be decoded");
        rc = av_read_frame(format, packet.get());
        if (rc < 0) {
            // av_read_frame returns a negative code for failures as well as for the end, so both
            // failures are ruled out before draining.
            if (input->budgetExhausted()) fail(source, "file too large");
            if (!input->readFailure().empty()) fail(source, input->readFailure());
            ended = true;
            // A null packet starts draining, which releases a picture the decoder was still
            // holding back.
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        // A packet the decoder refuses is passed over; the next one may decode.
        if (packet->stream_index == streamIndex) avcodec_send_packet(decoder.get(), packet.get());
        // Each packet read must be unreferenced, including those of other streams; the decoder
        // keeps its own reference to what it needs.
        av_packet_unref(packet.get());
    }

    FrameConverter converter;
    VideoFramePtr bitmap = converter.convert(*frame, streamQuarterTurns(*stream), 0);
    if (!bitmap) fail(source, "the picture could not be converted");
    // Read before the move below, because braces evaluate left to right and would empty bitmap
    // first.
    const FrameDims dims{bitmap->width(), bitmap->height()};
    return LoadedImage{std::move(bitmap), dims};
}

}  // namespace

QCoro::Task<LoadedImage> loadImage(std::string source) {
    // The lambda holds its own copy of source, so the pool thread does not depend on the
    // coroutine's.
    auto decode = runInPool([source] { return decodeImageFile(source); }, &decodePool());
    LoadedImage image = co_await std::move(decode);
    co_return image;
}

}  // namespace reelmint
