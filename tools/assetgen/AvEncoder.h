// One encoder and muxer of ffmpeg's libraries, freed as a whole; shared by the media generators.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace assetgen {

inline std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct Encoder {
    AVFormatContext* oc = nullptr;
    AVCodecContext* cc = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    AVStream* st = nullptr;

    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&cc);
        if (oc) {
            if (oc->pb) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }

    // Writes every packet the encoder has ready; 0 or an ffmpeg error code.
    int Drain() {
        for (;;) {
            int rc = avcodec_receive_packet(cc, pkt);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return rc;
            av_packet_rescale_ts(pkt, cc->time_base, st->time_base);
            pkt->stream_index = st->index;
            rc = av_interleaved_write_frame(oc, pkt);
            if (rc < 0) return rc;
        }
    }
};

}  // namespace assetgen
