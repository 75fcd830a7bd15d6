// Any bytes: a decoded image or a clear error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::Image img;
    std::string error;
    if (plat::LoadImageMemory(data, size, &img, &error)) {
        if (img.argb.size() != size_t(img.width) * size_t(img.height)) __builtin_trap();
        plat::ApplyColorKey(&img, 0xFF000000u);
    }
    return 0;
}
