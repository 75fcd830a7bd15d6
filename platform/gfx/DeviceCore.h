// Shared bookkeeping between a device and the resources made through it (internal).
#pragma once

#include <vector>

#include "platform/gfx/Device.h"

namespace plat {

struct DeviceCore {
    GfxDevice* device = nullptr;  // null once the owner released the device
    bool glAlive = true;
    std::vector<Resource*> resources;
    void Add(Resource* r);
    void Remove(Resource* r);
    void MaybeDelete();
    void MakeCurrent();  // the device's GL context, for uploads
    // The device is gone: free every GL object; the core lives until the last resource is released.
    void Orphan();
};

// Floats per texture coordinate set i of a vertex format.
inline UINT FvfTexCoordSize(DWORD fvf, UINT i) {
    switch ((fvf >> (16 + i * 2)) & 3) {
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
            return 1;
        default:
            return 2;
    }
}

}  // namespace plat
