// Every sound effect of the game and the station's ambient loops, synthesized as mono 16-bit PCM.
// Loops contain whole periods of everything in them, so their end runs into their start without a click.
#include <cmath>

#include "tools/assetgen/Content.h"
#include "tools/assetgen/Generator.h"

namespace assetgen {
namespace {

// Filter frequencies have to stay below half this rate, 11025 Hz.
constexpr int kRate = 22050;
constexpr double kTwoPi = 6.283185307179586;

using Wave = std::vector<float>;

// Rounds to the nearest sample: 0.26 s becomes 5733 samples.
Wave Silence(double seconds) {
    return Wave(size_t(std::lround(seconds * kRate)), 0.f);
}

// Scales to the given peak (leaves silence alone).
void Normalize(Wave& w, float peak) {
    // Also raises quiet sounds, so the gains used while mixing matter only relative to each other.
    float m = 0;
    for (float v : w) m = std::max(m, std::fabs(v));
    if (m > 0)
        for (float& v : w) v *= peak / m;
}

// Scales to the given RMS level (leaves silence alone).
void NormalizeRms(Wave& w, double rms) {
    // Peaks are not looked at, so the requested level has to leave room for them. An RMS of 0.1
    // leaves a factor of ten up to full scale.
    double sum = 0;
    for (float v : w) sum += double(v) * v;
    const double now = w.empty() ? 0.0 : std::sqrt(sum / double(w.size()));
    if (now > 0)
        for (float& v : w) v = float(v * (rms / now));
}

// A soft limiter that keeps loud mixes from clipping hard.
void SoftClip(Wave& w, float drive) {
    // Dividing by tanh(drive) maps an input of 1 to 1, and drive must not be zero. Louder input
    // levels off: with a drive of 1.6 it stays below about 1.09, which a later Normalize brings
    // into range.
    const float norm = std::tanh(drive);
    for (float& v : w) v = std::tanh(v * drive) / norm;
}

// Fades the first and last few milliseconds so one-shots start and end at zero.
void Edges(Wave& w, double inSec, double outSec) {
    // At 22050 Hz a fade of 1 ms takes 22 samples. A length of zero skips its loop and with it the
    // division, and on a sound shorter than both fades the two ramps multiply.
    const size_t in = size_t(inSec * kRate), out = size_t(outSec * kRate);
    for (size_t i = 0; i < in && i < w.size(); ++i) w[i] *= float(i) / float(in);
    for (size_t i = 0; i < out && i < w.size(); ++i) w[w.size() - 1 - i] *= float(i) / float(out);
}

// One-pole low-pass; circular runs the filter twice around a loop so its state matches at the seam.
void LowPass(Wave& w, double cutoff, bool circular = false) {
    const double a = 1 - std::exp(-kTwoPi * cutoff / kRate);
    double y = 0;
    // The first of two passes leaves the samples alone and only brings y to the state it has at
    // the loop's end. Writing in that pass would filter the sound twice.
    for (int pass = circular ? 2 : 1; pass > 0; --pass) {
        for (float& v : w) {
            y += a * (v - y);
            if (pass == 1) v = float(y);
        }
    }
}

// Resonant band-pass (constant peak gain).
struct BandPass {
    // The coefficient for x1 is zero in this filter, so it has no field. x1, x2, y1 and y2 hold
    // the last two inputs and outputs, so a filter object belongs to one signal.
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Dividing by a0 here spares Step the division. q must be above zero, and a higher q narrows
    // the band and lengthens the ringing.
    BandPass(double f, double q) {
        const double w0 = kTwoPi * f / kRate, alpha = std::sin(w0) / (2 * q), a0 = 1 + alpha;
        b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    }
    float Step(float x) {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values must move before the new ones overwrite them. The comma operator
        // guarantees this order from left to right.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return float(y);
    }
};

void BandPassRun(Wave& w, double f, double q, bool circular = false) {
    BandPass bp(f, q);
    // Like LowPass, a circular run uses its first pass to settle the filter and writes in the last
    // one alone.
    for (int pass = circular ? 2 : 1; pass > 0; --pass) {
        for (float& v : w) {
            const float y = bp.Step(v);
            if (pass == 1) v = y;
        }
    }
}

// Callers pass different seeds, so that layers mixed together do not share the same noise.
Wave Noise(size_t n, uint64_t seed) {
    Rng rng(seed);
    Wave w(n);
    for (float& v : w) v = rng.Range(-1, 1);
    return w;
}

// Twelve semitones double the frequency: 0 is 440 Hz, 3 is about 523 Hz and -12 is 220 Hz.
double Note(int semitonesFromA4) {
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

// A tone with a few odd harmonics (a soft square), with vibrato.
float Voice(double phase, double brightness) {
    // The phase is in radians. A brightness of 0 leaves a pure sine, and 1 gives the first three
    // terms of a square wave.
    return float(std::sin(phase) + brightness * std::sin(3 * phase) / 3 +
                 brightness * brightness * std::sin(5 * phase) / 5);
}

Wave Explosion() {
    Wave w = Silence(2.2);
    Wave rumble = Noise(w.size(), 11);
    // The rumble darkens as it dies away.
    double y = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = double(i) / kRate;
        // The cutoff drops from 2800 Hz to about 330 Hz after one second. It changes with each
        // sample, which is why the low-pass is written out here instead of calling LowPass.
        const double cutoff = 200 + 2600 * std::exp(-t * 3);
        const double a = 1 - std::exp(-kTwoPi * cutoff / kRate);
        y += a * (rumble[i] - y);
        // The fade is applied to the output and not to y, so the filter keeps following the raw
        // noise.
        rumble[i] = float(y * std::exp(-t * 1.6) * std::min(1.0, t / 0.004));
    }
    Rng crackle(12);
    BandPass bp(2600, 3);
    double phase = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = double(i) / kRate;
        const double f = 35 + 75 * std::exp(-t * 5);
        // The phase is summed step by step because the pitch falls from 110 Hz towards 35 Hz.
        // Multiplying the current pitch by t would bend the sweep.
        phase += kTwoPi * f / kRate;
        const float boom = float(std::sin(phase) * std::exp(-t * 2.2) * std::min(1.0, t / 0.003));
        // At first about 2 samples in 100 carry a spark, and they thin out with time. Each one
        // sets the band-pass ringing near 2600 Hz, which makes the crackle.
        const float spark = crackle.Uniform() < 0.02 * std::exp(-t * 2.5) ? crackle.Range(-1, 1) : 0.f;
        w[i] = 0.9f * boom + 1.6f * rumble[i] + 2.5f * bp.Step(spark);
    }
    SoftClip(w, 1.6f);
    Edges(w, 0.001, 0.2);
    // Comes last, because the limiter and the fades both change the peak.
    Normalize(w, 0.95f);
    return w;
}

// A laser shot: a bright falling sweep.
Wave Shot(double f0, double f1, double seconds, double bright, double noiseMix, uint64_t seed) {
    Wave w = Silence(seconds);
    Wave n = Noise(w.size(), seed);
    BandPassRun(n, 3500, 1.2);
    double phase = 0, phase2 = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = double(i) / kRate, k = t / seconds;
        // The pitch falls by equal ratios in equal times, so f0 and f1 must both be above zero.
        // For 2400 to 420 Hz the halfway point is about 1004 Hz.
        const double f = f0 * std::pow(f1 / f0, k);
        phase += kTwoPi * f / kRate;
        // The second voice runs 0.7 percent sharp, and the two drift against each other for a
        // fuller tone.
        phase2 += kTwoPi * f * 1.007 / kRate;
        // After a rise of 2 ms the level decays with the length of the shot and ends near 0.036,
        // which leaves Edges little to cut.
        const double env = std::min(1.0, t / 0.002) * std::exp(-t / (seconds * 0.3));
        w[i] = float(env * (0.6 * Voice(phase, bright) + 0.4 * Voice(phase2, bright)) +
                     noiseMix * n[i] * std::exp(-t / 0.02));
    }
    Edges(w, 0.001, 0.02);
    Normalize(w, 0.85f);
    return w;
}

