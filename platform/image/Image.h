// Image files (PNG, JPEG, BMP, TGA) decoded to 32-bit ARGB pixels for textures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // row-major, top row first, 0xAARRGGBB
};

// Decodes the file at path. False with a reason when it is missing, unreadable or not an image.
bool LoadImageFile(const std::string& path, Image* out, std::string* error);
// The same from bytes in memory.
bool LoadImageMemory(const void* data, size_t size, Image* out, std::string* error);

// Every pixel equal to key (with its alpha) becomes fully transparent (0x00000000); a key of 0 does nothing.
// With 0xFF000000, opaque black becomes transparent.
void ApplyColorKey(Image* image, uint32_t key);

}  // namespace plat
