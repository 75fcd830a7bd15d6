/*
 * Stateless helpers between the system and a Direct3D 8 device: they fill material and light
 * records, load and colour-key textures, build cube-face views and trackball rotations, and turn a
 * system cursor into a device cursor. The file loaders share one lookup step that settles the path
 * before anything is opened. The cursor path runs in two stages, first to a plain pixel array and
 * then into a surface given to the device. Bad input is answered with a failure code, false or a
 * default value.
 */
#include "framework/DeviceUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "framework/util/AppUtil.h"

// The record is cleared first, so specular, emissive and power end up zero.
void FillMaterial(D3DMATERIAL8* material, float r, float g, float b, float a) {
    if (!material) return;
    *material = D3DMATERIAL8{};
    material->Diffuse = material->Ambient = {r, g, b, a};
}

void FillLight(D3DLIGHT8* light, D3DLIGHTTYPE type, float x, float y, float z) {
    if (!light) return;
    *light = D3DLIGHT8{};
    light->Type = type;
    light->Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    light->Position = {x, y, z};
    // The position doubles as the direction, so the light points away from the origin through its
    // own position: (0, 3, 4) gives the direction (0, 0.6, 0.8).
    D3DXVECTOR3 dir(x, y, z);
    plat::Vec3Normalize(&light->Direction, &dir);
    light->Range = 1000.0f;
}

namespace {
// The lookup into a 260-character buffer; a name that cannot be held at all is refused.
bool LookUp(const char* name, char* path) {
    if (!name) return false;
    // A failed search alone does not refuse the name. A shorter name goes on, and the caller's own
    // open of the path then reports the missing file.
    if (FAILED(hrFindMediaFile(path, MAX_PATH, name)) && std::strlen(name) >= MAX_PATH) return false;
    return true;
}
}  // namespace

HRESULT hrCreateTextureFromMedia(LPDIRECT3DDEVICE8 device, const char* name, LPDIRECT3DTEXTURE8* texture,
                                 D3DFORMAT format) {
    char path[MAX_PATH];
    if (!LookUp(name, path)) return E_FAIL;
    return plat::CreateTextureFromFileEx(device, path, plat::D3DX_DEFAULT, plat::D3DX_DEFAULT, plat::D3DX_DEFAULT, 0,
                                         format, D3DPOOL_MANAGED, 0x70004, 0x70004, 0, texture);
}

// The key is 0xAARRGGBB and is first converted to the texel format, so the loop compares raw
// texels. In the 16-bit formats the key's alpha is ignored and opaque alpha is put in, so just
// opaque texels match; in A8R8G8B8 the key's alpha must match too.
HRESULT hrSetTextureColorKey(LPDIRECT3DTEXTURE8 texture, DWORD key) {
    if (!texture) return E_FAIL;
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(0, &desc))) return E_FAIL;
    DWORD r = (key >> 16) & 0xFF, g = (key >> 8) & 0xFF, b = key & 0xFF;
    DWORD converted;
    bool wide = false;
    switch (desc.Format) {
        case D3DFMT_A4R4G4B4:
            // Dropping the low bits makes nearby keys equal. Key 0xFFFF00FF becomes 0xFF0F here
            // and 0xFC1F in A1R5G5B5.
            converted = 0xF000 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4);
            break;
        case D3DFMT_A1R5G5B5:
            converted = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
            break;
        case D3DFMT_A8R8G8B8:
            converted = key;
            wide = true;
            break;
        default:
            return E_FAIL;
    }
    D3DLOCKED_RECT lr;
    if (FAILED(texture->LockRect(0, &lr, nullptr, 0))) return E_FAIL;
    auto* rows = static_cast<uint8_t*>(lr.pBits);
    for (UINT y = 0; y < desc.Height; ++y) {
        // Rows are stepped by the locked pitch, which may be larger than width times texel size.
        uint8_t* row = rows + static_cast<size_t>(y) * lr.Pitch;
        for (UINT x = 0; x < desc.Width; ++x) {
            if (wide) {
                uint32_t t;
                // Copying through memcpy avoids reading the byte buffer through a pointer of
                // another type.
                std::memcpy(&t, row + x * 4, 4);
                if (t == converted) std::memset(row + x * 4, 0, 4);
            } else {
                uint16_t t;
                std::memcpy(&t, row + x * 2, 2);
                if (t == converted) std::memset(row + x * 2, 0, 2);
            }
        }
    }
    texture->UnlockRect(0);
    return S_OK;
}

