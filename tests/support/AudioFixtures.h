// Sound fixtures for tests: tones written as WAV files or encoded with ffmpeg's libraries (MP3...),
// and level measurements of rendered stereo output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace testsupport {

// A sine tone, amplitude in 0..1, samples interleaved over channels (all channels equal).
inline std::vector<float> Tone(int rate, double seconds, double hz, double amplitude, int channels = 1) {
    // The frame count is rounded down. Half a second at 44100 gives 22050 frames, or 44100 floats
    // with two channels.
    size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<float> out(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        float v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return out;
}

// Appends the lowest bytes of v, low byte first: 0x1234 with 2 bytes becomes 34 12. bytes must be
// at most 4, the width of v.
inline void PutLe(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The bytes of a RIFF WAVE file with PCM samples of bits 8 or 16 (tag 1), or 32-bit float (tag 3).
inline std::string WavBytes(const std::vector<float>& samples, int rate, int channels, int bits = 16, int tag = 1) {
    std::string data;
    for (float f : samples) {
        // Clamping keeps the integer conversions below in range: 1.5 becomes 1.0 and is stored as
        // 32767 in 16 bits. Float output is clamped too.
        float c = f < -1.0f ? -1.0f : (f > 1.0f ? 1.0f : f);
        // Tag 3 writes four bytes per sample whatever bits says, so the caller must pass bits 32
        // with it for the header to agree.
        if (tag == 3) {
            uint32_t u;
            std::memcpy(&u, &c, 4);
            PutLe(data, u, 4);
        } else if (bits == 8) {
            // Eight-bit WAV samples are unsigned and centred on 128: -1 gives 1, 0 gives 128 and 1
            // gives 255.
            data.push_back(static_cast<char>(static_cast<uint8_t>(std::lround(c * 127.0f) + 128)));
        } else {
            PutLe(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0f))), 2);
        }
    }
    // Bytes per frame: stereo at 16 bits gives 4, and at 44100 the byte rate is then 176400.
    int blockAlign = channels * bits / 8;
    std::string fmt;
    PutLe(fmt, static_cast<uint32_t>(tag), 2);
    PutLe(fmt, static_cast<uint32_t>(channels), 2);
    PutLe(fmt, static_cast<uint32_t>(rate), 4);
    PutLe(fmt, static_cast<uint32_t>(rate * blockAlign), 4);
    PutLe(fmt, static_cast<uint32_t>(blockAlign), 2);
    PutLe(fmt, static_cast<uint32_t>(bits), 2);
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes but counts the pad byte. With the 16-byte
    // format chunk and 3 bytes of data it is 4 + 8 + 16 + 8 + 3 + 1 = 40, in a file of 48 bytes.
    PutLe(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size() + (data.size() & 1)), 4);
    out += "WAVEfmt ";
    PutLe(out, static_cast<uint32_t>(fmt.size()), 4);
    out += fmt;
    out += "data";
    // Chunks start on even offsets, so odd data is followed by a zero byte that this size does not
    // count.
    PutLe(out, static_cast<uint32_t>(data.size()), 4);
    out += data;
    if (data.size() & 1) out.push_back('\0');
    return out;
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and buffered data may fail only at this point,
    // so both results count.
    return std::fclose(f) == 0 && ok;
}

inline bool WriteWav(const std::string& path, const std::vector<float>& samples, int rate, int channels,
                     int bits = 16) {
    return WriteFile(path, WavBytes(samples, rate, channels, bits));
}

