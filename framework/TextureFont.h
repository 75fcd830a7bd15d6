// Single-byte text drawn as textured quads from a glyph atlas: in screen pixels, in viewport-relative
// units, or flat in world space. Every draw switches the states it needs with one recorded state
// block and puts the caller's values back with another.
#pragma once

#include "framework/TextureFontAtlas.h"
#include "platform/gfx/Device.h"
#include "platform/types.h"

struct SIZE {
    LONG cx;
    LONG cy;
};

// Draw flags.
constexpr DWORD FONT_CENTERED = 0x0001;  // world text only
constexpr DWORD FONT_TWOSIDED = 0x0002;  // world text only
constexpr DWORD FONT_FILTERED = 0x0004;

class CTextureFont {
public:
    CTextureFont(const char* faceName, DWORD pointHeight, DWORD flags = 0);
    ~CTextureFont();
    CTextureFont(const CTextureFont&) = delete;
    CTextureFont& operator=(const CTextureFont&) = delete;

    HRESULT CreateDeviceResources(plat::GfxDevice* device);
    HRESULT CreateVolatileResources();
    HRESULT ReleaseVolatileResources();
    HRESULT ReleaseDeviceResources();

    HRESULT DrawScreenText(float x, float y, DWORD color, const char* text, DWORD flags = 0);
    HRESULT DrawScaledText(float x, float y, float z, float xScale, float yScale, DWORD color, const char* text,
                           DWORD flags = 0);
    HRESULT DrawText3D(const char* text, DWORD flags = 0);
    HRESULT MeasureText(const char* text, SIZE* size) const;

    // Tests.
    DWORD textureWidth() const { return m_texWidth; }
    float textScale() const { return m_textScale; }
    const float* texCoords(unsigned char c) const { return m_texCoords[c - 32]; }
    int fontHeight() const { return m_fontHeight; }
    plat::Texture* texture() const { return m_texture; }

    // One vertex buffer holds a whole batch of 50 glyphs in either vertex format.
    static constexpr UINT kVertexBufferBytes = 50 * 6 * 32;

private:
    enum class Pass { Screen, Scaled, World };
    struct Placement;
    HRESULT TextPass(Pass pass, const char* text, DWORD flags, const Placement& at);

    char m_fontName[80];
    DWORD m_pointHeight;
    DWORD m_fontFlags;
    plat::GfxDevice* m_device = nullptr;
    plat::Texture* m_texture = nullptr;
    plat::VertexBuffer* m_vertexBuffer = nullptr;
    DWORD m_texWidth = 0;
    DWORD m_texHeight = 0;
    float m_textScale = 1.0f;
    float m_texCoords[96][4] = {};
    DWORD m_savedStateBlock = 0;
    DWORD m_drawTextStateBlock = 0;
    int m_fontHeight = 0;
};