HRESULT hrCreateVertexShaderFromFile(LPDIRECT3DDEVICE8 device, const char* name, const DWORD* declaration,
                                     DWORD* handle) {
    // Cleared before the first check, so the early returns need not touch it. A null handle is
    // accepted.
    if (handle) *handle = 0;
    char path[MAX_PATH];
    if (!device || !LookUp(name, path)) return E_FAIL;
    std::ifstream in(path, std::ios::binary);
    if (!in) return D3DERR_NOTFOUND;
    // No assembler: shader code never reaches the fixed-function device.
    (void)declaration;
    return D3DERR_INVALIDCALL;
}

D3DXMATRIX GetCubeFaceViewMatrix(DWORD face) {
    D3DXMATRIX m;
    // The eye sits at the origin, so the look-at point is also the view direction.
    D3DXVECTOR3 eye(0, 0, 0), at, up;
    switch (face) {
        case D3DCUBEMAP_FACE_POSITIVE_X:
            at = {1, 0, 0}, up = {0, 1, 0};
            break;
        case D3DCUBEMAP_FACE_NEGATIVE_X:
            at = {-1, 0, 0}, up = {0, 1, 0};
            break;
        case D3DCUBEMAP_FACE_POSITIVE_Y:
            // Looking along Y, an up vector of (0, 1, 0) would be parallel to the view and leave
            // no sideways axis, so the two Y faces use Z instead.
            at = {0, 1, 0}, up = {0, 0, -1};
            break;
        case D3DCUBEMAP_FACE_NEGATIVE_Y:
            at = {0, -1, 0}, up = {0, 0, 1};
            break;
        case D3DCUBEMAP_FACE_POSITIVE_Z:
            at = {0, 0, 1}, up = {0, 1, 0};
            break;
        case D3DCUBEMAP_FACE_NEGATIVE_Z:
            at = {0, 0, -1}, up = {0, 1, 0};
            break;
        default:
            return m;
    }
    plat::MatrixLookAtLH(&m, &eye, &at, &up);
    return m;
}

// Maps the point to -1..1 on both axes, lifts it onto a virtual ball of radius r, and returns the
// rotation between that point and the ball's front point (0, 0, r). For x = 150, y = 100 in a 200
// x 200 area with r = 1, sx is 0.5 and sz 0.866, which gives 30 degrees about the negative Y axis.
D3DXQUATERNION QuaternionFromPoint(int x, int y, int width, int height, float r) {
    D3DXQUATERNION q;
    if (width <= 0 || height <= 0) return q;
    float sx = 2.0f * x / width - 1.0f;
    float sy = 2.0f * y / height - 1.0f;
    // At the exact centre both points coincide and the cross product has no direction, so the
    // default quaternion is returned.
    if (sx == 0.0f && sy == 0.0f) return q;
    float d = std::sqrt(sx * sx + sy * sy);
    // Near the centre the height follows the sphere, further out a hyperbola, so points beyond the
    // ball still get a height. At d = 0.7071 r both formulas give 0.7071 r, so the surface has no
    // jump.
    float sz = d < r * 0.7071067811865476f ? std::sqrt(r * r - d * d) : r * r / (2.0f * d);
    D3DXVECTOR3 p1(sx, sy, sz), p2(0, 0, r);
    D3DXVECTOR3 axis = plat::Vec3Cross(p1, p2);
    // Half the chord over the radius is the sine of half the angle. With a small radius the chord
    // can pass 2r (r = 0.5 and d = 1 give 1.07), and the clamp keeps asin inside its domain.
    float t = std::clamp(plat::Vec3Length(p2 - p1) / (2.0f * r), -1.0f, 1.0f);
    plat::QuaternionRotationAxis(&q, &axis, 2.0f * std::asin(t));
    return q;
}

