// A window and a device on the local OpenGL for the benches (run them under a display).
#pragma once

#include <string>

#include "platform/gfx/Device.h"
#include "platform/window/Window.h"

namespace benchsupport {

struct BenchDevice {
    plat::GfxSystem* sys = nullptr;
    plat::Window* win = nullptr;
    plat::GfxDevice* dev = nullptr;

    // Stops at the first step that fails and leaves what it already made for the destructor, so
    // the caller has nothing to undo.
    bool Open(int width = 640, int height = 480, bool depth = true) {
        sys = plat::CreateGfxSystem(nullptr);
        if (!sys) return false;
        plat::WindowDesc d;
        d.clientWidth = width;
        d.clientHeight = height;
        std::string err;
        win = plat::Window::Create(d, &err);
        if (!win) return false;
        plat::PresentParameters pp;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = win;
        pp.BackBufferWidth = static_cast<UINT>(width);
        pp.BackBufferHeight = static_cast<UINT>(height);
        pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
        if (depth) pp.AutoDepthStencilFormat = D3DFMT_D16;
        return SUCCEEDED(sys->CreateDevice(0, D3DDEVTYPE_HAL, win, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev));
    }
    // Releases in the reverse order of creation, skipping what a failed Open never made. A derived
    // bench's destructor runs before this one, so its own resources go while the device still
    // exists.
    ~BenchDevice() {
        if (dev) dev->Release();
        if (win) win->Destroy();
        if (sys) sys->Release();
    }
};

}  // namespace benchsupport
