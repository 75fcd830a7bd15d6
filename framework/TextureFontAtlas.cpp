/*
 * Turns a font face into a square glyph image and a table of texture coordinates. The size is
 * chosen first, because the dimensions and text scale stored then decide the row width and pixel
 * height of the drawing. Glyphs are drawn as 8-bit coverage into a scratch buffer, which becomes
 * texels at the end.
 */
#include "framework/TextureFontAtlas.h"

#include "platform/font/GlyphRasterizer.h"

DWORD TextureFontAtlasSize(DWORD pointHeight) {
    if (pointHeight > 40) return 1024;
    if (pointHeight > 20) return 512;
    return 256;
}

void ChooseTextureFontAtlasSize(DWORD pointHeight, DWORD maxTextureWidth, TextureFontAtlas* atlas) {
    atlas->textScale = 1.0f;
    atlas->width = atlas->height = TextureFontAtlasSize(pointHeight);
    // A limit of 0 means no limit. At 48 points with a limit of 512, the wanted 1024 becomes 512
    // and the scale 0.5.
    if (maxTextureWidth > 0 && atlas->width > maxTextureWidth) {
        atlas->textScale = static_cast<float>(maxTextureWidth) / static_cast<float>(atlas->width);
        atlas->width = atlas->height = maxTextureWidth;
    }
}

int TextureFontPixelHeight(DWORD pointHeight, float textScale, int dpi) {
    // 48 points at 96 dpi and scale 0.5 give -(48 * 48 / 72) = -32, against -64 unscaled.
    return -plat::MulDiv(static_cast<int>(pointHeight), static_cast<int>(static_cast<float>(dpi) * textScale), 72);
}

HRESULT RasterizeTextureFontAtlas(const char* face, DWORD pointHeight, DWORD flags, TextureFontAtlas* atlas) {
    const int width = static_cast<int>(atlas->width);
    const int height = static_cast<int>(atlas->height);
    // Cleared before the font is opened, so a failure leaves no coordinates from an earlier call.
    for (auto& e : atlas->texCoords) e[0] = e[1] = e[2] = e[3] = 0.0f;
    atlas->texels.assign(static_cast<size_t>(width) * height, 0);
    atlas->fontHeight = TextureFontPixelHeight(pointHeight, atlas->textScale);

    plat::GlyphRasterizer glyphs;
    if (!glyphs.Open(face, -atlas->fontHeight, (flags & FONT_BOLD) != 0, (flags & FONT_ITALIC) != 0))
        return E_FAIL;
    atlas->fontFile = glyphs.fontFile();

    std::vector<uint8_t> coverage(static_cast<size_t>(width) * height, 0);
    int x = 0, y = 0;
    for (int c = 32; c < 127; ++c) {
        int cx = 0, cy = 0;
        glyphs.Measure(static_cast<unsigned char>(c), &cx, &cy);
        // One empty pixel separates neighbours: in a 256 wide atlas, a glyph 8 wide at x = 250
        // needs 259 and starts a new row.
        if (x + cx + 1 > width) {
            x = 0;
            y += cy + 1;
        }
        // Rows below the atlas are cut off; their coordinates run past 1.
        glyphs.Draw(static_cast<unsigned char>(c), x, y, coverage.data(), width, height, width);
        float* e = atlas->texCoords[c - 32];
        e[0] = static_cast<float>(x) / static_cast<float>(width);
        e[1] = static_cast<float>(y) / static_cast<float>(height);
        e[2] = static_cast<float>(x + cx) / static_cast<float>(width);
        e[3] = static_cast<float>(y + cy) / static_cast<float>(height);
        x += cx + 1;
    }
    // Coverage 0x80 becomes 0x8FFF; anything below 16 becomes 0.
    for (size_t i = 0; i < coverage.size(); ++i) atlas->texels[i] = TextureFontTexel(coverage[i]);
    return S_OK;
}