// Encodes samples (interleaved float, all channels) with ffmpeg into path; the container comes from
// the file name (".mp3" gives MP3 through libmp3lame, or MP2 when that encoder is missing).
inline bool EncodeAudioFile(const std::string& path, const std::vector<float>& samples, int rate, int channels) {
    // Setup steps run only while ok holds, and each failure falls through to the shared cleanup at
    // the end. Samples should lie within -1..1, since nothing here clamps them.
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, nullptr, path.c_str()) < 0 || !oc) return false;
    const AVCodec* codec = avcodec_find_encoder(oc->oformat->audio_codec);
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    AVStream* st = codec ? avformat_new_stream(oc, nullptr) : nullptr;
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = st && c;
    if (ok) {
        // Takes the first format the encoder lists; the fill loop below converts the floats to it.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        c->sample_rate = rate;
        av_channel_layout_default(&c->ch_layout, channels);
        c->bit_rate = 128000;
        c->time_base = AVRational{1, rate};
        // Some containers keep the codec's setup data in the file header instead of in the
        // packets. The encoder must know this before it is opened.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0;
    }
    if (ok) {
        // This is a request: writing the header may choose another time base for the stream, which
        // is why drain rescales each packet.
        st->time_base = c->time_base;
        ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Sends one frame, then writes out the packets that are ready, possibly none because encoders
    // buffer. A null frame tells the encoder to give up what it still holds.
    auto drain = [&](AVFrame* in) {
        if (avcodec_send_frame(c, in) < 0) return false;
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(oc, pkt) < 0) return false;
        }
        return true;
    };
    if (ok) {
        size_t total = samples.size() / static_cast<size_t>(channels);
        // A frame_size of 0 means the encoder takes frames of varying length, so 1024 is used.
        int chunk = c->frame_size > 0 ? c->frame_size : 1024;
        for (size_t pos = 0; ok && pos < total; pos += static_cast<size_t>(chunk)) {
            int n = static_cast<int>(std::min(static_cast<size_t>(chunk), total - pos));
            // The encoder may still hold a reference to the previous buffer, so each round drops
            // ours and gets a new one.
            av_frame_unref(frame);
            // A fixed-size encoder gets a full last frame padded with silence. For 2500 samples in
            // chunks of 1152, the last frame has 196 real samples and 956 zeros.
            frame->nb_samples = c->frame_size > 0 ? c->frame_size : n;
            frame->format = c->sample_fmt;
            av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
            frame->sample_rate = rate;
            if (av_frame_get_buffer(frame, 0) < 0) {
                ok = false;
                break;
            }
            bool planar = av_sample_fmt_is_planar(c->sample_fmt);
            AVSampleFormat packed = av_get_packed_sample_fmt(c->sample_fmt);
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int ch = 0; ch < channels; ++ch) {
                    float v = i < n ? samples[(pos + static_cast<size_t>(i)) * static_cast<size_t>(channels) +
                                              static_cast<size_t>(ch)]
                                    : 0.0f;
                    // Planar formats have one buffer per channel, packed ones interleave in buffer
                    // 0. Sample 5 of the second stereo channel is at index 5 of plane 1, or at
                    // index 11 of plane 0.
                    int plane = planar ? ch : 0;
                    int index = planar ? i : i * channels + ch;
                    uint8_t* base = frame->extended_data[plane];
                    // The 32-bit scale stays a little under 2^31, so that a sample of 1.0 still
                    // fits in int32_t.
                    if (packed == AV_SAMPLE_FMT_FLT)
                        reinterpret_cast<float*>(base)[index] = v;
                    else if (packed == AV_SAMPLE_FMT_S32)
                        reinterpret_cast<int32_t*>(base)[index] = static_cast<int32_t>(v * 2147483000.0f);
                    else
                        reinterpret_cast<int16_t*>(base)[index] = static_cast<int16_t>(v * 32767.0f);
                }
            }
            // Timestamps count samples, matching the time base of 1/rate.
            frame->pts = static_cast<int64_t>(pos);
            ok = drain(frame);
        }
        // The encoder is flushed before the trailer, or the last buffered packets would be missing
        // from the file.
        ok = ok && drain(nullptr) && av_write_trailer(oc) >= 0;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    // The file is closed while oc still exists, because its handle is stored there.
    if (oc && oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

// Root mean square of the left and right channels of interleaved stereo frames [from, to).
struct StereoLevel {
    double left = 0;
    double right = 0;
};
inline StereoLevel Level(const std::vector<float>& stereo, size_t from, size_t to) {
    StereoLevel l;
    // An empty range gives silence and avoids dividing by zero. Otherwise to must not exceed half
    // the vector's size.
    if (to <= from) return l;
    for (size_t i = from; i < to; ++i) {
        l.left += static_cast<double>(stereo[2 * i]) * stereo[2 * i];
        l.right += static_cast<double>(stereo[2 * i + 1]) * stereo[2 * i + 1];
    }
    // A sine of amplitude 1 measured over whole periods gives about 0.707.
    l.left = std::sqrt(l.left / static_cast<double>(to - from));
    l.right = std::sqrt(l.right / static_cast<double>(to - from));
    return l;
}

}  // namespace testsupport
