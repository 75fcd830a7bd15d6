// One frame's worth of effects with full pools: 96 bullets, 16 explosions of 8000 fragments, 150 burn
// marks and 25 waves; the update and the draw of each, and all of them together. Draw times are the
// CPU time of issuing the calls (state, locks, copies) on the game thread. Run under a display, e.g.
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/effects/bench_effects
// and compare with the 16.7 ms of a frame at 60 Hz.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/BenchDevice.h"
#include "game/BulletSystem.h"
#include "game/BurnMarks.h"
#include "game/Explosions.h"

namespace {

constexpr float kFrame = 1.0f / 60.0f;

struct Scene : benchsupport::BenchDevice {
    std::unique_ptr<CBulletSystem> bullets;
    std::unique_ptr<CExplosionSystem> explosions;
    std::unique_ptr<CBurnMarkSystem> marks;

    bool Open() {
        std::error_code ec;
        std::filesystem::current_path(VOLTRIX_GAME_DIR, ec);
        if (ec) return false;
        if (!BenchDevice::Open(640, 480)) return false;
        plat::Matrix proj;
        plat::MatrixPerspectiveFovLH(&proj, plat::kPi / 3, 640.0f / 480.0f, 10.0f, 7000.0f);
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        dev->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
        bullets = std::make_unique<CBulletSystem>(dev);
        explosions = std::make_unique<CExplosionSystem>(dev);
        explosions->LoadTextures();
        explosions->RestoreDevice();
        marks = std::make_unique<CBurnMarkSystem>(dev, 3800.0f);
        marks->LoadTextures();
        return true;
    }
    // Every pool full, everything in front of the viewer at the origin.
    void Fill() {
        bullets->SetLocalPlayer(0);
        plat::Matrix m;
        for (int s = 0; s < 8; ++s)
            for (int b = 0; b < 12; ++b) {
                if (s == 0) continue;
                bullets->SpawnRemote(s, b, {float(b * 20 - 120), float(s * 20 - 80), 600}, {0, 0, 1.0f}, m);
            }
        for (int i = 0; i < 16; ++i) explosions->Start(float(i % 4) * 200 - 300, float(i / 4) * 150 - 225, 1500);
        for (int k = 0; k < 150; ++k) {
            const float x = float(k % 15) * 60 - 450, y = float(k / 15) * 60 - 300;
            marks->AddMark({x, y, 2000}, {x, y + 10, 2000}, {x + 10, y, 2000}, 0, 0);
        }
    }
    void KeepFull() {
        if (!explosions->GetExplosion(0).IsActive()) {
            for (int i = 0; i < 16; ++i) explosions->Start(float(i % 4) * 200 - 300, float(i / 4) * 150 - 225, 1500);
        }
        if (!marks->GetWave(0).IsActive())
            for (int k = 0; k < 25; ++k) marks->AddMark({0, 0, 2000}, {0, 10, 2000}, {10, 0, 2000}, 0, 0);
    }
    ~Scene() {
        if (explosions) {
            explosions->InvalidateDevice();
            explosions->ReleaseDevice();
        }
        if (marks) marks->ReleaseDevice();
        if (bullets) bullets->ReleaseDevice();
        bullets.reset();
        explosions.reset();
        marks.reset();
    }
};

Scene* TheScene() {
    static Scene* scene = [] {
        auto* s = new Scene;
        if (!s->Open()) {
            delete s;
            return static_cast<Scene*>(nullptr);
        }
        s->Fill();
        return s;
    }();
    return scene;
}

#define NEED_SCENE(state)                           \
    Scene* s = TheScene();                          \
    if (!s) {                                       \
        (state).SkipWithError("no OpenGL display"); \
        return;                                     \
    }

void BM_BulletsUpdate(benchmark::State& state) {
    NEED_SCENE(state);
    s->bullets->SetElapsed(1e-6f);  // they fly on but never expire here
    for (auto _ : state) s->bullets->Update();
}
BENCHMARK(BM_BulletsUpdate)->Unit(benchmark::kMicrosecond);

void BM_BulletsDraw(benchmark::State& state) {
    NEED_SCENE(state);
    s->dev->BeginScene();
    for (auto _ : state) s->bullets->Draw();
    s->dev->EndScene();
}
BENCHMARK(BM_BulletsDraw)->Unit(benchmark::kMicrosecond);

void BM_ExplosionsUpdate(benchmark::State& state) {
    NEED_SCENE(state);
    s->explosions->SetElapsed(kFrame);
    for (auto _ : state) {
        s->explosions->Update(0, 0, 0);
        state.PauseTiming();
        s->KeepFull();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExplosionsUpdate)->Unit(benchmark::kMicrosecond);

// A frame time of 0 keeps every fragment drawn: 16 x 8000 points each frame, the worst case.
void BM_ExplosionsDraw(benchmark::State& state) {
    NEED_SCENE(state);
    s->explosions->SetElapsed(0.0f);
    s->dev->BeginScene();
    for (auto _ : state) s->explosions->Draw();
    s->dev->EndScene();
}
BENCHMARK(BM_ExplosionsDraw)->Unit(benchmark::kMicrosecond);

void BM_BurnMarksUpdate(benchmark::State& state) {
    NEED_SCENE(state);
    s->marks->SetElapsed(kFrame);
    for (auto _ : state) {
        s->marks->Update(0, 0, 0);
        state.PauseTiming();
        s->KeepFull();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BurnMarksUpdate)->Unit(benchmark::kMicrosecond);

void BM_BurnMarksDraw(benchmark::State& state) {
    NEED_SCENE(state);
    s->KeepFull();
    s->dev->BeginScene();
    for (auto _ : state) s->marks->Draw();
    s->dev->EndScene();
}
BENCHMARK(BM_BurnMarksDraw)->Unit(benchmark::kMicrosecond);

// The whole frame's effects: each update, then each pass, then a present (which waits for the GPU).
void BM_AllEffectsFrame(benchmark::State& state) {
    NEED_SCENE(state);
    for (auto _ : state) {
        s->bullets->SetElapsed(1e-6f);
        s->bullets->Update();
        s->explosions->SetElapsed(kFrame);
        s->explosions->Update(0, 0, 0);
        s->marks->SetElapsed(kFrame);
        s->marks->Update(0, 0, 0);
        s->dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF606060, 1.0f, 0);
        s->dev->BeginScene();
        s->explosions->Draw();
        s->bullets->Draw();
        s->marks->Draw();
        s->dev->EndScene();
        s->dev->Present(nullptr, nullptr, nullptr, nullptr);
        state.PauseTiming();
        s->KeepFull();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AllEffectsFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
