#include "platform/image/Image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plat {
namespace {

// Larger images are refused before decoding, so a lying header cannot make us allocate gigabytes.
constexpr uint32_t kMaxSide = 16384;
// Equals 8192x8192 pixels, or 256 MiB at four bytes each. 16384x4096 just fits, while 16384x16384
// passes the side limit but not this one.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

enum class Format { Unknown, Png, Jpeg, Bmp, Tga };

// Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow
// a signed int.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Always returns false, so a caller can record the reason and leave in one statement; a null error
// drops the text.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// TGA has no signature: accept only headers whose fields make sense.
bool LooksLikeTga(const uint8_t* d, size_t n) {
    // A TGA header is 18 bytes long; this check covers the reads here and those of the size in
    // Peek.
    if (n < 18) return false;
    const uint8_t cmapType = d[1], type = d[2], depth = d[16];
    if (cmapType > 1) return false;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
    // Types 1 and 9 hold palette indices and make no sense without a colour map.
    if ((type == 1 || type == 9) && cmapType != 1) return false;
    return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

// Finds the first frame header of a JPEG stream.
bool JpegSize(const uint8_t* d, size_t n, uint32_t* w, uint32_t* h) {
    // Skips the two-byte start marker that Peek has already matched.
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return false;
        const uint8_t m = d[i + 1];
        // Extra 0xFF bytes may pad the space before a marker, so step one byte and look again.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone with no length field; reading one would misplace the next
        // step.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return false;  // end of image or scan data before any frame header
        const size_t len = Be16(d + i + 2);
        // The length counts its own two bytes, so less than 2 is corrupt.
        if (len < 2) return false;
        // C4, C8 and CC lie within the frame header range but are not frame headers.
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            // Marker, length and precision take 5 bytes, then height and width 2 each, hence 9.
            if (i + 9 > n) return false;
            *h = Be16(d + i + 5);
            *w = Be16(d + i + 7);
            return true;
        }
        // With the marker at 2 and a length of 16, the next marker is expected at 20.
        i += 2 + len;
    }
    return false;
}

// SDL_image hands libpng a reader that ignores a short read, so a chunk running past the data
// makes libpng walk stale bytes without end. Every chunk up to the end chunk must lie inside the data.
bool PngChunksFit(const uint8_t* d, size_t n, std::string* error) {
    size_t pos = 8;
    for (;;) {
        if (n - pos < 12) return Fail(error, "PNG ends before its end chunk");
        const uint32_t len = Be32(d + pos);
        if (len > n - pos - 12) return Fail(error, "PNG chunk runs past the end of the data");
        const bool last = std::memcmp(d + pos + 4, "IEND", 4) == 0;
        pos += 12 + size_t(len);
        if (last) return true;
    }
}

// SDL_image decodes a TGA cut short as if the rest were there, so a few damaged bytes can claim a
// picture of millions of pixels: the data must hold at least what the header's size needs (for
// run-length data, one packet of the most pixels per 128).
bool TgaPixelsFit(const uint8_t* d, size_t n, uint64_t w, uint64_t h, std::string* error) {
    const uint64_t pixelBytes = (uint64_t(d[16]) + 7) / 8;
    uint64_t need = 18 + uint64_t(d[0]);
    if (d[1] == 1) need += uint64_t(Le16(d + 5)) * ((uint64_t(d[7]) + 7) / 8);
    const bool rle = d[2] >= 9;
    need += rle ? (w * h + 127) / 128 * (1 + pixelBytes) : w * h * pixelBytes;
    if (need > n) return Fail(error, "TGA is shorter than its pixels");
    return true;
}

