#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/Wav.h"

namespace {

void Check(const uint8_t* data, size_t size) {
    plat::WavSound sound;
    std::string error;
    if (plat::ParseWav(data, size, &sound, &error) && (sound.mono.empty() || sound.sampleRate <= 0)) __builtin_trap();
}

void Put(std::vector<uint8_t>& v, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

// The input as a whole file, and its tail as the samples of a well-formed file whose format the first
// byte picks: random bytes seldom make a valid header, and the samples are where the mixing goes wrong.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(data, size);
    if (size < 1) return 0;
    static const uint16_t kBits[] = {8, 16, 24, 32, 32};
    uint8_t pick = data[0];
    uint16_t bits = kBits[pick % 5];
    uint16_t tag = pick % 5 == 4 ? 3 : 1;
    uint16_t channels = static_cast<uint16_t>(1 + (pick >> 4) % 8);
    uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    Put(file, static_cast<uint32_t>(36 + size - 1), 4);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) file.push_back(static_cast<uint8_t>(c));
    Put(file, 16, 4);
    Put(file, tag, 2);
    Put(file, channels, 2);
    Put(file, 22050, 4);
    Put(file, 22050u * block, 4);
    Put(file, block, 2);
    Put(file, bits, 2);
    for (char c : {'d', 'a', 't', 'a'}) file.push_back(static_cast<uint8_t>(c));
    Put(file, static_cast<uint32_t>(size - 1), 4);
    file.insert(file.end(), data + 1, data + size);
    Check(file.data(), file.size());
    return 0;
}
