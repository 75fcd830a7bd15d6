// One encoder and muxer of ffmpeg's libraries, freed as a whole; shared by the media generators.
#pragma once

#include <filesystem>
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

    // Encodes one frame (null flushes) and writes what is ready; false with the reason in error.
    bool Send(AVFrame* f, std::string* error) {
        int rc = avcodec_send_frame(cc, f);
        if (rc < 0) return Fail("encode", rc, error);
        rc = Drain();
        return rc < 0 ? Fail("write", rc, error) : true;
    }

    // Flushes the encoder, closes the file at tmp and moves it to path, so a reader never sees half a file.
    bool Finish(const std::string& tmp, const std::string& path, const char* trailerName, std::string* error) {
        avcodec_send_frame(cc, nullptr);
        int rc = Drain();
        if (rc < 0) return Fail("write", rc, error);
        rc = av_write_trailer(oc);
        if (rc < 0) return Fail(trailerName, rc, error);
        avio_closep(&oc->pb);
        std::error_code ec;
        std::filesystem::rename(tmp, path, ec);
        if (ec) {
            *error = "rename " + tmp + ": " + ec.message();
            return false;
        }
        return true;
    }

private:
    static bool Fail(const char* what, int rc, std::string* error) {
        *error = std::string(what) + ": " + AvError(rc);
        return false;
    }
};

}  // namespace assetgen
