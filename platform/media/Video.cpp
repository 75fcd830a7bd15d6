/*
 * Opens a video through ffmpeg and turns its decoded frames into RGBA pictures. Open builds a
 * complete Impl and hands it to impl_ only after its last step, so a set impl_ means a working
 * decoder. NextFrame asks the codec for a picture, feeds it packets of the chosen stream until one
 * comes out, then converts it with a cached scaler. When the input runs out it drains the codec,
 * and once the video has ended it returns false until the next Open.
 */
#include "platform/media/Video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace plat {
namespace {

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace

struct VideoDecoder::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    // What sws was built for; NextFrame compares each frame with these to decide whether it can be
    // reused.
    int swsWidth = 0, swsHeight = 0, swsFormat = -1;
    double frameRate = 25.0;
    double duration = 0.0;
    double timeBase = 0.0;
    // Pictures returned so far, the clock for frames that carry no timestamp.
    int64_t framesOut = 0;
    bool flushing = false;
    bool ended = false;

    // These calls accept null members, so an Impl given up halfway through Open is released here
    // as well.
    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::Close() {
    impl_.reset();
}
bool VideoDecoder::IsOpen() const {
    return impl_ != nullptr;
}
int VideoDecoder::Width() const {
    // The codec's size. NextFrame goes by each frame's own size, so callers should lay out pixels
    // by the VideoFrame they receive.
    return impl_ ? impl_->codec->width : 0;
}
int VideoDecoder::Height() const {
    return impl_ ? impl_->codec->height : 0;
}
double VideoDecoder::FrameRate() const {
    return impl_ ? impl_->frameRate : 0.0;
}
double VideoDecoder::Duration() const {
    return impl_ ? impl_->duration : 0.0;
}

bool VideoDecoder::Open(const std::string& path, std::string* error) {
    Close();
    av_log_set_level(AV_LOG_ERROR);  // the decoders' chatter about recoverable oddities is not ours to show
    auto d = std::make_unique<Impl>();
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    int rc = avformat_open_input(&d->format, path.c_str(), nullptr, nullptr);
    if (rc < 0) return fail(AvError(rc));
    rc = avformat_find_stream_info(d->format, nullptr);
    if (rc < 0) return fail(AvError(rc));
    const AVCodec* decoder = nullptr;
    // Takes the stream ffmpeg ranks best and returns a decoder for it in the same call.
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d->stream < 0 || !decoder) return fail("no video stream");
    AVStream* st = d->format->streams[d->stream];
    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec) return fail("out of memory");
    rc = avcodec_parameters_to_context(d->codec, st->codecpar);
    if (rc < 0) return fail(AvError(rc));
    rc = avcodec_open2(d->codec, decoder, nullptr);
    if (rc < 0) return fail(AvError(rc));
    // Both sides must lie in 1 to 8192; the largest such picture takes 8192 * 8192 * 4 bytes, 256
    // MiB.
    if (d->codec->width <= 0 || d->codec->height <= 0 || d->codec->width > 8192 || d->codec->height > 8192)
        return fail("bad picture size");
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return fail("out of memory");
    const AVRational rate = av_guess_frame_rate(d->format, st, nullptr);
    // A rate of 30000/1001 gives about 29.97; an unknown one leaves the default of 25.
    if (rate.num > 0 && rate.den > 0) d->frameRate = av_q2d(rate);
    d->timeBase = av_q2d(st->time_base);
    // The stream's length counts time-base ticks: 180000 ticks of 1/90000 s are 2 s. The
    // container's, used when that is missing, counts microseconds.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        d->duration = static_cast<double>(st->duration) * d->timeBase;
    else if (d->format->duration > 0)
        d->duration = static_cast<double>(d->format->duration) / AV_TIME_BASE;
    impl_ = std::move(d);
    return true;
}

bool VideoDecoder::NextFrame(VideoFrame* out, std::string* error) {
    if (!impl_ || impl_->ended) return false;
    Impl& d = *impl_;
    // Ends the video for good. An empty reason is a normal end and leaves *error untouched.
    auto end = [&](const std::string& why) {
        d.ended = true;
        if (error && !why.empty()) *error = why;
        return false;
    };
    for (;;) {
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0) break;
        if (rc == AVERROR_EOF) return end("");
        if (rc != AVERROR(EAGAIN)) return end(AvError(rc));
        // A drained decoder has nothing more to ask for, so this ends the loop rather than reading
        // past the end again.
        if (d.flushing) return end("");
        // Feed the decoder the next packet of our stream.
        for (;;) {
            rc = av_read_frame(d.format, d.packet);
            if (rc < 0) {
                // A failed read counts as the end of the input. The null packet switches the codec
                // to draining, so the pictures it held back for reordering still come out.
                d.flushing = true;
                avcodec_send_packet(d.codec, nullptr);
                break;
            }
            // Packets of sound or other streams are released and passed over.
            if (d.packet->stream_index != d.stream) {
                av_packet_unref(d.packet);
                continue;
            }
            rc = avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
            if (rc < 0 && rc != AVERROR(EAGAIN)) return end(AvError(rc));
            break;
        }
    }

    const int w = d.frame->width;
    const int h = d.frame->height;
    if (!d.sws || w != d.swsWidth || h != d.swsHeight || d.frame->format != d.swsFormat) {
        // JPEG pictures come in the full-range formats, which the scaler wants named by their range.
        AVPixelFormat fmt = static_cast<AVPixelFormat>(d.frame->format);
        bool fullRange = d.frame->color_range == AVCOL_RANGE_JPEG;
        switch (fmt) {
            case AV_PIX_FMT_YUVJ420P: fmt = AV_PIX_FMT_YUV420P, fullRange = true; break;
            case AV_PIX_FMT_YUVJ422P: fmt = AV_PIX_FMT_YUV422P, fullRange = true; break;
            case AV_PIX_FMT_YUVJ444P: fmt = AV_PIX_FMT_YUV444P, fullRange = true; break;
            default: break;
        }
        sws_freeContext(d.sws);
        d.sws = sws_getContext(w, h, fmt, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!d.sws) {
            av_frame_unref(d.frame);
            return end("cannot convert the picture");
        }
        // The BT.601 matrix is used for source and destination alike, whatever the frame says of
        // itself.
        const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
        // The RGBA side is full range; brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed
        // point, leave the picture unadjusted.
        sws_setColorspaceDetails(d.sws, coeffs, fullRange ? 1 : 0, coeffs, 1, 0, 1 << 16, 1 << 16);
        d.swsWidth = w;
        d.swsHeight = h;
        // The frame's own format, not the renamed fmt; storing fmt would make a JPEG-range video
        // rebuild the scaler for each frame.
        d.swsFormat = d.frame->format;
    }
    out->width = w;
    out->height = h;
    // Widened before multiplying so the product is not computed in int. Passing the same
    // VideoFrame again reuses its storage.
    out->rgba.resize(static_cast<size_t>(w) * h * 4);
    uint8_t* dst[4] = {out->rgba.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(d.sws, d.frame->data, d.frame->linesize, 0, h, dst, dstStride);
    const int64_t pts = d.frame->best_effort_timestamp;
    // Without a timestamp the time comes from the count: the picture after 50 others at 25 a
    // second is at 2.0 s.
    out->time =
        pts != AV_NOPTS_VALUE ? static_cast<double>(pts) * d.timeBase : static_cast<double>(d.framesOut) / d.frameRate;
    ++d.framesOut;
    av_frame_unref(d.frame);
    return true;
}

}  // namespace plat
