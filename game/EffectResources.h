// What the effect systems share about their device objects: textures in the managed pool with
// opaque black keyed out, and releasing a reference once.
#pragma once

#include "platform/gfx/Device.h"

// A managed texture of one level from a file, with opaque black made transparent; null when it does not load.
inline plat::Texture* LoadEffectTexture(plat::GfxDevice* device, const char* name) {
    constexpr D3DCOLOR kColourKey = 0xFF000000;
    plat::Texture* t = nullptr;
    if (FAILED(plat::CreateTextureFromFileEx(device, name, 0, 0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                             plat::D3DX_DEFAULT, plat::D3DX_DEFAULT, kColourKey, &t)))
        return nullptr;
    return t;
}

template <typename T>
void ReleaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}
