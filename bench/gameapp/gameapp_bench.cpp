// The game's frame at 800 x 600 on the software renderer: the own ship flies a scripted path through
// the station with seven other ships in front of it, all 96 bullets in flight, explosions going off
// and burn marks on the walls. Reports frames per second (median and the 1 % low), the update's and
// the drawing's CPU time per frame and the time of the level load. Then the last frame is drawn again
// through the device layer and, as the reference, in plain OpenGL (the same draws, buffers, textures
// and states as GL held them at each draw, each state sent only where it changes), through the same
// window and present; the frame times are given as a ratio to the reference. Run under Xvfb:
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/gameapp/bench_gameapp [frames] [quiet|N] [file]
// ("quiet": no explosions; a number N: N explosions live at once). With
//   LD_PRELOAD=build/bench/glcount/libbench_glcount.so
// it also counts the GL calls of both frames.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gameapp/GlFrame.h"
#include "client/GameApp.h"
#include "game/BulletSystem.h"
#include "game/BurnMarks.h"
#include "game/CellGrid.h"
#include "game/Explosions.h"
#include "game/Level.h"
#include "game/PlayerTable.h"
#include "platform/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

void Key(SDL_Scancode sc, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
}

D3DXMATRIX Ahead(const D3DXMATRIX& m, float forward, float side, float up) {
    D3DXMATRIX r = m;
    for (int k = 0; k < 3; ++k) r.m[3][k] += m.m[2][k] * forward + m.m[0][k] * side + m.m[1][k] * up;
    return r;
}

