// The device layer's own costs: an empty frame of the application loop, the present blit at two
// back-buffer sizes, state changes, and a level-sized model from static or dynamic buffers. Run under a display, e.g.
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/gfx/bench_gfx
#include <benchmark/benchmark.h>

#include "bench/support/BenchDevice.h"
#include "framework/GraphicsApp.h"

namespace {

int QuietBox(HWND, const char*, const char*, UINT) {
    return IDOK;
}

using Device = benchsupport::BenchDevice;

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

// A level-sized model drawn in cell batches: 196,608 vertices of 32 bytes (6 MB) and as many 16-bit
// indices, in 48 indexed draws a frame. Argument 0: a static managed buffer pair (GL buffer objects);
// 1: a dynamic pair, which every draw streams from memory again.
void BM_LevelDraw(benchmark::State& state) {
    Device d;
    if (!d.Open(64, 64)) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    struct V {
        float x, y, z, nx, ny, nz, u, v;
    };
    constexpr UINT kBatches = 48, kPerBatch = 4096;  // vertices per batch (fits 16-bit indices)
    const bool dynamic = state.range(0) != 0;
    DWORD usage = D3DUSAGE_WRITEONLY | (dynamic ? D3DUSAGE_DYNAMIC : 0);
    D3DPOOL pool = dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    plat::VertexBuffer* vb = nullptr;
    plat::IndexBuffer* ib = nullptr;
    const UINT count = kBatches * kPerBatch;
    d.dev->CreateVertexBuffer(count * sizeof(V), usage, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, pool, &vb);
    d.dev->CreateIndexBuffer(count * 2, usage, D3DFMT_INDEX16, pool, &ib);
    BYTE* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    V* v = reinterpret_cast<V*>(p);
    for (UINT i = 0; i < count; ++i) {
        // Small triangles spread over the view, facing the eye.
        float x = static_cast<float>(i % 256) / 128.0f - 1.0f, y = static_cast<float>((i / 256) % 256) / 128.0f - 1.0f;
        v[i] = {x + (i % 3 == 1 ? 0.01f : 0.0f), y + (i % 3 == 2 ? 0.01f : 0.0f), 0.5f, 0, 0, -1, 0, 0};
    }
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    uint16_t* idx = reinterpret_cast<uint16_t*>(p);
    for (UINT i = 0; i < count; ++i) idx[i] = static_cast<uint16_t>(i % kPerBatch);
    ib->Unlock();
    plat::Matrix proj;
    plat::MatrixOrthoLH(&proj, 2, 2, 0, 1);
    d.dev->SetTransform(D3DTS_PROJECTION, &proj);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    d.dev->SetStreamSource(0, vb, sizeof(V));
    for (auto _ : state) {
        d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        for (UINT b = 0; b < kBatches; ++b) {
            d.dev->SetIndices(ib, b * kPerBatch);
            d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, kPerBatch, b * kPerBatch, kPerBatch / 3);
        }
        d.dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * (sizeof(V) + 2));
    d.dev->SetStreamSource(0, nullptr, 0);
    d.dev->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
}
BENCHMARK(BM_LevelDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
