// The device layer's own costs: an empty frame of the application loop, the present blit at two
// back-buffer sizes, state changes, and a level-sized model from static or dynamic buffers. Run under a display, e.g.
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/gfx/bench_gfx
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/support/BenchDevice.h"
#include "framework/GraphicsApp.h"

namespace {

// Times separate parts of the device layer, each benchmark preparing its device or window,
// resources and render states before the timed loop, so that only the loop body is measured. A
// device or window that cannot be opened marks the run as skipped instead of failing the program.
// The device benchmarks own a fresh device for each run, so no state carries over between them.
// Loops that draw end their frames with Present, and its cost is part of the result. Buffers and
// textures are unbound and released before the device leaves scope.
int QuietBox(HWND, const char*, const char*, UINT) {
    // Answers at once without showing anything, so an error box cannot hold up an unattended run.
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
        // Alternates between 1 and 0, starting at 1, so that each setter below gets a different
        // value from the turn before. With constant values, a layer that filters repeated states
        // would be timed doing nothing.
        flip ^= 1;
        d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, flip);
        d.dev->SetRenderState(D3DRS_ZWRITEENABLE, !flip);
        d.dev->SetRenderState(D3DRS_SRCBLEND, flip ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
        d.dev->SetTextureStageState(0, D3DTSS_COLOROP, flip ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
        m.m[3][0] = static_cast<float>(flip);
        d.dev->SetTransform(D3DTS_WORLD, &m);
    }
    // Five items a turn: three render states, one texture stage state and one transform. Nothing
    // is drawn or presented in the loop, so this is the cost of the setters alone.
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
    // The format must describe V exactly: 12 bytes of position and 4 of diffuse colour, the
    // 16-byte stride passed to the draws.
    d.dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // The vertices carry a colour but no normal, so lighting is off and the diffuse colour is used
    // directly.
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    DWORD flip = 0;
    int n = 0;
    const D3DRENDERSTATETYPE which = static_cast<D3DRENDERSTATETYPE>(state.range(0));
    // The two values to switch between. As flip is 1 on the first turn, the last benchmark
    // argument is applied first: for the cull mode that is D3DCULL_CCW, then D3DCULL_NONE.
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
    // Same triangle, format and lighting as in BM_StateChangeAndDraw, so the difference between
    // the two results is the price of one state change that takes effect. A change to one setup
    // belongs in the other too.
    d.dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    int n = 0;
    for (auto _ : state) {
        d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
        // Presents after draws 500, 1000 and so on, as in BM_StateChangeAndDraw, so both spread
        // the same share of presentation over each draw.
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
    // Direct3D does not allow dynamic usage in the managed pool, so the usage and the pool have to
    // switch together.
    D3DPOOL pool = dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    plat::VertexBuffer* vb = nullptr;
    plat::IndexBuffer* ib = nullptr;
    const UINT count = kBatches * kPerBatch;
    d.dev->CreateVertexBuffer(count * sizeof(V), usage, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, pool, &vb);
    d.dev->CreateIndexBuffer(count * 2, usage, D3DFMT_INDEX16, pool, &ib);
    BYTE* p = nullptr;
    // Offset 0 and size 0 lock the whole buffer.
    vb->Lock(0, 0, &p, 0);
    V* v = reinterpret_cast<V*>(p);
    for (UINT i = 0; i < count; ++i) {
        // Small triangles spread over the view, facing the eye.
        float x = static_cast<float>(i % 256) / 128.0f - 1.0f, y = static_cast<float>((i / 256) % 256) / 128.0f - 1.0f;
        // Three consecutive vertices make one triangle: the second corner is moved 0.01 right and
        // the third 0.01 up. Vertex 1, for example, sits at x = 1/128 - 1 + 0.01. The 256 x 256
        // grid of positions repeats after 65,536 vertices, so the model covers the view three
        // times at one depth.
        v[i] = {x + (i % 3 == 1 ? 0.01f : 0.0f), y + (i % 3 == 2 ? 0.01f : 0.0f), 0.5f, 0, 0, -1, 0, 0};
    }
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    uint16_t* idx = reinterpret_cast<uint16_t*>(p);
    // Indices restart at 0 in each batch, because 196,608 vertices are too many for a 16-bit
    // index. The base vertex given to SetIndices makes up the difference.
    for (UINT i = 0; i < count; ++i) idx[i] = static_cast<uint16_t>(i % kPerBatch);
    ib->Unlock();
    plat::Matrix proj;
    // A 2 x 2 view volume with depth 0 to 1 spans x and y from -1 to 1, which takes in the grid
    // and its depth of 0.5.
    plat::MatrixOrthoLH(&proj, 2, 2, 0, 1);
    d.dev->SetTransform(D3DTS_PROJECTION, &proj);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    d.dev->SetStreamSource(0, vb, sizeof(V));
    for (auto _ : state) {
        d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        for (UINT b = 0; b < kBatches; ++b) {
            // Base vertex and start index move together. In batch 2 both are 8192, so index 0 read
            // there fetches vertex 8192.
            d.dev->SetIndices(ib, b * kPerBatch);
            // 4096 / 3 rounds down to 1365 triangles, which use 4095 indices; the last index of
            // each batch is not drawn.
            d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, kPerBatch, b * kPerBatch, kPerBatch / 3);
        }
        d.dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    // Each vertex counts 32 bytes and its index 2, or 6,684,672 bytes a frame, for static buffers
    // as well, where the figure is data drawn rather than data copied.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * (sizeof(V) + 2));
    // Unbinds both buffers so the device no longer refers to them when they are released.
    d.dev->SetStreamSource(0, nullptr, 0);
    d.dev->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
}
BENCHMARK(BM_LevelDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The explosions' fragments as the game draws them: lit, fogged, blended point sprites scaled by the
// distance, from a dynamic buffer rewritten before each draw, at 800 x 600. Argument: live explosions
// (draws of 8000 points a frame).
void BM_ExplosionFragments(benchmark::State& state) {
    Device d;
    if (!d.Open(800, 600)) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    plat::GfxDevice* dev = d.dev;
    constexpr UINT kPoints = 8000;
    const int explosions = static_cast<int>(state.range(0));
    plat::Texture* tex = nullptr;
    dev->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex);
    plat::LockedRect lr;
    tex->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Squared distance from texel (16, 16): at y = 16, x = 30 gives 196 and is coloured, x
            // = 31 gives 225 and is black. Both colours have full alpha.
            int r2 = (x - 16) * (x - 16) + (y - 16) * (y - 16);
            // Rows are Pitch bytes apart, which need not equal 32 * 4, so the row step is made in
            // bytes before the cast to texels.
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                r2 < 200 ? 0xFFFFC080u : 0xFF000000u;
        }
    tex->UnlockRect(0);
    std::vector<plat::VertexBuffer*> buffers(static_cast<size_t>(explosions));
    for (auto& vb : buffers)
        dev->CreateVertexBuffer(kPoints * 12, D3DUSAGE_WRITEONLY | D3DUSAGE_POINTS | D3DUSAGE_DYNAMIC, D3DFVF_XYZ,
                                D3DPOOL_DEFAULT, &vb);
    // Each explosion a ball of fragments 400 ahead, a few hundred across.
    std::vector<float> positions(static_cast<size_t>(explosions) * kPoints * 3);
    // A fixed seed gives the same fragments on every run, which keeps results comparable.
    uint32_t seed = 1;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f;
    };
    for (int e = 0; e < explosions; ++e)
        for (UINT i = 0; i < kPoints; ++i) {
            float* p = &positions[(static_cast<size_t>(e) * kPoints + i) * 3];
            // The spread k lies between 30 and 150, since the absolute random value doubled is 0
            // to 1. A draw of 0.25 gives 150 * (0.2 + 0.4) = 90, and each offset is then at most
            // half of k.
            float k = 150.0f * (0.2f + 0.8f * std::fabs(random()) * 2.0f);
            // Explosions stand in rows of four: number 5 is column 1, row 1, centred at x = -75, y
            // = -50.
            p[0] = (static_cast<float>(e % 4) - 1.5f) * 150.0f + random() * k;
            p[1] = (static_cast<float>(e / 4) - 1.5f) * 100.0f + random() * k;
            p[2] = 400.0f + random() * k;
        }
    plat::Matrix view, proj;
    plat::MatrixPerspectiveFovLH(&proj, 3.14159265f / 2.0f, 800.0f / 600.0f, 10.0f, 7000.0f);
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    plat::Light sun;
    sun.Type = D3DLIGHT_DIRECTIONAL;
    sun.Diffuse = {1, 1, 1, 1};
    sun.Direction = {0, -1, 1};
    dev->SetLight(0, &sun);
    dev->LightEnable(0, TRUE);
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    // Render states take a DWORD, so float settings are passed as their bit pattern.
    dev->SetRenderState(D3DRS_FOGSTART, FloatBits(800.0f));
    dev->SetRenderState(D3DRS_FOGEND, FloatBits(1200.0f));
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The blend adds source times source to the destination times its own alpha, so a source
    // channel of 0.5 contributes 0.25.
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAREF, 1);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    dev->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
    dev->SetRenderState(D3DRS_POINTSIZE, FloatBits(1.0f));
    dev->SetRenderState(D3DRS_POINTSIZE_MIN, FloatBits(0.0f));
    // Direct3D scales a point to viewport height * size / sqrt(A + B*d + C*d*d). With all three at
    // 2 and d = 400 that is 600 / sqrt(320802), about 1.06 pixels.
    for (D3DRENDERSTATETYPE s : {D3DRS_POINTSCALE_A, D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C})
        dev->SetRenderState(s, FloatBits(2.0f));
    dev->SetTexture(0, tex);
    dev->SetVertexShader(D3DFVF_XYZ);
    for (auto _ : state) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        for (int e = 0; e < explosions; ++e) {
            BYTE* p = nullptr;
            // Discarding the old contents lets the driver supply new memory instead of waiting for
            // draws still reading the buffer. That suits this loop because all 96,000 bytes are
            // rewritten.
            buffers[e]->Lock(0, kPoints * 12, &p, D3DLOCK_DISCARD);
            std::memcpy(p, &positions[static_cast<size_t>(e) * kPoints * 3], kPoints * 12);
            buffers[e]->Unlock();
            dev->SetStreamSource(0, buffers[e], 12);
            dev->DrawPrimitive(D3DPT_POINTLIST, 0, kPoints);
        }
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * explosions * kPoints);
    dev->SetStreamSource(0, nullptr, 0);
    dev->SetTexture(0, nullptr);
    for (auto* vb : buffers) vb->Release();
    tex->Release();
}
// With 0 explosions the loop is just a clear and a present under the same states, the baseline to
// subtract from the other two.
BENCHMARK(BM_ExplosionFragments)->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// Overrides no hooks, so a frame costs only what the base class does itself.
class EmptyApp : public CGraphicsApp {
public:
    EmptyApp() {
        m_creationWidth = 640;
        m_creationHeight = 480;
    }
};

// One turn of the frame: cooperative-level test, timer, both (empty) hooks, statistics, present.
void BM_EmptyFrame(benchmark::State& state) {
    // Replaced before the window is created, so that an error there cannot wait for a click; both
    // ways out of the function put the old one back.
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

// Supplies main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
