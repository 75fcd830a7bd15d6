/*
 * Draws text as textured quads cut from a glyph atlas. CreateDeviceResources makes the atlas
 * texture and the table of glyph coordinates; CreateVolatileResources then adds the vertex buffer
 * and two state blocks, which are released and made again around a device reset. The draw methods
 * work out a Placement (pen start, scale, line step) and hand it to TextPass, which saves the
 * device state, batches the quads and puts the state back. Without both sets of resources a draw
 * fails and changes nothing.
 */
#include "framework/TextureFont.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using plat::GfxDevice;

namespace {

// The device reads these fields by kScreenFvf alone, so their order must match it: position with
// rhw, colour, one texture pair, 16 + 4 + 8 = 28 bytes.
struct ScreenVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
struct WorldVertex {
    float x, y, z, nx, ny, nz, u, v;
};
static_assert(sizeof(ScreenVertex) == 28 && sizeof(WorldVertex) == 32);

constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// World vertices go through the caller's current matrices, while XYZRHW ones are already in screen
// pixels. They carry a normal instead of a colour, so Placement's colour has no effect on them.
constexpr DWORD kWorldFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// 98 triangles make exactly 294 and do not flush; the next glyph makes 300 and does. The buffer
// must therefore hold 300 vertices, 9600 bytes at the 32-byte world stride.
constexpr DWORD kFlushTriangles = 294;  // flush when triangles x 3 exceed this: 50 glyphs a batch

}  // namespace

// The world pass reads just x, y and lineStep; the two scale factors matter to the scaled pass
// alone.
struct CTextureFont::Placement {
    float x = 0, y = 0, z = 0.9f;
    DWORD color = 0;
    float xScale = 1, yScale = 1;  // scaled text: glyph size factors
    float lineStep = 0;            // pen y change per line feed
};

CTextureFont::CTextureFont(const char* faceName, DWORD pointHeight, DWORD flags)
    : m_pointHeight(pointHeight), m_fontFlags(flags) {
    std::snprintf(m_fontName, sizeof m_fontName, "%s", faceName ? faceName : "");
}

CTextureFont::~CTextureFont() {
    // The state blocks are deleted through m_device, which ReleaseDeviceResources clears, so the
    // volatile part has to go first.
    ReleaseVolatileResources();
    ReleaseDeviceResources();
}

HRESULT CTextureFont::CreateDeviceResources(GfxDevice* device) {
    if (!device) return E_FAIL;
    // A second creation replaces what the first made. The state blocks hold the old atlas, so they
    // go too, and come back for the new one when they existed.
    const bool hadVolatile = m_vertexBuffer || m_savedStateBlock || m_drawTextStateBlock;
    ReleaseVolatileResources();
    ReleaseDeviceResources();
    // Kept without a reference of its own, so the device must stay alive until
    // ReleaseDeviceResources has run.
    m_device = device;
    plat::Caps caps;
    device->GetDeviceCaps(&caps);
    TextureFontAtlas atlas;
    ChooseTextureFontAtlasSize(m_pointHeight, caps.MaxTextureWidth, &atlas);
    m_textScale = atlas.textScale;
    m_texWidth = atlas.width;
    m_texHeight = atlas.height;
    // A managed texture survives a device reset, so the atlas need not be rasterised again for
    // one.
    HRESULT hr = device->CreateTexture(m_texWidth, m_texHeight, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &m_texture);
    if (FAILED(hr)) {
        m_texture = nullptr;
        return hr;
    }
    if (FAILED(RasterizeTextureFontAtlas(m_fontName, m_pointHeight, m_fontFlags, &atlas))) return E_FAIL;
    m_fontHeight = atlas.fontHeight;
    std::memcpy(m_texCoords, atlas.texCoords, sizeof m_texCoords);
    plat::LockedRect locked;
    if (SUCCEEDED(m_texture->LockRect(0, &locked, nullptr, 0))) {
        // Copied row by row because Pitch, in bytes, may be larger than a row of texels: 256
        // texels fill 512 bytes, whatever the pitch is.
        for (DWORD r = 0; r < m_texHeight; ++r)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(r) * locked.Pitch,
                        atlas.texels.data() + static_cast<size_t>(r) * m_texWidth, m_texWidth * sizeof(uint16_t));
        m_texture->UnlockRect(0);
    }
    if (hadVolatile) return CreateVolatileResources();
    return S_OK;
}