// Detects the format and reads the size from the header. False when it is none of ours or the size is unknown.
bool Peek(const uint8_t* d, size_t n, Format* fmt, uint32_t* w, uint32_t* h, std::string* error) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(d, kPng, 8) == 0) {
        *fmt = Format::Png;
        if (n < 24 || std::memcmp(d + 12, "IHDR", 4) != 0) return Fail(error, "PNG without its header chunk");
        *w = Be32(d + 16);
        *h = Be32(d + 20);
        return PngChunksFit(d, n, error);
    }
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        *fmt = Format::Jpeg;
        if (!JpegSize(d, n, w, h)) return Fail(error, "JPEG without a frame header");
        return true;
    }
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') {
        *fmt = Format::Bmp;
        if (n < 26) return Fail(error, "BMP header is truncated");
        const uint32_t hdr = Le32(d + 14);
        if (hdr == 12) {
            *w = Le16(d + 18);
            *h = Le16(d + 20);
        } else {
            if (n < 26 || hdr < 40) return Fail(error, "BMP header is truncated or unknown");
            const int32_t sw = int32_t(Le32(d + 18)), sh = int32_t(Le32(d + 22));
            if (sw <= 0 || sh == 0 || sh == INT32_MIN) return Fail(error, "BMP with an invalid size");
            *w = uint32_t(sw);
            *h = uint32_t(sh < 0 ? -sh : sh);
        }
        return true;
    }
    if (LooksLikeTga(d, n)) {
        *fmt = Format::Tga;
        *w = Le16(d + 12);
        *h = Le16(d + 14);
        return TgaPixelsFit(d, n, *w, *h, error);
    }
    *fmt = Format::Unknown;
    return Fail(error, "not a PNG, JPEG, BMP or TGA image");
}

}  // namespace

bool LoadImageMemory(const void* data, size_t size, Image* out, std::string* error) {
    if (!out) return Fail(error, "no output image");
    *out = Image{};
    if (!data || size == 0) return Fail(error, "empty image data");
    // SDL_RWFromConstMem takes the size as an int.
    if (size > size_t(INT_MAX)) return Fail(error, "image data too large");
    const auto* bytes = static_cast<const uint8_t*>(data);
    Format fmt = Format::Unknown;
    uint32_t w = 0, h = 0;
    if (!Peek(bytes, size, &fmt, &w, &h, error)) return false;
    if (w == 0 || h == 0) return Fail(error, "image has no pixels");
    if (w > kMaxSide || h > kMaxSide || uint64_t(w) * h > kMaxPixels) return Fail(error, "image is too large");

    SDL_RWops* rw = SDL_RWFromConstMem(data, int(size));
    if (!rw) return Fail(error, SDL_GetError());
    // SDL_image cannot recognise TGA by content, so the type is named. The argument 1 makes it
    // close rw, also on failure.
    SDL_Surface* surf = fmt == Format::Tga ? IMG_LoadTyped_RW(rw, 1, "TGA") : IMG_Load_RW(rw, 1);
    if (!surf) return Fail(error, std::string("cannot decode image: ") + IMG_GetError());
    // ARGB8888 is a packed 32-bit value, so a pixel reads as 0xAARRGGBB on any byte order.
    SDL_Surface* conv = SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(surf);
    if (!conv) return Fail(error, std::string("cannot convert image: ") + SDL_GetError());
    // The limits above trusted the header; the decoder's own size is checked again before it sets
    // the allocation.
    if (conv->w <= 0 || conv->h <= 0 || uint32_t(conv->w) > kMaxSide || uint32_t(conv->h) > kMaxSide) {
        SDL_FreeSurface(conv);
        return Fail(error, "decoded image has an invalid size");
    }
    out->width = conv->w;
    out->height = conv->h;
    out->argb.resize(size_t(conv->w) * size_t(conv->h));
    const bool locked = SDL_MUSTLOCK(conv) ? SDL_LockSurface(conv) == 0 : true;
    if (!locked) {
        SDL_FreeSurface(conv);
        *out = Image{};
        return Fail(error, "cannot read decoded pixels");
    }
    for (int y = 0; y < conv->h; ++y) {
        // Rows are copied singly because pitch may include padding beyond width times 4.
        std::memcpy(&out->argb[size_t(y) * size_t(conv->w)],
                    static_cast<const uint8_t*>(conv->pixels) + size_t(y) * conv->pitch, size_t(conv->w) * 4);
    }
    if (SDL_MUSTLOCK(conv)) SDL_UnlockSurface(conv);
    SDL_FreeSurface(conv);
    return true;
}

bool LoadImageFile(const std::string& path, Image* out, std::string* error) {
    // Cleared before opening, so a missing file also leaves an empty image and not the previous
    // one.
    if (out) *out = Image{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(error, "cannot read " + path);
    std::string why;
    // An empty file arrives as size 0 and is refused there; the path is put before whatever reason
    // comes back.
    if (!LoadImageMemory(bytes.data(), bytes.size(), out, &why)) return Fail(error, path + ": " + why);
    return true;
}

void ApplyColorKey(Image* image, uint32_t key) {
    if (!image || key == 0) return;
    for (auto& p : image->argb) {
        // The match is exact: with key 0xFF000000, a pixel of 0xFF000001 stays.
        if (p == key) p = 0;
    }
}

}  // namespace plat
