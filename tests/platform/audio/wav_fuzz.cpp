#include <cstddef>
#include <cstdint>

#include "platform/audio/Wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::WavSound sound;
    std::string error;
    if (plat::ParseWav(data, size, &sound, &error) && (sound.mono.empty() || sound.sampleRate <= 0)) __builtin_trap();
    return 0;
}