D3DXQUATERNION QuaternionFromCursor(HWND window, float radius) {
    if (!plat::Window::IsWindow(window)) return D3DXQUATERNION{};
    // The cursor position is in screen coordinates and has to be made relative to the client area
    // before it is scaled by the client size.
    POINT p = window->ScreenToClient(plat::GetCursorPos());
    RECT c = window->GetClientRect();
    return QuaternionFromPoint(p.x, p.y, c.right - c.left, c.bottom - c.top, radius);
}

bool CursorToArgb(const plat::CursorImage& c, BOOL watermark, std::vector<uint32_t>* pixels, int* width, int* height) {
    static const uint16_t kMark[5] = {0xCCC0, 0xA2A0, 0xA4A0, 0xA2A0, 0xCCC0};
    int w = c.width, srcH = c.height;
    if (w <= 0 || srcH <= 0 || c.mask.size() != static_cast<size_t>(w) * srcH) return false;
    // Without colour data the mask bitmap holds two images stacked on each other, so the cursor is
    // half as high as the bitmap: 64 rows give a 32-row cursor.
    bool mono = c.color.empty();
    int h = mono ? srcH / 2 : srcH;
    if (h <= 0 || (!mono && c.color.size() != static_cast<size_t>(w) * h)) return false;
    // The outputs are first written here, after the checks, so a false return leaves them as they
    // were.
    pixels->assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t color, mask;
            if (mono) {
                // Source rows are stored bottom first, so the row index is reversed. With 64 mask
                // rows, output row 0 takes its colour from row 31 and its mask from row 63.
                color = c.mask[static_cast<size_t>(h - 1 - y) * w + x];
                mask = c.mask[static_cast<size_t>(srcH - 1 - y) * w + x];
            } else {
                color = c.color[static_cast<size_t>(h - 1 - y) * w + x];
                mask = c.mask[static_cast<size_t>(h - 1 - y) * w + x];
            }
            uint32_t px = mask == 0 ? (0xFF000000u | color) : 0x00000000u;
            // Bit 15 is the leftmost column. OR-ing makes a transparent pixel opaque grey and
            // raises the top bit of each colour channel in an opaque one.
            if (watermark && x < 12 && y < 5 && (kMark[y] & (1u << (15 - x)))) px |= 0xFF808080u;
            (*pixels)[static_cast<size_t>(y) * w + x] = px;
        }
    }
    *width = w;
    *height = h;
    return true;
}

HRESULT hrSetHardwareCursor(LPDIRECT3DDEVICE8 device, const plat::CursorImage* cursor, BOOL watermark) {
    if (!device || !cursor) return E_FAIL;
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    if (!CursorToArgb(*cursor, watermark, &pixels, &w, &h)) return E_FAIL;
    LPDIRECT3DSURFACE8 surface = nullptr;
    HRESULT hr = device->CreateImageSurface(static_cast<UINT>(w), static_cast<UINT>(h), D3DFMT_A8R8G8B8, &surface);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT lr;
    if (FAILED(surface->LockRect(&lr, nullptr, 0))) {
        surface->Release();
        return E_FAIL;
    }
    // Copied row by row because the surface pitch may differ from w * 4.
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch,
                    &pixels[static_cast<size_t>(y) * w], static_cast<size_t>(w) * 4);
    surface->UnlockRect();
    hr = device->SetCursorProperties(static_cast<UINT>(cursor->hotX), static_cast<UINT>(cursor->hotY), surface);
    // Our reference is dropped whether or not the device accepted the cursor.
    surface->Release();
    return FAILED(hr) ? hr : S_OK;
}
