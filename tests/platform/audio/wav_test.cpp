/*
 * Builds small WAV files as byte strings in memory and compares what the parser makes of them with
 * samples worked out by hand. The helpers nest: sample and format bytes become chunk bodies,
 * chunks are joined, and the RIFF header goes around them last because it holds their total size.
 * Two tables drive the parser, one of files it must accept and one of files it must refuse with a
 * message. The last test goes through the disk to check the result code of each kind of failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/audio/Wav.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

using testsupport::PutLe;

namespace {

// The id must have at least four characters, hence the trailing space in "fmt ". An odd body gets
// a padding byte that the size field leaves out: "abc" is stored with size 3 but takes 12 bytes in
// all, and a reader that misses the padding would look for the next chunk one byte early.
std::string Chunk(const char* id, const std::string& body) {
    std::string c(id, 4);
    PutLe(c, static_cast<uint32_t>(body.size()), 4);
    c += body;
    if (body.size() & 1) c.push_back('\0');
    return c;
}

// By default the block size follows from the other fields, e.g. 2 channels x 16 bits / 8 = 4.
// Cases where that would give a second fault, such as 0 for no channels or 1 for 12 bits, pass
// their own, so the refusal tests one thing at a time.
std::string Fmt(int tag, int channels, int rate, int bits, int blockAlign = -1) {
    if (blockAlign < 0) blockAlign = channels * bits / 8;
    std::string f;
    PutLe(f, static_cast<uint32_t>(tag), 2);
    PutLe(f, static_cast<uint32_t>(channels), 2);
    PutLe(f, static_cast<uint32_t>(rate), 4);
    PutLe(f, static_cast<uint32_t>(rate * blockAlign), 4);
    PutLe(f, static_cast<uint32_t>(blockAlign), 2);
    PutLe(f, static_cast<uint32_t>(bits), 2);
    return f;
}

// The stored size counts the "WAVE" tag and the chunks, but not the eight bytes before it.
std::string Riff(const std::string& chunks) {
    std::string r = "RIFF";
    PutLe(r, static_cast<uint32_t>(4 + chunks.size()), 4);
    return r + "WAVE" + chunks;
}

// Negative values go through int16_t to keep their two's complement bits: -2000 is stored as
// 0xF830.
std::string Samples16(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) PutLe(s, static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
    return s;
}

}  // namespace

TEST(Wav, ReadsEveryPcmKindToMono) {
    std::string extensible = Fmt(0xFFFE, 1, 22050, 16);
    PutLe(extensible, 22, 2);  // extra bytes
    PutLe(extensible, 16, 2);  // valid bits
    PutLe(extensible, 4, 4);   // channel mask
    PutLe(extensible, 1, 2);   // sub-format: PCM
    // Filler for the other 14 bytes of the sub-format, completing the 22 extra bytes announced
    // above (2 + 4 + 2 + 14).
    extensible += std::string(14, '\x01');

    std::string float32;
    for (float f : {0.5f, -0.25f}) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        PutLe(float32, u, 4);
    }
    // Infinities of both signs in one frame would mix to NaN; each is full scale instead.
    std::string infinite;
    // Read as two frames of three channels. The first is (1 + 1 - 1) / 3 of 32768, cut to 10922;
    // in the second NaN counts as silence and -2 is clamped, so (-1 + 0 - 1) / 3 gives -21845.
    for (float f : {INFINITY, INFINITY, -INFINITY, -INFINITY, NAN, -2.0f}) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        PutLe(infinite, u, 4);
    }
    std::string pcm24;
    PutLe(pcm24, 0x400000, 3);  // +0.5
    PutLe(pcm24, 0xC00000, 3);  // -0.5

    struct Case {
        const char* name;
        std::string file;
        int rate;
        std::vector<int16_t> mono;
    } cases[] = {
        {"16-bit",
         Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16)) + Chunk("data", Samples16({1000, -2000}))),
         22050,
         {1000, -2000}},
        {"8-bit",
         Riff(Chunk("fmt ", Fmt(1, 1, 11025, 8)) + Chunk("data", std::string("\xC0\x40\x80", 3))),
         11025,
         {16384, -16384, 0}},
        {"stereo mixed",
         Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("data", Samples16({1000, 3000, -400, 400}))),
         44100,
         {2000, 0}},
        {"float", Riff(Chunk("fmt ", Fmt(3, 1, 48000, 32)) + Chunk("data", float32)), 48000, {16384, -8192}},
        {"float infinities clamped",
         Riff(Chunk("fmt ", Fmt(3, 3, 48000, 32)) + Chunk("data", infinite)),
         48000,
         {10922, -21845}},
        {"24-bit", Riff(Chunk("fmt ", Fmt(1, 1, 48000, 24)) + Chunk("data", pcm24)), 48000, {16384, -16384}},
        {"extensible", Riff(Chunk("fmt ", extensible) + Chunk("data", Samples16({7}))), 22050, {7}},
        {"odd chunk skipped",
         Riff(Chunk("LIST", "abc") + Chunk("fmt ", Fmt(1, 1, 22050, 16)) + Chunk("data", Samples16({5}))),
         22050,
         {5}},
        {"data cut short",
         Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16)) + Chunk("data", Samples16({1, 2, 3}))).substr(0, 12 + 24 + 8 + 5),
         22050,
         {1, 2}},
    };
    for (const Case& c : cases) {
        plat::WavSound sound;
        std::string error;
        // Stops at the first refused file, since the checks below need a filled sound.
        ASSERT_TRUE(plat::ParseWav(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &sound, &error))
            << c.name << ": " << error;
        EXPECT_EQ(sound.sampleRate, c.rate) << c.name;
        EXPECT_EQ(sound.mono, c.mono) << c.name;
    }
}

TEST(Wav, RefusesWhatItCannotPlay) {
    std::string good = Chunk("fmt ", Fmt(1, 1, 22050, 16));
    std::string data = Chunk("data", Samples16({1, 2}));
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"not riff", "RIFX" + Riff(good + data).substr(4)},
        {"not wave", Riff(good + data).replace(8, 4, "AVI ")},
        {"no format", Riff(data)},
        {"no data", Riff(good)},
        {"compressed", Riff(Chunk("fmt ", Fmt(2, 1, 22050, 4, 1)) + data)},
        {"format cut short", Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16).substr(0, 10)) + data)},
        {"no channels", Riff(Chunk("fmt ", Fmt(1, 0, 22050, 16, 2)) + data)},
        {"block mismatch", Riff(Chunk("fmt ", Fmt(1, 1, 22050, 16, 4)) + data)},
        {"12-bit", Riff(Chunk("fmt ", Fmt(1, 1, 22050, 12, 2)) + data)},
        {"no samples", Riff(good + Chunk("data", ""))},
        {"zero rate", Riff(Chunk("fmt ", Fmt(1, 1, 0, 16)) + data)},
    };
    for (const Case& c : cases) {
        plat::WavSound sound;
        // Fresh for each case, so a message left by an earlier one can't satisfy the check below.
        std::string error;
        EXPECT_FALSE(plat::ParseWav(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &sound, &error))
            << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(Wav, FileResults) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteWav(dir.file("ok.wav"), testsupport::Tone(22050, 0.1, 440, 0.5), 22050, 1));
    // Both tags are right, but the four bytes after them are too few for a chunk header.
    ASSERT_TRUE(testsupport::WriteFile(dir.file("bad.wav"), "RIFF....WAVEjunk"));
    plat::WavSound sound;
    std::string error;
    EXPECT_EQ(plat::LoadWavFile(dir.file("ok.wav"), &sound, &error), S_OK) << error;
    // 0.1 s at 22050 samples a second.
    EXPECT_EQ(sound.mono.size(), 2205u);
    EXPECT_EQ(plat::LoadWavFile(dir.file("missing.wav"), &sound, &error), plat::WAV_E_NOT_FOUND);
    EXPECT_NE(error.find("missing.wav"), std::string::npos);
    EXPECT_EQ(plat::LoadWavFile(dir.file("bad.wav"), &sound, &error), plat::WAV_E_BAD_FILE);
    // A directory exists but can't be read as a sound, so it counts as a bad file, not a missing
    // one.
    EXPECT_EQ(plat::LoadWavFile(dir.path(), &sound, &error), plat::WAV_E_BAD_FILE);
}
