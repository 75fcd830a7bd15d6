// The launcher's music: a short synthesised loop (pad, bass, arpeggio and drums in A minor), encoded as
// MP3 through libmp3lame in libavcodec.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "tools/assetgen/AvEncoder.h"
#include "tools/assetgen/Generator.h"

namespace {

using assetgen::AvError;
using assetgen::Encoder;

constexpr int kRate = 44100;
constexpr double kBpm = 112.0;
// Eight bars hold the four chords once at two bars each. At 112 beats a minute the 32 beats come
// to 756000 samples.
constexpr int kBars = 8;
constexpr double kPi = 3.14159265358979323846;

// Note 69 is 440 Hz and twelve steps double the pitch, so 57 gives 220 Hz.
double NoteHz(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Noise from a linear congruential generator that relies on 32-bit wraparound. The top 24 bits are
// scaled to -1 up to just below 1, and the fixed start value makes each run give the same sound.
struct Lcg {
    uint32_t s = 0x1234567u;
    double Next() {
        s = s * 1664525u + 1013904223u;
        return static_cast<double>(s >> 8) / 8388608.0 - 1.0;
    }
};

// Renders the loop twice and keeps the second pass, so echoes from its end run on into its start.
void Synthesise(std::vector<float>* left, std::vector<float>* right) {
    const double beat = 60.0 / kBpm;
    const int loopLen = static_cast<int>(std::lround(kBars * 4 * beat * kRate));
    // Am, F, C, G: root notes and chord tones.
    const int roots[4] = {45, 41, 48, 43};
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
    const int arp[8] = {0, 1, 2, 1, 0, 2, 1, 2};
    std::vector<double> l(static_cast<size_t>(loopLen) * 2), r(l.size());
    Lcg noise;
    double lp = 0.0;
    for (int n = 0; n < loopLen * 2; ++n) {
        // The voices take their time from i, so both passes play the same notes. The filter state
        // lp and the noise generator run on across the boundary.
        const int i = n % loopLen;
        const double t = static_cast<double>(i) / kRate;
        const double beats = t / beat;
        const int bar = static_cast<int>(beats / 4.0);
        const int chord = (bar / 2) % 4;
        const double inBeat = beats - std::floor(beats);
        const double eighth = beats * 2.0 - std::floor(beats * 2.0);
        const double sixteenth = beats * 4.0 - std::floor(beats * 4.0);

        // Pad: three detuned saw-like voices per chord tone, gently filtered.
        double pad = 0.0;
        for (int k = 0; k < 3; ++k) {
            for (double detune : {-0.004, 0.0, 0.005}) {
                const double ph = t * NoteHz(chords[chord][k]) * (1.0 + detune);
                pad += (ph - std::floor(ph)) * 2.0 - 1.0;
            }
        }
        // A one-pole low-pass that moves 6 percent of the way to the new value per sample.
        // Dividing by 9, the number of voices, keeps its input within -1..1.
        lp += 0.06 * (pad / 9.0 - lp);
        const double padOut = lp * 0.5;

        // Bass: octave pulses on the eighths.
        const int bassNote = roots[chord] + ((static_cast<int>(beats * 2.0) % 2) ? 12 : 0) - 12;
        const double bph = t * NoteHz(bassNote);
        const double bass = std::sin(2 * kPi * bph) * 0.6 + (bph - std::floor(bph) < 0.5 ? 0.15 : -0.15);
        const double bassOut = bass * std::exp(-eighth * 3.0) * 0.35;

        // Arpeggio on sixteenths, an octave up, panned across.
        const int step = static_cast<int>(beats * 4.0) % 8;
        const double aph = t * NoteHz(chords[chord][arp[step]] + 12);
        const double arpOut =
            std::sin(2 * kPi * aph + 0.8 * std::sin(4 * kPi * aph)) * std::exp(-sixteenth * 5.0) * 0.16;
        // Swings between 0.15 and 0.85 once every 8 beats. The loop's 32 beats are a multiple of
        // that, so the position joins up at the seam.
        const double pan = 0.5 + 0.35 * std::sin(beats * kPi / 4.0);

        // Kick on the beats, hat off the beats.
        const double kickT = inBeat * beat;
        // The phase is the integral of a falling pitch, 55 + 60 * exp(-30 t) Hz, so the drum drops
        // from 115 towards 55 Hz without a click. Multiplying time by a changing frequency would
        // not give this sweep.
        const double kick = std::sin(2 * kPi * (55.0 * kickT + 60.0 * (1 - std::exp(-kickT * 30.0)) / 30.0)) *
                            std::exp(-kickT * 9.0) * 0.55;
        // Seconds since the off-beat eighth began. On the other eighths the 10 makes the decay
        // below practically zero, which silences the hat.
        const double hatT = (eighth < 1.0 && static_cast<int>(beats * 2.0) % 2 == 1) ? eighth * beat / 2.0 : 10.0;
        const double hat = noise.Next() * std::exp(-hatT * 60.0) * 0.12;

        const double mono = padOut + bassOut + kick;
        l[static_cast<size_t>(n)] = mono + arpOut * (1.0 - pan) + hat * 0.7;
        r[static_cast<size_t>(n)] = mono + arpOut * pan + hat;
    }
    // A dotted-eighth echo on the whole mix, across the loop boundary.
    const int delay = static_cast<int>(beat * 0.75 * kRate);
    // Works in place, so it reads samples that already carry an echo: repeats follow at 0.3, 0.09
    // and so on, swapping sides each time. Running forwards is what makes this feedback work.
    for (size_t n = static_cast<size_t>(delay); n < l.size(); ++n) {
        l[n] += 0.3 * r[n - static_cast<size_t>(delay)];
        r[n] += 0.3 * l[n - static_cast<size_t>(delay)];
    }
    left->resize(static_cast<size_t>(loopLen));
    right->resize(static_cast<size_t>(loopLen));
    // Takes the second pass, whose start already holds the echo of the first pass's end. The tanh
    // bends loud peaks smoothly to within -1..1 instead of clipping them.
    for (int i = 0; i < loopLen; ++i) {
        (*left)[static_cast<size_t>(i)] = static_cast<float>(std::tanh(l[static_cast<size_t>(loopLen + i)] * 0.9));
        (*right)[static_cast<size_t>(i)] = static_cast<float>(std::tanh(r[static_cast<size_t>(loopLen + i)] * 0.9));
    }
}

// Renders the music, sets up the encoder, feeds it frame by frame and lets Finish put the file in
// place. The setup order matters: codec settings before opening, stream parameters after it, and
// the header before the first packet.
bool Generate(const assetgen::Context& ctx, std::string* error) {
    const std::string dir = ctx.gameDir + "/FrontEnd/Music";
    std::filesystem::create_directories(dir);
    // The launcher keeps its server lists here and makes the folder itself when it is missing.
    std::filesystem::create_directories(ctx.gameDir + "/FrontEnd/Config");
    const std::string path = dir + "/FrontEndMusic.mp3";
    // Sits in the same folder as the final file, so the rename in Finish does not have to cross
    // file systems.
    const std::string tmp = dir + "/FrontEndMusic.tmp.mp3";
    auto fail = [&](const std::string& what, int rc) {
        *error = what + ": " + AvError(rc);
        return false;
    };
    std::vector<float> left, right;
    Synthesise(&left, &right);

    // Owns all the ffmpeg objects below, so each early return frees them and closes the output
    // through its destructor.
    Encoder e;
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) {
        *error = "libavcodec has no libmp3lame encoder";
        return false;
    }
    int rc = avformat_alloc_output_context2(&e.oc, nullptr, "mp3", tmp.c_str());
    if (rc < 0) return fail("mp3 muxer", rc);
    // Together with the codec flag below, asks ffmpeg to leave out data that varies between builds
    // or runs.
    e.oc->flags |= AVFMT_FLAG_BITEXACT;
    e.st = avformat_new_stream(e.oc, nullptr);
    e.cc = avcodec_alloc_context3(codec);
    e.cc->sample_rate = kRate;
    e.cc->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&e.cc->ch_layout, 2);
    e.cc->bit_rate = 160000;
    // One tick per sample, which lets the loop below use the sample position as the timestamp.
    e.cc->time_base = AVRational{1, kRate};
    e.cc->flags |= AV_CODEC_FLAG_BITEXACT;
    rc = avcodec_open2(e.cc, codec, nullptr);
    if (rc < 0) return fail("libmp3lame", rc);
    avcodec_parameters_from_context(e.st->codecpar, e.cc);
    // Only a wish: writing the header may choose another time base, and Drain therefore converts
    // each packet to the stream's final one.
    e.st->time_base = e.cc->time_base;
    rc = avio_open(&e.oc->pb, tmp.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail("open " + tmp, rc);
    rc = avformat_write_header(e.oc, nullptr);
    if (rc < 0) return fail("mp3 header", rc);

    e.frame = av_frame_alloc();
    e.pkt = av_packet_alloc();
    // Known only once the codec is open. The fallback of 1152 is the sample count of an MPEG-1
    // Layer III frame.
    const int frameSize = e.cc->frame_size > 0 ? e.cc->frame_size : 1152;
    e.frame->format = e.cc->sample_fmt;
    e.frame->sample_rate = kRate;
    av_channel_layout_copy(&e.frame->ch_layout, &e.cc->ch_layout);
    e.frame->nb_samples = frameSize;
    // Allocates from the format, channel layout and sample count set above, so those must be
    // filled in first.
    rc = av_frame_get_buffer(e.frame, 0);
    if (rc < 0) return fail("frame", rc);
    const int total = static_cast<int>(left.size());
    for (int pos = 0; pos < total; pos += frameSize) {
        // The encoder may still hold a reference to the previous frame's buffer; this gives the
        // frame its own copy in that case, before new samples overwrite it.
        rc = av_frame_make_writable(e.frame);
        if (rc < 0) return fail("frame", rc);
        // The last frame may be short: 756000 samples make 656 frames of 1152 and one of 288.
        const int n = std::min(frameSize, total - pos);
        e.frame->nb_samples = n;
        // The format is planar, so left and right lie in separate buffers and are not interleaved.
        auto* l = reinterpret_cast<int16_t*>(e.frame->data[0]);
        auto* r = reinterpret_cast<int16_t*>(e.frame->data[1]);
        for (int i = 0; i < n; ++i) {
            // Full level maps to 32000 rather than 32767, which leaves a little headroom.
            l[i] = static_cast<int16_t>(
                std::lround(std::clamp(left[static_cast<size_t>(pos + i)], -1.0f, 1.0f) * 32000.0f));
            r[i] = static_cast<int16_t>(
                std::lround(std::clamp(right[static_cast<size_t>(pos + i)], -1.0f, 1.0f) * 32000.0f));
        }
        e.frame->pts = pos;
        if (!e.Send(e.frame, error)) return false;
    }
    // The encoder can still hold samples after the last Send. Finish flushes them before the
    // trailer, and the finished file gets its real name only after that.
    return e.Finish(tmp, path, "mp3 trailer", error);
}

const assetgen::Registration kFrontEndMusic("front end music", 50, &Generate);

}  // namespace
