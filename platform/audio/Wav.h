// WAV sound files read to mono 16-bit PCM, the form in which 3D voices play them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat {

// Results of LoadWavFile beyond S_OK, as HRESULTs: the file is missing, or it is not a WAV file of a
// kind we read.
constexpr HRESULT WAV_E_NOT_FOUND = MakeHresult(0x80070002u);
constexpr HRESULT WAV_E_BAD_FILE = MakeHresult(0x8007000Du);

struct WavSound {
    int sampleRate = 0;
    int sourceChannels = 0;     // channels in the file, before mixing
    std::vector<int16_t> mono;  // every channel mixed into one
};

// Reads a RIFF WAVE image: PCM of 8, 16, 24 or 32 bits, 32-bit float, or their extensible form;
// unknown chunks are skipped; several channels are mixed to one. A data chunk cut short keeps the
// frames that are there. False, with a reason, for anything else.
bool ParseWav(const uint8_t* data, size_t size, WavSound* out, std::string* error);

// Reads and parses a file. Returns S_OK, WAV_E_NOT_FOUND or WAV_E_BAD_FILE.
HRESULT LoadWavFile(const std::string& path, WavSound* out, std::string* error);

}  // namespace plat
