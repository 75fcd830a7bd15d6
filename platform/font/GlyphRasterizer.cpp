/*
 * Finds a font file through fontconfig, loads it with FreeType and draws single characters as
 * 8-bit coverage. Open has to succeed before Measure or Draw does anything; it prepares a new Impl
 * and moves it into impl_ as its last step. The ascent and descent found there set one cell height
 * for all characters. Draw clears the cell that Measure reports and then blends the rendered glyph
 * over the surface.
 */
#include "platform/font/GlyphRasterizer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/text.h"

namespace plat {

namespace {

// fontconfig's configuration is loaded once per process and kept.
FcConfig* FontConfig() {
    static std::once_flag once;
    static FcConfig* config = nullptr;
    // A failed load is not tried again: config stays null and every later match fails.
    std::call_once(once, [] { config = FcInitLoadConfigAndFonts(); });
    return config;
}

// fontconfig answers with the closest font it has, so success does not mean that the family asked
// for is installed; matched receives the name of the one found.
bool MatchFace(const char* family, bool bold, bool italic, std::string* file, int* index, std::string* matched) {
    FcConfig* config = FontConfig();
    if (!config) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to run before FcFontMatch, which expects a completed pattern.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    // These strings belong to match, so they are copied out before it is destroyed.
    FcChar8* path = nullptr;
    FcChar8* name = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (ok) {
        *file = reinterpret_cast<const char*>(path);
        // One file can hold several faces; the index tells which to load, and 0 is used when none
        // is given.
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
        if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
            *matched = reinterpret_cast<const char*>(name);
    }
    FcPatternDestroy(match);
    return ok;
}

}  // namespace

// Rounds to nearest, with halves going away from zero: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7
// gives -4. The product is formed in 64 bits so that it does not overflow an int. A zero divisor
// gives -1, which can also be an ordinary result.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    long long p = static_cast<long long>(a) * b;
    long long q = (std::llabs(p) + std::llabs(static_cast<long long>(c)) / 2) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}

struct GlyphRasterizer::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int ascent = 0;   // pixels above the baseline
    int descent = 0;  // pixels below it

    ~Impl() {
        // The face goes first, since closing the library frees the faces it still has. The null
        // checks cover an Open that stopped halfway.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // The character's glyph, hinted, loaded into the face's slot; false when there is none.
    bool Load(unsigned char c, FT_Int32 flags) const {
        FT_ULong code = c < 128 ? c : Cp1252ToUtf16(c);
        // Each load replaces the glyph in the face's single slot. The const methods therefore
        // change shared state, and two threads must not use one rasterizer at the same time.
        return FT_Load_Char(face, code, flags) == 0;
    }
};

GlyphRasterizer::GlyphRasterizer() = default;
GlyphRasterizer::~GlyphRasterizer() = default;

bool GlyphRasterizer::IsOpen() const {
    return impl_ && impl_->face;
}

bool GlyphRasterizer::Open(const char* family, int pixelHeight, bool bold, bool italic, std::string* error) {
    // The old font is let go before the new one is looked for, so a failed Open leaves the
    // rasterizer closed.
    impl_.reset();
    file_.clear();
    family_.clear();
    auto fail = [&](const std::string& why) {
        impl_.reset();
        if (error) *error = why;
        return false;
    };
    if (pixelHeight <= 0) return fail("font height must be positive");
    int index = 0;
    if (!MatchFace(family ? family : "", bold, italic, &file_, &index, &family_))
        return fail(std::string("no font matches \"") + (family ? family : "") + "\"");
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) return fail("FreeType could not start");
    if (FT_New_Face(impl->library, file_.c_str(), index, &impl->face) != 0) {
        // Keeps the destructor of Impl from releasing a face that was never opened.
        impl->face = nullptr;
        return fail("cannot load font file " + file_);
    }
    // This sets the font's nominal size. The cell height is ascent plus descent and can differ
    // from pixelHeight.
    if (FT_Set_Pixel_Sizes(impl->face, 0, static_cast<FT_UInt>(pixelHeight)) != 0)
        return fail("cannot size font " + file_);
    const FT_Size_Metrics& m = impl->face->size->metrics;
    // FreeType measures in 1/64 pixel, and adding 63 rounds up: 850 is 13.3 pixels and gives 14.
    // The descender is negative below the baseline, so -200 gives 4.
    impl->ascent = static_cast<int>((m.ascender + 63) >> 6);
    impl->descent = static_cast<int>((-m.descender + 63) >> 6);
    impl_ = std::move(impl);
    return true;
}

void GlyphRasterizer::Measure(unsigned char c, int* cx, int* cy) const {
    *cx = 0;
    *cy = 0;
    if (!IsOpen()) return;
    *cy = impl_->ascent + impl_->descent;
    // The advance is rounded to nearest: 480 / 64 is 7.5 and gives 8. If the load fails, the width
    // stays 0 while the height is still reported.
    if (impl_->Load(c, FT_LOAD_DEFAULT)) *cx = static_cast<int>((impl_->face->glyph->advance.x + 32) >> 6);
}

// x and y are the top left corner of the cell, and surface has one byte per pixel with pitch bytes
// from row to row. A cell partly outside is clipped.
void GlyphRasterizer::Draw(unsigned char c, int x, int y, uint8_t* surface, int width, int height, int pitch) const {
    if (!IsOpen() || !surface) return;
    int cx = 0, cy = 0;
    Measure(c, &cx, &cy);
    // The cell is filled with the background first, as an opaque text output does.
    for (int r = std::max(y, 0); r < std::min(y + cy, height); ++r)
        for (int k = std::max(x, 0); k < std::min(x + cx, width); ++k) surface[r * pitch + k] = 0;
    if (!impl_->Load(c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) return;
    const FT_GlyphSlot g = impl_->face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // The loop below reads one coverage byte per pixel, which other bitmap modes do not provide;
    // for those the cell stays blank.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    int left = x + g->bitmap_left;
    // bitmap_top counts upwards from the baseline: with y 10, ascent 14 and bitmap_top 11 the
    // first row is 13. Glyphs may reach outside their cell, so each pixel is checked against the
    // surface.
    int top = y + impl_->ascent - g->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
        int r = top + static_cast<int>(row);
        if (r < 0 || r >= height) continue;
        // The cast keeps the product signed, as a FreeType pitch may be negative.
        const uint8_t* src = bm.buffer + static_cast<long>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
            int k = left + static_cast<int>(col);
            if (k < 0 || k >= width) continue;
            uint8_t& dst = surface[r * pitch + k];
            unsigned cov = src[col];
            // Coverage fills part of what is left up to 255: 128 over 100 adds 128 * 155 / 255 =
            // 77 and gives 177. The sum cannot pass 255, and ink beyond the cleared cell adds to
            // its neighbour.
            dst = static_cast<uint8_t>(dst + cov * (255u - dst) / 255u);
        }
    }
}

}  // namespace plat
