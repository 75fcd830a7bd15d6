// Per-frame costs of the ships beside the 16.7 ms frame budget: the update of eight ships (steering,
// flight model, matrices, the queries the game update makes) and the table's render submission of
// eight ships with the generated models. Run under a display from anywhere, e.g.
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/world/bench_world
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "bench/support/BenchDevice.h"
#include "game/PlayerTable.h"

namespace {

plat::Matrix Spawn(int i) {
    plat::Matrix r, t;
    plat::MatrixRotationY(&r, 0.8f * float(i));
    plat::MatrixTranslation(&t, 60.0f * float(i) - 210.0f, 0.0f, 150.0f + 20.0f * float(i % 3));
    return r * t;
}

void JoinEight(CPlayerTable& table) {
    for (int i = 0; i < 8; ++i) table.SetSpawnPoint(i, Spawn(i));
    for (int i = 0; i < 8; ++i) table.JoinShip(i, 0, 0, i == 0, "pilot", i);
}

// The game update's work on the ships for one frame.
void BM_UpdateEightShips(benchmark::State& state) {
    CChaseCamera camera;
    camera.Init(nullptr);
    CPlayerTable table(nullptr, &camera);
    JoinEight(table);
    plat::Vec3 before[8], after[8];
    int frame = 0;
    for (auto _ : state) {
        table.SetFrameTime(1.0f / 60);
        camera.SetFrameTime(1.0f / 60);
        table.GetAllPositions(before);
        const float lr = std::sin(0.01f * float(++frame));
        table.SteerLocalShip({-8 * lr, 2 * lr, 8 * lr}, -200, 0);
        table.UpdateShips();
        table.GetAllPositions(after);
        benchmark::DoNotOptimize(table.TakeSpawnedMask());
        for (int i = 0; i < 8; ++i) benchmark::DoNotOptimize(table.TakeDeathStart(i));
        plat::Matrix m;
        table.GetLocalMatrix(&m);
        camera.Update(m);
        benchmark::DoNotOptimize(after);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_UpdateEightShips)->Unit(benchmark::kMicrosecond);

using Device = benchsupport::BenchDevice;

// RenderShips for eight ships (seven full models, one nose). With range(0) == 1 the frame also
// waits for the renderer (glFinish through a back-buffer read is too costly; a present is used).
void BM_RenderEightShips(benchmark::State& state) {
    std::error_code ec;
    const auto saved = std::filesystem::current_path(ec);
    std::filesystem::current_path(VOLTRIX_GAME_DIR, ec);
    Device d;
    if (!d.Open(640, 480)) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    CChaseCamera camera;
    camera.Init(d.dev);
    {
        CPlayerTable table(d.dev, &camera);
        if (!table.GetShipModel()->GetMesh()) {
            state.SkipWithError("Harvane.x did not load (run the build's assets target)");
            return;
        }
        JoinEight(table);
        plat::Matrix own, normal;
        plat::MatrixPerspectiveFovLH(&own, plat::kPi / 3, 640.0f / 480.0f, 1.0f, 500.0f);
        plat::MatrixPerspectiveFovLH(&normal, plat::kPi / 2, 640.0f / 480.0f, 10.0f, 7000.0f);
        d.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d.dev->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
        const uint64_t draws = d.dev->stats().draws;
        for (auto _ : state) {
            d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
            d.dev->BeginScene();
            table.RenderShips(own, normal);
            d.dev->EndScene();
            if (state.range(0)) d.dev->Present(nullptr, nullptr, nullptr, nullptr);
        }
        state.counters["draws/frame"] =
            double(d.dev->stats().draws - draws) / double(std::max<int64_t>(1, state.iterations()));
    }
    std::filesystem::current_path(saved, ec);
}
BENCHMARK(BM_RenderEightShips)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
