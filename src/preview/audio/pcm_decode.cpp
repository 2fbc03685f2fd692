/*
 * Decodes the best audio stream of a file into one PCM buffer in memory. Packets go from the input
 * to the decoder, decoded frames go to the Converter, and the Converter appends resampled stereo
 * to the buffer. At the end the decoder is drained first and the resampler second, because the
 * decoder's last frames still have to pass through the resampler. Setup failures, conversion
 * errors and an abort seen while reading return null.
 */
#include "preview/audio/pcm_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>

#include "preview/media_input.h"

namespace reelmint {

namespace {

// The libav free functions take the address of a pointer and null it; these deleters hand them
// their own copy, so unique_ptr can own the objects on every return path.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Sets up the resampler from the first frame, whose format, rate and layout it then assumes for
// the later ones. It writes into a buffer it does not own, which must outlive it.
class Converter {
public:
    explicit Converter(PcmBuffer& out) : out_(out) {}

    bool add(const AVFrame* frame) {
        if (!swr_) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            AVChannelLayout in{};
            // Some streams give only a channel count. They get the default layout for that count,
            // and a count of zero is taken as mono.
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
                frame->ch_layout.nb_channels == 0)
                av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
            else
                av_channel_layout_copy(&in, &frame->ch_layout);
            SwrContext* raw = nullptr;
            const int made = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, MIX_RATE, &in,
                                                 static_cast<AVSampleFormat>(frame->format),
                                                 frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&in);
            swr_.reset(raw);
            // The context is handed to swr_ before this check, so a failed setup frees it too.
            if (made < 0 || swr_init(swr_.get()) < 0) return false;
        }
        return convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    // Without a single frame there is no resampler and nothing to flush, which counts as success
    // and leaves the buffer empty.
    bool flush() { return !swr_ || convert(nullptr, 0); }

private:
    bool convert(const std::uint8_t** in, int count) {
        // This is an upper bound that includes samples held back inside the resampler. The buffer
        // grows by it and is then cut to what was really written: 1024 frames at 44.1 kHz become
        // about 1115 at 48 kHz. A null input with count 0 empties the tail.
        const int room = swr_get_out_samples(swr_.get(), count);
        if (room < 0) return false;
        if (room == 0) return true;
        const std::size_t at = out_.samples.size();
        out_.samples.resize(at + static_cast<std::size_t>(room) * 2);
        auto* dst = reinterpret_cast<std::uint8_t*>(out_.samples.data() + at);
        const int got = swr_convert(swr_.get(), &dst, room, in, count);
        if (got < 0) return false;
        out_.samples.resize(at + static_cast<std::size_t>(got) * 2);
        return true;
    }

    PcmBuffer& out_;
    std::unique_ptr<SwrContext, SwrFree> swr_;
};

}  // namespace

PcmPtr decodePcmFile(const std::string& path, const AbortSignalPtr& signal) {
    MediaInputError error;
    std::unique_ptr<MediaInput> input = MediaInput::open(path, {}, &error);
    if (!input) return nullptr;
    AVFormatContext* format = input->format();
    if (avformat_find_stream_info(format, nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) return nullptr;
    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder ||
        avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;

    auto pcm = std::make_shared<PcmBuffer>();
    Converter converter(*pcm);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const auto drain = [&]() {
        // Any nonzero result ends the loop, whether the decoder wants more input, has finished or
        // has failed. Only a conversion error makes drain() return false.
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const bool ok = converter.add(frame.get());
            av_frame_unref(frame.get());
            if (!ok) return false;
        }
        return true;
    };
    // A read error ends this loop just as the end of the file does, and what was decoded up to
    // there is kept.
    while (av_read_frame(format, packet.get()) >= 0) {
        if (signal && signal->aborted()) return nullptr;
        const bool ours = packet->stream_index == stream;
        if (ours) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (ours && !drain()) return nullptr;
    }
    // A null packet tells the decoder that no more input follows, so that it releases the frames
    // it still holds.
    avcodec_send_packet(decoder.get(), nullptr);
    if (!drain() || !converter.flush()) return nullptr;
    // The vector may have reserved more than it uses while growing.
    pcm->samples.shrink_to_fit();
    return pcm;
}

}  // namespace reelmint