HRESULT CTextureFont::CreateVolatileResources() {
    if (!m_device) return E_FAIL;
    ReleaseVolatileResources();  // a second call replaces the buffer and blocks instead of leaking them
    GfxDevice* d = m_device;
    // A buffer in the default pool must be released before the device is reset, or the reset
    // fails.
    HRESULT hr = d->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT,
                                       &m_vertexBuffer);
    if (FAILED(hr)) {
        m_vertexBuffer = nullptr;
        return hr;
    }
    // Both blocks record the same list of states. Capturing the saved block then covers what
    // applying the draw block changes, so a state added for drawing must be recorded in both.
    for (DWORD* token : {&m_savedStateBlock, &m_drawTextStateBlock}) {
        d->BeginStateBlock();
        d->SetTexture(0, m_texture);
        d->SetRenderState(D3DRS_ZENABLE, (m_fontFlags & FONT_ZENABLE) ? TRUE : FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        // Drops pixels with alpha below 8 of 255. Under an opaque colour that removes empty
        // texels, while the faintest 4-bit alpha step, 17 of 255, still passes.
        d->SetRenderState(D3DRS_ALPHAREF, 0x08);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        d->SetRenderState(D3DRS_CLIPPING, TRUE);
        d->SetRenderState(D3DRS_EDGEANTIALIAS, FALSE);
        d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        d->SetRenderState(D3DRS_VERTEXBLEND, 0);
        d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        d->EndStateBlock(token);
    }
    return S_OK;
}

HRESULT CTextureFont::ReleaseVolatileResources() {
    if (m_vertexBuffer) {
        m_vertexBuffer->Release();
        m_vertexBuffer = nullptr;
    }
    if (m_device) {
        if (m_savedStateBlock) m_device->DeleteStateBlock(m_savedStateBlock);
        if (m_drawTextStateBlock) m_device->DeleteStateBlock(m_drawTextStateBlock);
    }
    // Zero marks a block as absent: TextPass refuses to draw, and a repeated release deletes
    // nothing.
    m_savedStateBlock = 0;
    m_drawTextStateBlock = 0;
    return S_OK;
}

HRESULT CTextureFont::ReleaseDeviceResources() {
    if (m_texture) {
        m_texture->Release();
        m_texture = nullptr;
    }
    m_device = nullptr;
    return S_OK;
}