// GL calls so far (state calls, draws), when the counter is loaded.
bool GlCalls(uint64_t* calls, uint64_t* draws) {
    using Fn = void (*)(uint64_t*, uint64_t*);
    static Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "voltrix_glcount"));
    if (!fn) return false;
    fn(calls, draws);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 600;
    // "quiet" leaves the explosions out, to show what they cost; a number keeps that many going.
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool explosions = mode != "quiet";
    const int live = std::atoi(mode.c_str());
    if (chdir(VOLTRIX_GAME_DIR) != 0) return 1;
    // The player's own stored window size stays as it was.
    char settings[] = "/tmp/voltrix-bench-XXXXXX";
    if (!mkdtemp(settings)) return 1;
    plat::SetSettingsFilesForTesting(std::string(settings) + "/user.ini", std::string(settings) + "/machine.ini");
    plat::SetMessageBoxFunction([](HWND, const char*, const char*, UINT) { return IDOK; });

    CGameApp app;
    app.m_creationWidth = 800;
    app.m_creationHeight = 600;
    if (FAILED(app.hrCreateAppWindow(nullptr))) {
        std::fprintf(stderr, "no window or device\n");
        return 1;
    }
    CPlayerTable& players = *app.m_players;
    players.JoinShip(0, 0, 0, TRUE, "Bench", 0);
    app.m_bullets->SetLocalPlayer(0);
    for (int s = 1; s < 8; ++s) players.JoinShip(s, 0, 0, FALSE, "Other", s % 8);

    // The level load alone, a second time, for its figure.
    std::vector<double> loads;
    for (int i = 0; i < 3; ++i) {
        CLevel level(app.m_device);
        CCellGrid *collision = nullptr, *drawing = nullptr;
        auto t0 = Clock::now();
        level.Load("Ruvido3", &collision, &drawing);
        loads.push_back(Ms(Clock::now() - t0));
        level.ReleaseModelResources();
        for (CCellGrid* g : {collision, drawing}) {
            if (!g) continue;
            g->ReleaseBuffers();
            g->Destroy();
            delete g;
        }
    }

    std::vector<double> frameMs, updateMs, drawMs;
    uint16_t sequence = 0;
    const float dt = 1.0f / 60.0f;
    int bulletsInFlight = 0;
    auto last = Clock::now();
    for (int f = 0; f < frames + 30; ++f) {
        if (players.IsLocalDead() || f % 400 == 0) players.JoinShip(0, 0, 0, TRUE, "Bench", (f / 400) % 8);
        // The path: a slow weave, left and right, with the trigger held.
        if (f == 1) Key(SDL_SCANCODE_F6, true);
        if (f % 120 == 1) Key((f / 120) % 2 ? SDL_SCANCODE_LEFT : SDL_SCANCODE_RIGHT, true);
        if (f % 120 == 30) Key((f / 120) % 2 ? SDL_SCANCODE_LEFT : SDL_SCANCODE_RIGHT, false);
        D3DXMATRIX local;
        players.GetLocalMatrix(&local);
        for (int s = 1; s < 8; ++s) {
            ShipState st;
            st.sequence = ++sequence;
            st.world = Ahead(local, 150.0f + 40.0f * static_cast<float>(s), 30.0f * static_cast<float>(s % 3 - 1),
                             20.0f * static_cast<float>(s % 2));
            st.speed = 0;
            players.ApplyRemoteState(s, st);
        }
        // Every bullet of every player in flight, shot toward the own ship.
        bulletsInFlight = 0;
        for (int s = 0; s < 8; ++s) {
            DWORD mask = app.m_bullets->GetActiveMask(s);
            for (int b = 0; b < 12; ++b) {
                if (mask & (1u << b)) {
                    ++bulletsInFlight;
                    continue;
                }
                if (s == 0) continue;
                D3DXMATRIX from = Ahead(local, 900.0f, 40.0f * static_cast<float>(b % 5 - 2), 30.0f * (s % 3 - 1));
                D3DXVECTOR3 start(from.m[3][0], from.m[3][1], from.m[3][2]);
                D3DXVECTOR3 back(-local.m[2][0], -local.m[2][1], -local.m[2][2]);
                app.m_bullets->SpawnRemote(s, b, start, back * 300.0f, from);
            }
        }
        // An explosion lives about 1.5 s (90 frames here): one every 20 frames keeps 4 or 5 going.
        const int every = live > 0 ? std::max(1, 90 / live) : 20;
        if (explosions && f % every == 0) {
            D3DXMATRIX at = Ahead(local, 400.0f, 100.0f * std::sin(static_cast<float>(f)), 0.0f);
            app.m_explosions->Start(at.m[3][0], at.m[3][1], at.m[3][2]);
        }
        app.m_frameTime = dt;
        auto t0 = Clock::now();
        app.hrAdvanceFrame();
        auto t1 = Clock::now();
        app.hrDrawFrame();
        auto t2 = Clock::now();
        app.m_device->Present(nullptr, nullptr, nullptr, nullptr);
        auto t3 = Clock::now();
        if (f >= 30) {
            updateMs.push_back(Ms(t1 - t0));
            drawMs.push_back(Ms(t2 - t1));
            frameMs.push_back(Ms(t3 - last));
        }
        last = t3;
    }
    // Where the drawing goes: the station's two cell passes alone, presented.
    std::vector<double> cellsMs;
    const uint64_t drawsBefore = app.m_device->stats().draws;
    for (int f = 0; f < 60; ++f) {
        auto t0 = Clock::now();
        app.m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00FFFFFF, 1.0f, 0);
        app.m_device->BeginScene();
        app.DrawLevelCells(8000, 0);
        app.DrawLevelCells(8000, 1);
        app.m_device->EndScene();
        app.m_device->Present(nullptr, nullptr, nullptr, nullptr);
        cellsMs.push_back(Ms(Clock::now() - t0));
    }
    const double cellDraws = static_cast<double>(app.m_device->stats().draws - drawsBefore) / 60.0;

    // The last frame again, with no time passing: through the layer, and as plain GL.
    plat::GfxDevice* dev = app.m_device;
    // The effects keep the elapsed time of the last update for their animation: no time passes.
    app.m_frameTime = 0;
    app.m_explosions->SetElapsed(0);
    app.m_bullets->SetElapsed(0);
    app.m_burnMarks->SetElapsed(0);
    benchsupport::GlFrame reference;
    dev->SetDrawHook([&](const plat::GfxDevice::GlDrawCall& c) { reference.Capture(c); });
    app.hrDrawFrame();
    dev->SetDrawHook(nullptr);
    reference.Finish();
    std::vector<uint32_t> layerPixels, referencePixels;
    UINT bw = 0, bh = 0;
    dev->ReadBackBuffer(&layerPixels, &bw, &bh);
    reference.Play();
    dev->ForgetGlState();
    dev->ReadBackBuffer(&referencePixels, &bw, &bh);
    // A third argument: a file for the frame's pixels (0xFFRRGGBB words), to compare builds.
    if (argc > 3)
        if (FILE* out = std::fopen(argv[3], "wb")) {
            std::fwrite(layerPixels.data(), 4, layerPixels.size(), out);
            std::fclose(out);
        }
    size_t differing = 0;
    for (size_t i = 0; i < layerPixels.size() && i < referencePixels.size(); ++i)
        if (layerPixels[i] != referencePixels[i]) ++differing;
    uint64_t c0 = 0, d0 = 0, c1 = 0, d1 = 0, c2 = 0, d2 = 0;
    const bool counted = GlCalls(&c0, &d0);
    app.hrDrawFrame();
    GlCalls(&c1, &d1);
    reference.Play();
    GlCalls(&c2, &d2);
    dev->ForgetGlState();
    // Alternating, so that the machine's load weighs on both alike.
    std::vector<double> layerMs, referenceMs;
    for (int f = 0; f < 200; ++f) {
        auto t0 = Clock::now();
        app.hrDrawFrame();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
        auto t1 = Clock::now();
        reference.Play();
        dev->ForgetGlState();  // the layer's picture of GL is stale after the plain frame
        dev->Present(nullptr, nullptr, nullptr, nullptr);
        auto t2 = Clock::now();
        layerMs.push_back(Ms(t1 - t0));
        referenceMs.push_back(Ms(t2 - t1));
    }

    // Both kept drawing that same frame.
    app.hrDrawFrame();
    std::vector<uint32_t> repeated;
    dev->ReadBackBuffer(&repeated, &bw, &bh);
    size_t drifted = 0;
    for (size_t i = 0; i < repeated.size() && i < layerPixels.size(); ++i)
        if (repeated[i] != layerPixels[i]) ++drifted;

    std::vector<double> fps;
    for (double ms : frameMs) fps.push_back(ms > 0 ? 1000.0 / ms : 0);
    int marks = app.m_burnMarks->GetNextMark();
    std::printf("bench_gameapp: %d frames at %ux%u, 8 ships, %d bullets in flight at the end, burn marks placed: %d\n",
                frames, app.m_backBufferDesc.Width, app.m_backBufferDesc.Height, bulletsInFlight, marks);
    std::printf("  frames per second: median %.1f, 1%% low %.1f\n", Percentile(fps, 0.5), Percentile(fps, 0.01));
    std::printf("  update CPU time:  median %.3f ms, 99th %.3f ms\n", Percentile(updateMs, 0.5),
                Percentile(updateMs, 0.99));
    std::printf("  drawing CPU time: median %.3f ms, 99th %.3f ms\n", Percentile(drawMs, 0.5),
                Percentile(drawMs, 0.99));
    std::printf("  level load: median %.1f ms\n", Percentile(loads, 0.5));
    std::printf("  the station's two cell passes alone (presented): median %.2f ms, %.0f draw calls a frame\n",
                Percentile(cellsMs, 0.5), cellDraws);
    const double ref = Percentile(referenceMs, 0.5);
    std::printf(
        "  the last frame in plain GL (the reference): %zu draws, %llu vertices, %zu of %zu pixels differ "
        "(%zu after the timed frames)\n",
        reference.draws(), static_cast<unsigned long long>(reference.vertices()), differing, layerPixels.size(),
        drifted);
    std::printf(
        "  frame time against the reference (median %.3f ms): the same frame through the layer %.3f ms "
        "(%.2fx), the flight's frames %.3f ms (%.2fx)\n",
        ref, Percentile(layerMs, 0.5), Percentile(layerMs, 0.5) / ref, Percentile(frameMs, 0.5),
        Percentile(frameMs, 0.5) / ref);
    if (counted) {
        double layerDraws = static_cast<double>(d1 - d0), refDraws = static_cast<double>(d2 - d1);
        std::printf(
            "  GL calls in that frame: the layer %llu state calls for %.0f draws (%.1f a draw), the reference "
            "%llu for %.0f (%.1f a draw)\n",
            static_cast<unsigned long long>(c1 - c0), layerDraws,
            layerDraws > 0 ? static_cast<double>(c1 - c0) / layerDraws : 0.0, static_cast<unsigned long long>(c2 - c1),
            refDraws, refDraws > 0 ? static_cast<double>(c2 - c1) / refDraws : 0.0);
    }
    plat::SendMessage(app.m_window, WM_CLOSE, 0, 0);
    return 0;
}
