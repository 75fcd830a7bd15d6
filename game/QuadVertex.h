// The vertex of the effects' textured quads (burn marks, shock waves, explosion pictures):
// position, normal, diffuse colour (ARGB) and one texture coordinate pair, 36 bytes.
#pragma once

#include "platform/gfx/GfxTypes.h"

struct QuadVertex {
    float x, y, z;
    float nx, ny, nz;
    DWORD colour;
    float u, v;
};
static_assert(sizeof(QuadVertex) == 36, "the quad buffers are laid out as 36-byte vertices");

constexpr DWORD kQuadVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x152
static_assert(kQuadVertexFvf == 0x152);