Wave Respawn() {
    Wave w = Silence(1.4);
    double p1 = 0, p2 = 0, p3 = 0, sparkle = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = double(i) / kRate;
        // Climbs two octaves, from 220 to 880 Hz, during the first second and then holds.
        const double f = 220 * std::pow(4.0, std::min(t, 1.0));
        p1 += kTwoPi * f / kRate, p2 += kTwoPi * f * 1.5 / kRate, p3 += kTwoPi * f * 2.01 / kRate;
        // Twelve steps a second through four notes four semitones apart, raised an octave by the
        // factor 2. The running phase in sparkle carries over from note to note, so the steps do
        // not click.
        const double arp = Note(15 + 4 * (int(t * 12) % 4)) * 2;
        sparkle += kTwoPi * arp / kRate;
        const double env = std::min(1.0, t / 0.08) * (t > 1.05 ? std::exp(-(t - 1.05) * 9) : 1.0);
        const double trem = 0.75 + 0.25 * std::sin(kTwoPi * 14 * t);
        w[i] = float(env * trem * (0.5 * std::sin(p1) + 0.3 * std::sin(p2) + 0.2 * std::sin(p3)) +
                     env * 0.15 * std::sin(sparkle) * (0.5 + 0.5 * std::sin(kTwoPi * 6 * t)));
    }
    Edges(w, 0.002, 0.05);
    Normalize(w, 0.8f);
    return w;
}

