// The texture font's glyph atlas without a device: its size for a point height, the font height at
// 96 pixels per inch, the row layout of the characters 32 to 126 and the 16-bit texels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

// Creation flags of the texture font.
constexpr DWORD FONT_BOLD = 0x0001;
constexpr DWORD FONT_ITALIC = 0x0002;
constexpr DWORD FONT_ZENABLE = 0x0004;

// The pixels per inch the font is laid out at.
constexpr int kFontDpi = 96;

struct TextureFontAtlas {
    DWORD width = 0;
    DWORD height = 0;
    float textScale = 1.0f;
    int fontHeight = 0;            // the negative character height in pixels the glyphs were drawn at
    float texCoords[96][4] = {};   // uL, vT, uR, vB per code - 32; code 127 stays zero
    std::vector<uint16_t> texels;  // A4R4G4B4, width x height, top row first
    std::string fontFile;          // the face fontconfig chose
};

// 1024 above 40 points, 512 above 20, else 256.
DWORD TextureFontAtlasSize(DWORD pointHeight);

// Chooses the size and the text scale for a device whose textures may be maxTextureWidth wide.
void ChooseTextureFontAtlasSize(DWORD pointHeight, DWORD maxTextureWidth, TextureFontAtlas* atlas);

// -MulDiv(points, trunc(dpi * scale), 72).
int TextureFontPixelHeight(DWORD pointHeight, float textScale, int dpi = kFontDpi);

// Draws the characters into the atlas chosen above: coordinates, font height, texels. E_FAIL when no
// font can be made (the coordinates then stay zero).
HRESULT RasterizeTextureFontAtlas(const char* face, DWORD pointHeight, DWORD flags, TextureFontAtlas* atlas);

// A4R4G4B4 texel of a coverage value: white with the upper four bits as alpha, or 0.
inline uint16_t TextureFontTexel(uint8_t coverage) {
    unsigned alpha = (coverage >> 4) & 0xF;
    return alpha > 0 ? static_cast<uint16_t>((alpha << 12) | 0x0FFF) : 0;
}
