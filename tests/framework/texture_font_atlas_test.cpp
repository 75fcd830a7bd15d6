// The font's glyph atlas from the real rasterizer: sizes, font height, row layout and texels.
#include <gtest/gtest.h>

#include "framework/TextureFontAtlas.h"
#include "platform/font/GlyphRasterizer.h"

namespace {

TEST(TextureFontAtlas, SizeFollowsThePointHeightAndTheDeviceLimit) {
    const struct {
        DWORD points, maxWidth, size;
        float scale;
        int height;
    } table[] = {
        {20, 8192, 256, 1.0f, -27}, {21, 8192, 512, 1.0f, -28}, {40, 8192, 512, 1.0f, -53}, {41, 8192, 1024, 1.0f, -55},
        {41, 512, 512, 0.5f, -27},  {12, 8192, 256, 1.0f, -16}, {12, 128, 128, 0.5f, -8},
    };
    for (const auto& c : table) {
        TextureFontAtlas a;
        ChooseTextureFontAtlasSize(c.points, c.maxWidth, &a);
        EXPECT_EQ(a.width, c.size) << c.points << "/" << c.maxWidth;
        EXPECT_EQ(a.height, c.size);
        EXPECT_FLOAT_EQ(a.textScale, c.scale);
        EXPECT_EQ(TextureFontPixelHeight(c.points, a.textScale), c.height) << c.points << "/" << c.maxWidth;
    }
    EXPECT_EQ(plat::MulDiv(41, 48, 72), 27);
    EXPECT_EQ(plat::MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(plat::MulDiv(1, 1, 0), -1);
}

TEST(TextureFontAtlas, LayoutAndTexelsComeFromTheRasterizer) {
    TextureFontAtlas a;
    ChooseTextureFontAtlasSize(12, 8192, &a);
    ASSERT_EQ(RasterizeTextureFontAtlas("Tahoma", 12, 0, &a), S_OK);  // or fontconfig's substitute
    EXPECT_FALSE(a.fontFile.empty());
    EXPECT_EQ(a.fontHeight, -16);

    plat::GlyphRasterizer glyphs;
    ASSERT_TRUE(glyphs.Open("Tahoma", 16, false, false));
    const float w = static_cast<float>(a.width), h = static_cast<float>(a.height);
    int x = 0, y = 0;
    for (int c = 32; c < 127; ++c) {
        int cx = 0, cy = 0;
        glyphs.Measure(static_cast<unsigned char>(c), &cx, &cy);
        ASSERT_GT(cy, 0);
        if (x + cx + 1 > static_cast<int>(a.width)) {
            x = 0;
            y += cy + 1;
        }
        const float* e = a.texCoords[c - 32];
        EXPECT_FLOAT_EQ(e[0], x / w) << c;
        EXPECT_FLOAT_EQ(e[1], y / h) << c;
        EXPECT_FLOAT_EQ(e[2], (x + cx) / w) << c;
        EXPECT_FLOAT_EQ(e[3], (y + cy) / h) << c;
        x += cx + 1;
    }
    for (float v : a.texCoords[95]) EXPECT_EQ(v, 0.0f);  // code 127 is never filled

    // Every texel is transparent or white with a coverage alpha; the glyphs leave marks in their
    // cells, and nothing lies below the last row.
    const int lastRowEnd = y + static_cast<int>((a.texCoords[0][3] - a.texCoords[0][1]) * h);
    int inked = 0;
    for (int r = 0; r < static_cast<int>(a.height); ++r)
        for (int k = 0; k < static_cast<int>(a.width); ++k) {
            uint16_t t = a.texels[r * a.width + k];
            if (!t) continue;
            ASSERT_EQ(t & 0x0FFF, 0x0FFF);
            ASSERT_LT(r, lastRowEnd + 2);
            ++inked;
        }
    EXPECT_GT(inked, 200);
    const float* m = a.texCoords['M' - 32];
    int inM = 0;
    for (int r = static_cast<int>(m[1] * h); r < static_cast<int>(m[3] * h); ++r)
        for (int k = static_cast<int>(m[0] * w); k < static_cast<int>(m[2] * w); ++k)
            inM += a.texels[r * a.width + k] != 0;
    EXPECT_GT(inM, 10);
}

TEST(TextureFontAtlas, TexelRuleAndGlyphsPastTheAtlasAreCut) {
    EXPECT_EQ(TextureFontTexel(0), 0);
    EXPECT_EQ(TextureFontTexel(15), 0);
    EXPECT_EQ(TextureFontTexel(16), 0x1FFF);
    EXPECT_EQ(TextureFontTexel(255), 0xFFFF);

    // 200 points on a device limited to 1024 texels: the rows run past the atlas and are clipped
    // (the sanitizer build would catch a write outside it); their coordinates exceed 1.
    TextureFontAtlas a;
    ChooseTextureFontAtlasSize(200, 1024, &a);
    ASSERT_EQ(RasterizeTextureFontAtlas("Tahoma", 200, FONT_BOLD | FONT_ITALIC, &a), S_OK);
    EXPECT_EQ(a.texels.size(), 1024u * 1024u);
    EXPECT_GT(a.texCoords['~' - 32][3], 1.0f);
}

}  // namespace
