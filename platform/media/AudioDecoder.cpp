/*
 * Decodes the sound stream of a media file to interleaved 16-bit samples with FFmpeg. Open sets up
 * demuxer, decoder and resampler; Read then hands out samples from a buffer, pending, and calls
 * Refill when it runs dry. Refill pulls packets through the decoder, and Convert appends the
 * resampled frames to pending. At the end the stages are drained in order: demuxer, decoder,
 * resampler. DecodeAudioFile runs the whole chain for one file. Open must succeed before Read or
 * Rewind can work.
 */
#include "platform/media/AudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace plat {

namespace {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}  // namespace

// Holds the FFmpeg objects and the decoding position. A non-null codec is what marks the decoder
// as open, so every failure path in Open ends in Free.
struct AudioDecoder::Impl {
    std::string path;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int rate = 0;
    int channels = 0;
    bool inputDone = false;    // the demuxer has no more packets; the decoder was flushed
    bool decoderDone = false;  // the decoder gave its last frame
    bool swrDrained = false;
    std::vector<int16_t> pending;  // converted samples not yet handed out
    // Index into pending counted in single samples, not frames; one stereo frame moves it by 2.
    size_t pendingPos = 0;

    // Also serves a half-finished Open, since the FFmpeg free functions accept null and reset the
    // pointers. The three end flags are left alone; Open sets them once it has succeeded.
    void Free() {
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
        stream = -1;
        rate = channels = 0;
        pending.clear();
        pendingPos = 0;
    }

    // Reads rate, channels and codec, so these must be set first. Input and output rate are the
    // same; only the sample format and the channel layout change.
    bool MakeResampler(std::string* error) {
        AVChannelLayout inLayout;
        if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&inLayout, std::max(1, codec->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&inLayout, &codec->ch_layout);
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        swr_free(&swr);
        int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout, codec->sample_fmt,
                                     codec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0 || swr_init(swr) < 0) {
            if (error) *error = "cannot convert the sound of " + path;
            return false;
        }
        return true;
    }

    // Converts a decoded frame (or, with null, what the resampler still holds) into pending.
    bool Convert(const AVFrame* in) {
        int inSamples = in ? in->nb_samples : 0;
        // An upper bound on the output, counted per channel. It is 0 when there is nothing to
        // convert or drain, which is not an error.
        int room = swr_get_out_samples(swr, inSamples);
        if (room <= 0) return true;
        // Drops the samples already handed out, so pendingPos must return to 0 with it. With 100
        // samples, pendingPos 60, two channels and room 50, 40 samples stay and the buffer grows
        // to 140; if 48 frames arrive, it is cut to 136.
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(pendingPos));
        pendingPos = 0;
        size_t old = pending.size();
        pending.resize(old + static_cast<size_t>(room) * static_cast<size_t>(channels));
        uint8_t* outPtr = reinterpret_cast<uint8_t*>(pending.data() + old);
        int got =
            swr_convert(swr, &outPtr, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inSamples);
        if (got < 0) {
            pending.resize(old);
            return false;
        }
        pending.resize(old + static_cast<size_t>(got) * static_cast<size_t>(channels));
        return true;
    }

    // Fills pending with more samples. False at the end or on an error (error set).
    bool Refill(bool* failed) {
        while (!decoderDone) {
            int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                bool ok = Convert(frame);
                av_frame_unref(frame);
                if (!ok) {
                    *failed = true;
                    return false;
                }
                // A frame can yield no output while the resampler holds it back; the loop then
                // goes on to the next one.
                if (pending.size() > pendingPos) return true;
                continue;
            }
            if (rc == AVERROR_EOF) {
                decoderDone = true;
                break;
            }
            // EAGAIN wants the next packet; a broken frame is skipped the same way.
            if (inputDone) {
                // After the flush no packet can follow, so any other result has to end the loop or
                // it would never stop.
                decoderDone = true;
                break;
            }
            rc = av_read_frame(format, packet);
            if (rc < 0) {
                // Any read error counts as the end of the input, so a cut-off file still plays up
                // to that point. The null packet makes the decoder release the frames it has
                // delayed.
                inputDone = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // Packets of other streams, such as video, are dropped.
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
        if (!swrDrained) {
            // Set before converting, so the resampler is drained once even if that fails.
            swrDrained = true;
            if (!Convert(nullptr)) {
                *failed = true;
                return false;
            }
            if (pending.size() > pendingPos) return true;
        }
        return false;
    }
};

AudioDecoder::AudioDecoder() : impl_(std::make_unique<Impl>()) {}
AudioDecoder::~AudioDecoder() {
    Close();
}