Wave HitWall() {
    Wave w = Silence(0.45);
    Wave n = Noise(w.size(), 31);
    BandPassRun(n, 5000, 0.8);
    // Each row is a ringing tone: frequency in Hz, decay time in seconds and gain. The higher
    // tones die sooner, as in struck metal.
    const double modes[3][3] = {{1870, 0.12, 0.5}, {2930, 0.08, 0.35}, {4410, 0.05, 0.25}};
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = double(i) / kRate;
        // A noise click of a few milliseconds and a short 120 Hz thump form the impact itself. The
        // pitches are constant, so the phase can come straight from t.
        double s = n[i] * std::exp(-t / 0.008) * 1.5 + 0.6 * std::sin(kTwoPi * 120 * t) * std::exp(-t / 0.04);
        for (const auto& m : modes) s += m[2] * std::sin(kTwoPi * m[0] * t) * std::exp(-t / m[1]);
        w[i] = float(s * std::min(1.0, t / 0.0005));
    }
    SoftClip(w, 1.2f);
    Edges(w, 0.0005, 0.05);
    Normalize(w, 0.85f);
    return w;
}

// Times are in seconds. Gains count only relative to the other notes of the same call, because
// Play normalizes the finished mix.
struct Tone {
    double start, length;
    int note;  // semitones from A4
    double gain;
};

// Notes played on a brass-like voice, with a little vibrato and a low-pass for warmth.
Wave Play(const std::vector<Tone>& tones, double seconds, double bright, double cutoff) {
    Wave w = Silence(seconds);
    for (const auto& n : tones) {
        const size_t a = size_t(n.start * kRate), len = size_t(n.length * kRate);
        double phase = 0;
        const double f = Note(n.note);
        // A note that runs past the end of the sound is cut there, so no sample is written outside
        // the buffer.
        for (size_t i = 0; i < len && a + i < w.size(); ++i) {
            const double t = double(i) / kRate;
            // The vibrato swings the pitch by 0.4 percent 5.5 times a second and grows in over the
            // first quarter of a second, so short notes stay nearly steady.
            phase += kTwoPi * f * (1 + 0.004 * std::sin(kTwoPi * 5.5 * t) * std::min(1.0, t * 4)) / kRate;
            const double env =
                std::min(1.0, t / 0.015) * std::min(1.0, (n.length - t) / 0.06) * (0.8 + 0.2 * std::exp(-t * 6));
            // Adding lets notes with the same start sound as a chord.
            w[a + i] += float(n.gain * env * Voice(phase, bright));
        }
    }
    LowPass(w, cutoff);
    Edges(w, 0.001, 0.05);
    Normalize(w, 0.85f);
    return w;
}

