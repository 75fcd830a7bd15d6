/*
 * Turns WAV data into one track of 16-bit mono samples. LoadWavFile reads a whole file into memory
 * and passes it to ParseWav, which walks the chunks, checks the format, then brings each sample to
 * the range -1 to 1, averages the channels and scales the result. The output is first written
 * after the last check, so a failed parse leaves it as it was. A reason for failure is stored
 * where the caller gave a string for it.
 */
#include "platform/audio/Wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// Builds a little-endian number from 1 to 4 bytes: 44 AC 00 00 in hex gives 0xAC44, which is
// 44100.
uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// Sound files bigger than this are not sound effects; refusing them keeps a broken size from
// exhausting memory.
constexpr long kMaxFileBytes = 256L * 1024 * 1024;

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavSound* out, std::string* error) {
    // The length is tested first, so data is not touched for an empty image.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return Fail(error, "not a RIFF WAVE file");
    uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    const uint8_t* samples = nullptr;
    size_t sampleBytes = 0;
    size_t pos = 12;
    // Eight bytes must remain for the chunk's name and size; this also keeps size - body from
    // wrapping below zero.
    while (pos + 8 <= size) {
        const uint8_t* chunk = data + pos;
        size_t chunkSize = Le(chunk + 4, 4);
        size_t body = pos + 8;
        size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16 || chunkSize > available) return Fail(error, "the format chunk is cut short");
            const uint8_t* f = data + body;
            tag = static_cast<uint16_t>(Le(f, 2));
            channels = static_cast<uint16_t>(Le(f + 2, 2));
            rate = Le(f + 4, 4);
            blockAlign = static_cast<uint16_t>(Le(f + 12, 2));
            bits = static_cast<uint16_t>(Le(f + 14, 2));
            if (tag == kTagExtensible) {
                if (chunkSize < 40) return Fail(error, "the extensible format chunk is cut short");
                // The check for 40 bytes has to come before this read, as the plain format chunk
                // may end at byte 16.
                tag = static_cast<uint16_t>(Le(f + 24, 2));  // the sub-format GUID starts with the tag
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            samples = data + body;
            sampleBytes = chunkSize < available ? chunkSize : available;
            // Nothing after the samples is read, so the format chunk has to precede them.
            break;
        }
        if (chunkSize > available) break;
        // Chunks start at even offsets: one at 12 with 5 bytes of content has its body at 20 and
        // its successor at 26, not 25.
        pos = body + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat) return Fail(error, "no format chunk");
    if (!samples) return Fail(error, "no data chunk");
    if (tag != kTagPcm && tag != kTagFloat) return Fail(error, "not PCM");
    bool validBits = tag == kTagFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!validBits) return Fail(error, "unsupported sample size");
    if (channels < 1 || channels > 16) return Fail(error, "unsupported channel count");
    if (rate < 1000 || rate > 384000) return Fail(error, "unsupported sample rate");
    size_t frameBytes = static_cast<size_t>(channels) * (bits / 8);
    // Stereo of 24 bits must have blocks of 6 bytes. Samples padded to 4 bytes each would give 8
    // and are refused, because the loop below steps by bits / 8.
    if (blockAlign != frameBytes) return Fail(error, "the block size does not match the format");
    // A partial last frame is dropped: 1003 bytes in frames of 4 give 250 frames.
    size_t frames = sampleBytes / frameBytes;
    if (frames == 0) return Fail(error, "no samples");

    out->sampleRate = static_cast<int>(rate);
    out->sourceChannels = channels;
    out->mono.resize(frames);
    const uint8_t* p = samples;
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c, p += bits / 8) {
            double v;
            if (tag == kTagFloat) {
                uint32_t u = Le(p, 4);
                float f;
                std::memcpy(&f, &u, 4);
                // NaN is silence; infinities are full scale, so that a sum of channels stays finite.
                v = f != f ? 0.0 : f > 1.0f ? 1.0 : f < -1.0f ? -1.0 : f;
            } else if (bits == 8) {
                // 8-bit samples are unsigned with 128 as silence, so 0 gives -1.0 and 255 gives
                // about 0.992.
                v = (static_cast<int>(p[0]) - 128) / 128.0;
            } else {
                // Shifting the sample to the top puts its sign in bit 31, so one divisor serves
                // 16, 24 and 32 bits: the 16-bit 0x4000 becomes 0x40000000, which is 0.5.
                uint32_t u = Le(p, bits / 8) << (32 - bits);
                v = static_cast<int32_t>(u) / 2147483648.0;
            }
            sum += v;
        }
        // Dividing by the channel count keeps the mix in range: 0.5 on the left and silence on the
        // right give 0.25, stored as 8192.
        double m = sum / channels * 32768.0;
        // Full scale would be 32768, one more than 16 bits hold, so it is cut to 32767.
        m = m > 32767.0 ? 32767.0 : (m < -32768.0 ? -32768.0 : m);
        out->mono[i] = static_cast<int16_t>(m);
    }
    return true;
}

HRESULT LoadWavFile(const std::string& path, WavSound* out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return errno == ENOENT || errno == ENOTDIR ? WAV_E_NOT_FOUND : WAV_E_BAD_FILE;
    }
    std::vector<uint8_t> bytes;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    // The size limit is tested before the buffer is allocated. An empty file passes here and is
    // refused by ParseWav.
    ok = ok && size >= 0 && size <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok) {
        if (error) *error = "cannot read " + path;
        return WAV_E_BAD_FILE;
    }
    std::string why;
    if (!ParseWav(bytes.data(), bytes.size(), out, &why)) {
        if (error) *error = path + ": " + why;
        return WAV_E_BAD_FILE;
    }
    return S_OK;
}

}  // namespace plat
