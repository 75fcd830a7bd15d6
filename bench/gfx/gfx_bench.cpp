// The device layer's own costs: an empty frame of the application loop, the present blit at two
// back-buffer sizes, and state changes. Run under a display, e.g.
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/gfx/bench_gfx
#include <benchmark/benchmark.h>

#include "framework/GraphicsApp.h"

namespace {

int QuietBox(HWND, const char*, const char*, UINT) {
    return IDOK;
}

struct Device {
    plat::GfxSystem* sys = nullptr;
    HWND win = nullptr;
    plat::GfxDevice* dev = nullptr;
    bool Open(int w, int h) {
        sys = plat::CreateGfxSystem(nullptr);
        if (!sys) return false;
        plat::WindowDesc d;
        d.clientWidth = w;
        d.clientHeight = h;
        std::string err;
        win = plat::Window::Create(d, &err);
        if (!win) return false;
        plat::PresentParameters pp;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = win;
        pp.BackBufferWidth = static_cast<UINT>(w);
        pp.BackBufferHeight = static_cast<UINT>(h);
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        return SUCCEEDED(sys->CreateDevice(0, D3DDEVTYPE_HAL, win, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev));
    }
    ~Device() {
        if (dev) dev->Release();
        if (win) win->Destroy();
        if (sys) sys->Release();
    }
};

void BM_Present(benchmark::State& state) {
    Device d;
    if (!d.Open(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    for (auto _ : state) {
        d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        d.dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Present)->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

void BM_StateChanges(benchmark::State& state) {
    Device d;
    if (!d.Open(64, 64)) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    plat::Matrix m;
    DWORD flip = 0;
    for (auto _ : state) {
        flip ^= 1;
        d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, flip);
        d.dev->SetRenderState(D3DRS_ZWRITEENABLE, !flip);
        d.dev->SetRenderState(D3DRS_SRCBLEND, flip ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
        d.dev->SetTextureStageState(0, D3DTSS_COLOROP, flip ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
        m.m[3][0] = static_cast<float>(flip);
        d.dev->SetTransform(D3DTS_WORLD, &m);
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_StateChanges);

// State changes that reach GL: each one followed by a one-triangle draw.
void BM_StateChangeAndDraw(benchmark::State& state) {
    Device d;
    if (!d.Open(64, 64)) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    struct V {
        float x, y, z;
        DWORD c;
    } tri[3] = {{0, 0, 0.5f, 0xFFFFFFFF}, {1, 0, 0.5f, 0xFFFFFFFF}, {0, 1, 0.5f, 0xFFFFFFFF}};
    d.dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    DWORD flip = 0;
    int n = 0;
    const D3DRENDERSTATETYPE which = static_cast<D3DRENDERSTATETYPE>(state.range(0));
    const DWORD values[2] = {static_cast<DWORD>(state.range(1)), static_cast<DWORD>(state.range(2))};
    for (auto _ : state) {
        flip ^= 1;
        d.dev->SetRenderState(which, values[flip]);
        d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
        if (++n % 500 == 0) d.dev->Present(nullptr, nullptr, nullptr, nullptr);  // frames of 500 draws
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateChangeAndDraw)
    ->Args({D3DRS_ALPHABLENDENABLE, 0, 1})
    ->Args({D3DRS_CULLMODE, D3DCULL_NONE, D3DCULL_CCW})
    ->Args({D3DRS_ZWRITEENABLE, 0, 1});

// The same draw with no state change between draws: the floor of the GL driver.
void BM_DrawOnly(benchmark::State& state) {
    Device d;
    if (!d.Open(64, 64)) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    struct V {
        float x, y, z;
        DWORD c;
    } tri[3] = {{0, 0, 0.5f, 0xFFFFFFFF}, {1, 0, 0.5f, 0xFFFFFFFF}, {0, 1, 0.5f, 0xFFFFFFFF}};
    d.dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    int n = 0;
    for (auto _ : state) {
        d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
        if (++n % 500 == 0) d.dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawOnly);

class EmptyApp : public CGraphicsApp {
public:
    EmptyApp() {
        m_creationWidth = 640;
        m_creationHeight = 480;
    }
};

// One turn of the frame: cooperative-level test, timer, both (empty) hooks, statistics, present.
void BM_EmptyFrame(benchmark::State& state) {
    plat::MessageBoxFn old = plat::SetMessageBoxFunction(QuietBox);
    EmptyApp app;
    if (FAILED(app.hrCreateAppWindow(nullptr))) {
        state.SkipWithError("no OpenGL display");
        plat::SetMessageBoxFunction(old);
        return;
    }
    for (auto _ : state) {
        plat::Msg m;
        while (plat::PeekMessage(&m)) plat::DispatchMessage(m);
        app.hrRunFrame();
    }
    state.SetItemsProcessed(state.iterations());
    plat::SendMessage(app.m_window, WM_CLOSE, 0, 0);
    plat::SetMessageBoxFunction(old);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