HRESULT CTextureFont::TextPass(Pass pass, const char* text, DWORD flags, const Placement& at) {
    // Without its buffer or blocks (released, or never made) a draw changes nothing.
    if (!m_device || !m_vertexBuffer || !m_savedStateBlock || !m_drawTextStateBlock || !text) return E_FAIL;
    GfxDevice* d = m_device;
    const bool world = pass == Pass::World;
    const UINT stride = world ? sizeof(WorldVertex) : sizeof(ScreenVertex);

    // Capture refreshes the saved block with the caller's present values and must come before the
    // draw block overwrites them. The shaders and the stream set below are in neither block, so
    // they stay set after the draw.
    d->CaptureStateBlock(m_savedStateBlock);
    d->ApplyStateBlock(m_drawTextStateBlock);
    d->SetVertexShader(world ? kWorldFvf : kScreenFvf);
    d->SetPixelShader(0);
    d->SetStreamSource(0, m_vertexBuffer, stride);
    // Filter and cull changes are made on top of the draw block. Both states are in the saved
    // block too, so they last for this call only.
    if (flags & FONT_FILTERED) {
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    }
    if (world && (flags & FONT_TWOSIDED)) d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    BYTE* data = nullptr;
    // Discard hands out fresh memory, so the device can still read the previous batch while this
    // one is written.
    HRESULT hr = m_vertexBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD);
    if (FAILED(hr)) {
        d->ApplyStateBlock(m_savedStateBlock);
        return hr;
    }
    DWORD triangles = 0;
    const float tw = static_cast<float>(m_texWidth), th = static_cast<float>(m_texHeight);
    const float startX = at.x;
    float px = at.x, py = at.y;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c == '\n') {
            px = startX;
            py += at.lineStep;
            continue;
        }
        // Skipped characters do not move the pen. What remains, 32 to 127, gives table rows 0 to
        // 95.
        if (c < 32 || c >= 128) continue;
        const float* e = m_texCoords[c - 32];
        const float uL = e[0], vT = e[1], uR = e[2], vB = e[3];
        float w, h;
        if (pass == Pass::Screen) {
            // Texture coordinates times the atlas size give texels; dividing by the text scale
            // undoes a shrunken atlas. At scale 0.5, a glyph 10 texels wide is drawn 20 pixels
            // wide.
            w = (uR - uL) * tw / m_textScale;
            h = (vB - vT) * th / m_textScale;
        } else if (pass == Pass::Scaled) {
            // No division by the text scale here: DrawScaledText derives its factors from the
            // atlas line height, so the atlas scale cancels out.
            w = (uR - uL) * tw * at.xScale;
            h = (vB - vT) * th * at.yScale;
        } else {
            // Ten unscaled texels make one world unit, so at text scale 1 a 20-texel glyph is 2
            // units wide.
            w = (uR - uL) * tw / (10.0f * m_textScale);
            h = (vB - vT) * th / (10.0f * m_textScale);
        }
        // A space adds no triangles but still advances the pen below.
        if (c != ' ') {
            if (world) {
                auto* v = reinterpret_cast<WorldVertex*>(data) + triangles * 3;
                // World y grows upward, so the pen is at the glyph's bottom edge and takes vB. The
                // corners run clockwise seen from the -z side, which the normals face; from
                // behind, the quad is culled unless FONT_TWOSIDED is given.
                const WorldVertex quad[6] = {
                    {px, py, 0, 0, 0, -1, uL, vB},     {px, py + h, 0, 0, 0, -1, uL, vT},
                    {px + w, py, 0, 0, 0, -1, uR, vB}, {px + w, py + h, 0, 0, 0, -1, uR, vT},
                    {px + w, py, 0, 0, 0, -1, uR, vB}, {px, py + h, 0, 0, 0, -1, uL, vT},
                };
                std::copy(quad, quad + 6, v);
            } else {
                auto* v = reinterpret_cast<ScreenVertex*>(data) + triangles * 3;
                // Direct3D 8 puts pixel centres at whole coordinates, so the half-pixel shift
                // lines texels up with pixels. A 10-pixel glyph at x 100 spans 99.5 to 109.5 and
                // covers pixels 100 to 109.
                const float l = px - 0.5f, t = py - 0.5f, r = px + w - 0.5f, b = py + h - 0.5f;
                const ScreenVertex quad[6] = {
                    {l, b, at.z, 1.0f, at.color, uL, vB}, {l, t, at.z, 1.0f, at.color, uL, vT},
                    {r, b, at.z, 1.0f, at.color, uR, vB}, {r, t, at.z, 1.0f, at.color, uR, vT},
                    {r, b, at.z, 1.0f, at.color, uR, vB}, {l, t, at.z, 1.0f, at.color, uL, vT},
                };
                std::copy(quad, quad + 6, v);
            }
            triangles += 2;
        }
        px += w;
        if (triangles * 3 > kFlushTriangles) {
            m_vertexBuffer->Unlock();
            d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
            triangles = 0;
            // The new lock may return another address, and writing restarts at its first vertex.
            // If it fails, the batches already drawn stay on screen, but the caller's state is
            // still restored.
            hr = m_vertexBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD);
            if (FAILED(hr)) {
                d->ApplyStateBlock(m_savedStateBlock);
                return hr;
            }
        }
    }
    m_vertexBuffer->Unlock();
    if (triangles > 0) d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
    d->ApplyStateBlock(m_savedStateBlock);
    return S_OK;
}

