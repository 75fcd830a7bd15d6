// The station's costs: loading "Ruvido3" from its files (target under 0.5 s), drawing the cells of
// both passes from typical viewpoints, and the level collision of one frame: one ship's swept sphere
// and 96 bullets' steps. Run under a display, e.g.
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/station/bench_station
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "bench/support/BenchDevice.h"
#include "game/Collider.h"
#include "game/Level.h"
#include "tests/game/station/StationPass.h"

namespace {

using plat::Vec3;

struct Station : benchsupport::BenchDevice {
    std::unique_ptr<CLevel> level;
    CCellGrid* collision = nullptr;
    CCellGrid* drawing = nullptr;

    bool Open() { return BenchDevice::Open(640, 480); }
    bool Load() {
        Unload();
        const auto saved = std::filesystem::current_path();
        std::filesystem::current_path(VOLTRIX_GAME_DIR);
        level = std::make_unique<CLevel>(dev);
        const bool ok = level->Load("Ruvido3", &collision, &drawing);
        std::filesystem::current_path(saved);
        return ok;
    }
    void Unload() {
        level.reset();
        for (CCellGrid** g : {&collision, &drawing}) {
            if (*g) (*g)->Destroy();
            delete *g;
            *g = nullptr;
        }
    }
    ~Station() { Unload(); }
};

Station& Shared() {
    static Station s;
    static bool ready = s.Open() && s.Load();
    (void)ready;
    return s;
}

void BM_LevelLoad(benchmark::State& state) {
    Station& s = Shared();
    if (!s.dev) return state.SkipWithError("no OpenGL display");
    for (auto _ : state) {
        if (!s.Load()) return state.SkipWithError("the level did not load");
    }
}
BENCHMARK(BM_LevelLoad)->Unit(benchmark::kMillisecond);

// The game's cell drawing: the drawing grid's cells of ±16 around the viewpoint within 8000 units.
int DrawCells(Station& s, const Vec3& eye, DWORD material) {
    int c[3], n[3];
    DWORD size;
    s.drawing->CellOfPosition(eye.x, eye.y, eye.z, c);
    s.drawing->GetCellSize(&size);
    s.drawing->GetCellCounts(&n[0], &n[1], &n[2]);
    int visited = 0;
    for (int x = std::max(0, c[0] - 16); x <= std::min(n[0] - 1, c[0] + 16); ++x)
        for (int y = std::max(0, c[1] - 16); y <= std::min(n[1] - 1, c[1] + 16); ++y)
            for (int z = std::max(0, c[2] - 16); z <= std::min(n[2] - 1, c[2] + 16); ++z) {
                const double dx = x - c[0], dy = y - c[1], dz = z - c[2];
                if ((dx * dx + dy * dy + dz * dz) * double(size) * size <= 8000.0 * 8000.0) {
                    s.drawing->DrawCell(x, y, z, material);
                    ++visited;
                }
            }
    return visited;
}

const Vec3 kViews[][2] = {
    {{0, 0, -500}, {0, -100, 800}}, {{900, 0, 0}, {2000, 0, 0}}, {{2100, 100, -400}, {2800, 200, 200}},
    {{2600, 0, 1200}, {2400, 0, 2600}}};

void BM_DrawCells(benchmark::State& state) {
    Station& s = Shared();
    if (!s.dev) return state.SkipWithError("no OpenGL display");
    const Vec3 eye = kViews[state.range(0)][0], at = kViews[state.range(0)][1], up(0, 1, 0);
    plat::Matrix id, view, proj;
    plat::MatrixLookAtLH(&view, &eye, &at, &up);
    plat::MatrixPerspectiveFovLH(&proj, plat::kPi / 2, 640.0f / 480, 10, 7000);
    s.dev->SetTransform(D3DTS_WORLD, &id);
    s.dev->SetTransform(D3DTS_VIEW, &view);
    s.dev->SetTransform(D3DTS_PROJECTION, &proj);
    s.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    s.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    uint64_t draws = 0, frames = 0;
    int cells = 0;
    for (auto _ : state) {
        const uint64_t before = s.dev->stats().draws;
        s.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1, 0);
        s.dev->BeginScene();
        s.dev->SetVertexShader(0x112);
        cells = DrawCells(s, eye, 0) + DrawCells(s, eye, 1);
        s.dev->EndScene();
        std::vector<uint32_t> px;
        UINT w, h;
        s.dev->ReadBackBuffer(&px, &w, &h);  // waits for the frame to finish
        draws += s.dev->stats().draws - before;
        ++frames;
    }
    state.counters["draws/frame"] = double(draws) / double(frames);
    state.counters["cells visited"] = cells;
}
BENCHMARK(BM_DrawCells)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One ship flying along x through both spokes and chambers at 200 units a second (one frame's move per
// iteration): down the middle (0), and skimming 5 units over the corridor floor (1), where its cell holds
// the floor's triangles.
void BM_ShipAgainstStation(benchmark::State& state) {
    Station& s = Shared();
    if (!s.dev) return state.SkipWithError("no OpenGL display");
    CCollider collider;
    float x = -3000;
    int contacts = 0;
    for (auto _ : state) {
        const float y = state.range(0) ? -175.0f : 0.0f;
        const Vec3 p(x, y, 0), c(x + 3.33f, y, 0);
        contacts += stationtest::SweepAgainstStation(*s.collision, collider, p, c, 20);
        x = x > 3000 ? -3000 : x + 3.33f;
    }
    if (contacts) state.SkipWithError("the corridor was not free");
    state.SetLabel("one frame's sweep");
}
BENCHMARK(BM_ShipAgainstStation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 96 bullets (8 players x 12) in flight through the station, each stepping 1600 units a second.
void BM_BulletsAgainstStation(benchmark::State& state) {
    Station& s = Shared();
    if (!s.dev) return state.SkipWithError("no OpenGL display");
    CCollider collider;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> along(-3000, 3000), across(-150, 150), turn(0, 2 * plat::kPi);
    struct Bullet {
        Vec3 pos, step;
    };
    std::vector<Bullet> bullets(96);
    for (size_t i = 0; i < bullets.size(); ++i) {
        const bool onX = i % 2 == 0;
        const Vec3 pos = onX ? Vec3(along(rng), across(rng), across(rng)) : Vec3(across(rng), across(rng), along(rng));
        const float a = turn(rng);
        bullets[i] = {pos, Vec3(std::cos(a), 0.1f * std::sin(3 * a), std::sin(a)) * (1600.0f / 60)};
    }
    int hits = 0;
    for (auto _ : state) {
        for (const Bullet& b : bullets) hits += stationtest::BulletAgainstStation(*s.collision, collider, b.pos, b.step) >= 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel("one frame: 96 bullets");
}
BENCHMARK(BM_BulletsAgainstStation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