Wave Won() {
    // C5 E5 G5 C6, then the major chord held.
    return Play({{0.0, 0.17, 3, 1},
                 {0.18, 0.17, 7, 1},
                 {0.36, 0.17, 10, 1},
                 {0.54, 1.3, 15, 1},
                 {0.54, 1.3, 19, 0.6},
                 {0.54, 1.3, 22, 0.5},
                 {0.54, 1.3, 3, 0.5}},
                2.1, 0.8, 3200);
}

Wave Lost() {
    // A falling line into a low minor chord.
    return Play({{0.0, 0.35, -2, 1},
                 {0.38, 0.35, -3, 1},
                 {0.76, 0.35, -4, 1},
                 {1.14, 1.1, -5, 1},
                 {1.14, 1.1, -14, 0.6},
                 {1.14, 1.1, -9, 0.5}},
                2.4, 0.6, 1400);
}

Wave MatchOver() {
    // Eight bars in A minor at 132 beats a minute: lead, bass and a light beat.
    const double beat = 60.0 / 132;
    const int melody[] = {0, 3, 7, 12, 10, 7, 5, 7, 3,  5, 7, 10, 12, 15, 12, 10,
                          8, 7, 5, 3,  5,  7, 3, 0, -2, 0, 3, 5,  7,  5,  3,  0};
    const int bass[] = {-24, -24, -16, -16, -21, -21, -19, -19};
    std::vector<Tone> lead, low;
    // 32 melody notes of half a beat and 8 bass notes of two beats both fill 16 beats, about 7.3
    // s. The counts are fixed in these loops, so a change to the tables must keep both parts
    // equally long.
    for (int i = 0; i < 32; ++i) lead.push_back({i * beat * 0.5, beat * 0.48, melody[i] + 3, 0.8});
    for (int b = 0; b < 8; ++b) low.push_back({b * beat * 2, beat * 1.9, bass[b] + 3, 1.0});
    // The extra 1.2 s leaves room for the last drum hit and the fade of 0.8 s at the end.
    const double seconds = 32 * beat * 0.5 + 1.2;
    Wave a = Play(lead, seconds, 0.7, 3500);
    // The bass is played separately to get its own, much lower cutoff. Both parts come back at the
    // same peak, so the weights in the final mix set their balance.
    Wave b = Play(low, seconds, 0.3, 600);
    Wave drums = Silence(seconds);
    Wave hat = Noise(drums.size(), 71);
    BandPassRun(hat, 8000, 0.7);
    for (int k = 0; k < 32; ++k) {
        const size_t at = size_t(k * beat * 0.5 * kRate);
        // A hit lasts 0.25 s but the next one starts after about 0.227 s, so the tails overlap and
        // have to be added.
        for (size_t i = 0; i < size_t(0.25 * kRate) && at + i < drums.size(); ++i) {
            const double t = double(i) / kRate;
            if (k % 2 == 0)
                drums[at + i] += float(0.9 * std::sin(kTwoPi * (50 + 90 * std::exp(-t * 30)) * t) * std::exp(-t * 14));
            drums[at + i] += float(0.25 * hat[at + i] * std::exp(-t * 60));
        }
    }
    Wave w(a.size());
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.55f * a[i] + 0.45f * b[i] + 0.35f * drums[i];
    Edges(w, 0.001, 0.8);
    Normalize(w, 0.85f);
    return w;
}

// Loops: every component repeats a whole number of times over the loop's length.
double LoopFreq(double f, double seconds) {
    // Rounds to a whole number of periods in the loop. A frequency too low for half a period
    // becomes 0 and no longer oscillates.
    return std::round(f * seconds) / seconds;
}

