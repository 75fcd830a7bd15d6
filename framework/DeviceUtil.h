// Helpers that fill device records, load device objects from files and convert system objects.
#pragma once

#include <vector>

#include "framework/D3DNames.h"
#include "platform/window/Window.h"

void FillMaterial(D3DMATERIAL8* material, float r, float g, float b, float a);
void FillLight(D3DLIGHT8* light, D3DLIGHTTYPE type, float x, float y, float z);
// A managed texture with a full mip chain from a media file (looked up as hrFindMediaFile does).
HRESULT hrCreateTextureFromMedia(LPDIRECT3DDEVICE8 device, const char* name, LPDIRECT3DTEXTURE8* texture,
                                 D3DFORMAT format);
// Texels of level 0 equal to the key (in the texture's format) become 0. A4R4G4B4, A1R5G5B5 and
// A8R8G8B8 only; anything else fails with E_FAIL and leaves the texture unchanged.
HRESULT hrSetTextureColorKey(LPDIRECT3DTEXTURE8 texture, DWORD colorKey);
// Looks the file up and assembles it. The device layer runs the fixed-function pipeline only, so
// an existing file fails at the assembly step with D3DERR_INVALIDCALL; a missing one with
// D3DERR_NOTFOUND. *handle is 0 on every failure.
HRESULT hrCreateVertexShaderFromFile(LPDIRECT3DDEVICE8 device, const char* name, const DWORD* declaration,
                                     DWORD* handle);
// The view of one cube-map face from the origin; faces above 5 give the identity.
D3DXMATRIX GetCubeFaceViewMatrix(DWORD face);
// The trackball rotation of the cursor position over the window's client area.
D3DXQUATERNION QuaternionFromCursor(HWND window, float radius);
// The same for a client position and size (identity for an empty client area).
D3DXQUATERNION QuaternionFromPoint(int x, int y, int width, int height, float radius);
// The cursor as a device cursor image: opaque where the AND mask is 0, transparent elsewhere,
// with the optional watermark in the top-left 12 x 5 pixels.
HRESULT hrSetHardwareCursor(LPDIRECT3DDEVICE8 device, const plat::CursorImage* cursor, BOOL watermark);
// The pixels hrSetHardwareCursor gives the device (top row first, A8R8G8B8); false for a cursor
// that cannot be read (empty or inconsistent bitmaps).
bool CursorToArgb(const plat::CursorImage& cursor, BOOL watermark, std::vector<uint32_t>* pixels, int* width,
                  int* height);