HRESULT CTextureFont::DrawScreenText(float x, float y, DWORD color, const char* text, DWORD flags) {
    Placement at;
    at.x = x;
    at.y = y;
    at.color = color;
    at.lineStep = (m_texCoords[0][3] - m_texCoords[0][1]) * static_cast<float>(m_texHeight);
    return TextPass(Pass::Screen, text, flags, at);
}

HRESULT CTextureFont::DrawScaledText(float x, float y, float z, float xScale, float yScale, DWORD color,
                                     const char* text, DWORD flags) {
    if (!m_device) return E_FAIL;
    // Row 0 of the table is the space; its height serves as the line height for the whole font.
    const float lineHeight = (m_texCoords[0][3] - m_texCoords[0][1]) * static_cast<float>(m_texHeight);
    if (lineHeight <= 0.0f) return E_FAIL;  // no atlas: nothing to scale by
    plat::Viewport vp;
    m_device->GetViewport(&vp);
    const float vw = static_cast<float>(vp.Width), vh = static_cast<float>(vp.Height);
    Placement at;
    // x runs from -1 at the viewport's left edge to 1 at its right; y from -1 at the top, half the
    // viewport height per unit.
    at.x = (x + 1.0f) * vw * 0.5f;
    at.y = (y + 1.0f) * vh * 0.5f;
    at.z = z;
    at.color = color;
    // Both factors use the viewport height, so equal scales keep the glyphs' proportions. With a
    // height of 480, a scale of 0.1 and a 16-texel line, the factor is 3 and a line is 48 pixels
    // high.
    at.xScale = xScale * vh / lineHeight;
    at.yScale = yScale * vh / lineHeight;
    at.lineStep = yScale * vh;
    return TextPass(Pass::Scaled, text, flags, at);
}

HRESULT CTextureFont::DrawText3D(const char* text, DWORD flags) {
    if (!text) return E_FAIL;
    Placement at;
    if (flags & FONT_CENTERED) {
        SIZE size{};
        MeasureText(text, &size);
        at.x = -(static_cast<float>(size.cx) * 0.1f) / 2.0f;
        at.y = -(static_cast<float>(size.cy) * 0.1f) / 2.0f;
    }
    // Negative because world y grows upward and each further line must lie lower.
    at.lineStep = -(m_texCoords[0][3] - m_texCoords[0][1]) * static_cast<float>(m_texHeight) * 0.1f;
    return TextPass(Pass::World, text, flags, at);
}

HRESULT CTextureFont::MeasureText(const char* text, SIZE* size) const {
    if (!text || !size) return E_FAIL;
    const float lineHeight = (m_texCoords[0][3] - m_texCoords[0][1]) * static_cast<float>(m_texHeight);
    // Height starts at one line, so an empty text measures 0 by one line and every line feed adds
    // another, even a trailing one. Sizes are in atlas texels.
    float width = 0, height = lineHeight, row = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c == '\n') {
            row = 0;
            height += lineHeight;
            continue;
        }
        if (c < 32 || c >= 128) continue;
        row += (m_texCoords[c - 32][2] - m_texCoords[c - 32][0]) * static_cast<float>(m_texWidth);
        // Keeps the widest row, as a line feed sets row back to 0.
        width = std::max(width, row);
    }
    // The casts drop the fraction: a width of 37.6 is reported as 37.
    size->cx = static_cast<LONG>(width);
    size->cy = static_cast<LONG>(height);
    return S_OK;
}