// The loop gets no fade from Edges, which would be heard as a dip each time round. Instead the
// filters run circular and the tones are fitted by LoopFreq.
Wave Engine() {
    const double len = 1.0;
    Wave w = Silence(len);
    Wave rumble = Noise(w.size(), 81);
    LowPass(rumble, 180, true);
    // A second pass makes the slope above 180 Hz steeper and leaves a deep rumble.
    LowPass(rumble, 180, true);
    Wave hiss = Noise(w.size(), 82);
    BandPassRun(hiss, 1800, 1.5, true);
    const double f0 = LoopFreq(58, len), whine = LoopFreq(930, len), throb = LoopFreq(7, len);
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = double(i) / kRate;
        const double mod = 0.8 + 0.2 * std::sin(kTwoPi * throb * t);
        // The overtones are whole multiples of f0 and so also complete whole periods. Their phase
        // offsets do not disturb that.
        double s = 0.55 * std::sin(kTwoPi * f0 * t) + 0.3 * std::sin(kTwoPi * 2 * f0 * t + 0.7) +
                   0.18 * std::sin(kTwoPi * 3 * f0 * t + 1.3) + 0.06 * std::sin(kTwoPi * whine * t);
        w[i] = float(mod * s + 4.0 * rumble[i] + 0.25 * hiss[i]);
    }
    // Every ship's engine runs all the time, the own one at the listener: it sits well under the
    // shots and explosions (-20 dBFS RMS) so that they stand out.
    NormalizeRms(w, 0.1);
    return w;
}

Wave ReactorHum() {
    const double len = 4.0;
    Wave w = Silence(len);
    // In 4 s a step of 0.25 Hz is one whole period, so 50.25 Hz survives the rounding with 201
    // periods. The pulse swells twice per loop.
    const double f = LoopFreq(50, len), beat = LoopFreq(50.25, len), pulse = LoopFreq(0.5, len);
    for (size_t i = 0; i < w.size(); ++i) {
        const double t = double(i) / kRate;
        const double env = 0.75 + 0.25 * std::sin(kTwoPi * pulse * t);
        w[i] = float(env * (0.5 * std::sin(kTwoPi * f * t) + 0.35 * std::sin(kTwoPi * beat * 2 * t) +
                            0.15 * std::sin(kTwoPi * f * 3 * t) + 0.08 * std::sin(kTwoPi * f * 6 * t)));
    }
    Normalize(w, 0.4f);
    return w;
}

Wave Ventilation() {
    const double len = 4.0;
    Wave w = Noise(size_t(len * kRate), 91);
    BandPassRun(w, 700, 0.6, true);
    LowPass(w, 2500, true);
    // One slow swell per loop, between 0.6 and 1.0 of the level.
    const double sway = LoopFreq(0.25, len);
    for (size_t i = 0; i < w.size(); ++i) w[i] *= float(0.8 + 0.2 * std::sin(kTwoPi * sway * double(i) / kRate));
    Normalize(w, 0.4f);
    return w;
}

// Two clanks a second, their ringing wrapped around the end of the loop.
Wave Machinery() {
    const double len = 4.0;
    const size_t n = size_t(len * kRate);
    Wave w(n, 0.f);
    const double hum = LoopFreq(75, len);
    for (size_t i = 0; i < n; ++i) w[i] = float(0.12 * std::sin(kTwoPi * hum * double(i) / kRate));
    Rng rng(101);
    for (int k = 0; k < 8; ++k) {
        // A hit every half second, delayed by up to 399 samples, about 18 ms, so that the rhythm
        // is not perfectly even.
        const size_t at = size_t(k * 0.5 * kRate) + rng.Next() % 400;
        // The two pitches alternate, and every fourth hit is louder.
        const double f = (k % 2 == 0) ? 310 : 420, gain = (k % 4 == 0) ? 0.7 : 0.45;
        for (size_t i = 0; i < size_t(0.45 * kRate); ++i) {
            const double t = double(i) / kRate;
            // The second tone at 2.76 times the pitch is no harmonic and fades faster, which gives
            // the clank its metallic sound. The short noise burst is the strike.
            const double s = gain * (std::sin(kTwoPi * f * t) * std::exp(-t * 9) +
                                     0.5 * std::sin(kTwoPi * f * 2.76 * t) * std::exp(-t * 14) +
                                     (rng.Uniform() - 0.5) * std::exp(-t * 80));
            w[(at + i) % n] += float(s * std::min(1.0, t / 0.001));
        }
    }
    Normalize(w, 0.45f);
    return w;
}