void AudioDecoder::Close() {
    impl_->Free();
}
bool AudioDecoder::IsOpen() const {
    return impl_->codec != nullptr;
}
int AudioDecoder::SampleRate() const {
    return impl_->rate;
}
int AudioDecoder::Channels() const {
    return impl_->channels;
}

bool AudioDecoder::Open(const std::string& path, std::string* error) {
    // ffmpeg's notes about the files it reads are not for the player's terminal.
    static std::once_flag quiet;
    // The log level is global to the process, so setting it once is enough.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    Close();
    Impl& d = *impl_;
    d.path = path;
    int rc = avformat_open_input(&d.format, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        if (error) *error = "cannot open " + path + ": " + AvError(rc);
        d.Free();
        return false;
    }
    rc = avformat_find_stream_info(d.format, nullptr);
    if (rc < 0) {
        if (error) *error = "cannot read " + path + ": " + AvError(rc);
        d.Free();
        return false;
    }
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) {
        if (error) *error = path + " holds no sound that can be decoded";
        d.Free();
        return false;
    }
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar) < 0 ||
        avcodec_open2(d.codec, decoder, nullptr) < 0 || d.codec->sample_rate <= 0) {
        if (error) *error = "cannot decode the sound of " + path;
        d.Free();
        return false;
    }
    // The file's sample rate is kept. Mono stays mono and any other channel count becomes stereo,
    // so six channels come out as two. MakeResampler below depends on both values.
    d.rate = d.codec->sample_rate;
    d.channels = d.codec->ch_layout.nb_channels == 1 ? 1 : 2;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame || !d.MakeResampler(error)) {
        if (error && error->empty()) *error = "out of memory";
        d.Free();
        return false;
    }
    d.inputDone = d.decoderDone = d.swrDrained = false;
    return true;
}

// Counts in frames and returns fewer than asked only at the end or on a failure. Returns -1 when
// nothing is open or a failure comes before the first frame; later failures return the frames
// already copied.
int AudioDecoder::Read(int16_t* out, int frames) {
    Impl& d = *impl_;
    if (!d.codec || frames <= 0) return d.codec ? 0 : -1;
    int done = 0;
    while (done < frames) {
        size_t available = (d.pending.size() - d.pendingPos) / static_cast<size_t>(d.channels);
        if (available == 0) {
            bool failed = false;
            if (!d.Refill(&failed)) {
                if (failed && done == 0) return -1;
                break;
            }
            continue;
        }
        // With 300 stereo frames pending and 1000 wanted, take is 300 and count 600 samples; the
        // next round refills.
        size_t take = std::min(available, static_cast<size_t>(frames - done));
        size_t count = take * static_cast<size_t>(d.channels);
        std::memcpy(out + static_cast<size_t>(done) * static_cast<size_t>(d.channels), d.pending.data() + d.pendingPos,
                    count * sizeof(int16_t));
        d.pendingPos += count;
        done += static_cast<int>(take);
    }
    if (d.pendingPos == d.pending.size()) {
        d.pending.clear();
        d.pendingPos = 0;
    }
    return done;
}

bool AudioDecoder::Rewind(std::string* error) {
    Impl& d = *impl_;
    if (!d.codec) {
        if (error) *error = "no file is open";
        return false;
    }
    int rc = av_seek_frame(d.format, -1, 0, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        // A stream that cannot seek starts again from a fresh open.
        std::string path = d.path;
        return Open(path, error);
    }
    // The decoder still holds frames from the old position; they must go along with pending, or
    // they would be heard after the jump.
    avcodec_flush_buffers(d.codec);
    d.pending.clear();
    d.pendingPos = 0;
    d.inputDone = d.decoderDone = d.swrDrained = false;
    // A new resampler discards the samples the old one held back, and it can be fed again after
    // having been drained.
    return d.MakeResampler(error);
}

// out is untouched when the file cannot be opened; if decoding fails later, it keeps the samples
// gathered so far.
bool DecodeAudioFile(const std::string& path, PcmAudio* out, std::string* error) {
    AudioDecoder decoder;
    if (!decoder.Open(path, error)) return false;
    out->sampleRate = decoder.SampleRate();
    out->channels = decoder.Channels();
    out->samples.clear();
    std::vector<int16_t> chunk(4096 * static_cast<size_t>(out->channels));
    for (;;) {
        int got = decoder.Read(chunk.data(), 4096);
        if (got < 0) {
            if (error) *error = "cannot decode " + path;
            return false;
        }
        if (got == 0) break;
        // got counts frames: 1000 stereo frames append 2000 samples, and the rest of chunk is
        // stale.
        out->samples.insert(out->samples.end(), chunk.begin(), chunk.begin() + got * out->channels);
    }
    return true;
}

}  // namespace plat
