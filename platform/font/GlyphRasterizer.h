// Single-byte text rendered into an 8-bit coverage surface, as the texture font needs it: a face found
// by family name through fontconfig (its substitute when the family is not installed), sized by the
// character height in pixels, measured and drawn one character at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

class GlyphRasterizer {
public:
    GlyphRasterizer();
    ~GlyphRasterizer();
    GlyphRasterizer(const GlyphRasterizer&) = delete;
    GlyphRasterizer& operator=(const GlyphRasterizer&) = delete;

    // Opens the best match for the family at a character (em) height of pixelHeight. False with the
    // reason in *error when no face can be loaded.
    bool Open(const char* family, int pixelHeight, bool bold, bool italic, std::string* error = nullptr);
    bool IsOpen() const;

    // The file and family fontconfig chose.
    const std::string& fontFile() const { return file_; }
    const std::string& familyName() const { return family_; }

    // The extent of the one-character text c (Windows-1252): its advance and the cell height
    // (ascent plus descent). Zero when not open.
    void Measure(unsigned char c, int* cx, int* cy) const;

    // Draws c with its cell's top-left at (x, y): the cell (Measure's extent) is cleared to 0 first,
    // then the glyph's coverage is added. Everything is clipped to the surface.
    void Draw(unsigned char c, int x, int y, uint8_t* surface, int width, int height, int pitch) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string file_;
    std::string family_;
};

// a * b / c with a 64-bit product, rounded half away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

}  // namespace plat