bool Write(const Context& ctx, const std::string& rel, const Wave& w, std::string* error) {
    return WriteFile(PathJoin(ctx.gameDir, rel), EncodeWav16(w, kRate), error);
}

bool GenerateSounds(const Context& ctx, std::string* error) {
    // The two shots share one recipe: the second sweeps lower, is duller and carries more noise,
    // so they can be told apart by ear. The chain stops at the first file that fails.
    return Write(ctx, "Sfx/SpaceCraftExplode.wav", Explosion(), error) &&
           Write(ctx, "Sfx/SpaceCraftBullet.wav", Shot(2400, 420, 0.26, 0.9, 0.25, 41), error) &&
           Write(ctx, "Sfx/OtherSpaceShot.wav", Shot(1300, 260, 0.3, 0.5, 0.5, 42), error) &&
           Write(ctx, "Sfx/SpaceCraftReSpawn.wav", Respawn(), error) &&
           Write(ctx, "Sfx/BulletHitWall.wav", HitWall(), error) &&
           Write(ctx, "Sfx/YouWonTheMatch.wav", Won(), error) && Write(ctx, "Sfx/YouLostTheMatch.wav", Lost(), error) &&
           Write(ctx, "Sfx/MatchOverTune.wav", MatchOver(), error) &&
           Write(ctx, "Sfx/SpaceCraftEngine.wav", Engine(), error);
}

// The station's ambient loops and their places: reactors in the side chambers, fans in the corner halls,
// machinery in the far chambers.
bool GenerateLevelSounds(const Context& ctx, std::string* error) {
    const std::string dir = "Ruvido3/sounds/";
    // The sounds are written before the list that names them, and a failure returns here, so this
    // call does not write a list for sounds it failed to write.
    if (!Write(ctx, dir + "ReactorHum.wav", ReactorHum(), error) ||
        !Write(ctx, dir + "Ventilation.wav", Ventilation(), error) ||
        !Write(ctx, dir + "Machinery.wav", Machinery(), error))
        return false;
    struct Place {
        float x, y, z;
    };
    struct Sound {
        const char* file;
        std::vector<Place> at;
        float minDist;
    };
    const Sound sounds[] = {
        {"ReactorHum.wav", {{2600, 0, 0}, {-2600, 0, 0}}, 300},
        {"Ventilation.wav", {{2600, 0, 2600}, {-2600, 0, 2600}, {2600, 0, -2600}, {-2600, 0, -2600}}, 200},
        {"Machinery.wav", {{0, 0, 2600}, {0, 0, -2600}}, 250},
    };
    std::string cfg;
    for (const auto& s : sounds) {
        // A record starts with the number of places and the file name, one per line with CRLF.
        // Each place then adds eight lines, so ReactorHum.wav with two places takes 18 lines.
        cfg += std::to_string(s.at.size()) + "\r\n" + s.file + "\r\n";
        for (const auto& p : s.at) {
            // The order is position, three zeros, the sound's minDist and a fixed 100000. The list
            // has no field names, so the order and the count of eight are all that tells the
            // values apart.
            for (float v : {p.x, p.y, p.z, 0.f, 0.f, 0.f, s.minDist, 100000.f}) cfg += Num(v) + "\r\n";
        }
    }
    return WriteText(PathJoin(ctx.gameDir, dir + "sounds.cfg"), cfg, error);
}

const Registration kSounds("sound effects", 40, GenerateSounds);
// A separate entry from the effects above, so the level sounds have their own name and their own
// result.
const Registration kLevelSounds("level sounds", 41, GenerateLevelSounds);

}  // namespace
}  // namespace assetgen
