// What the HUD's text and the per-frame input cost: a line of screen text (one draw per 50 glyphs,
// states switched by two blocks), building the atlas, and key events through the input layer to a
// read. Run under a display, e.g.
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/font_input/bench_font_input
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/BenchDevice.h"
#include "framework/ActionMapInput.h"
#include "framework/TextureFont.h"
#include "platform/gfx/Device.h"

namespace {

// The screen-text benches draw without a depth buffer.
struct Device : benchsupport::BenchDevice {
    bool Open() { return BenchDevice::Open(640, 480, false); }
};

// The argument is the length of the text. Device, font and scene are set up outside the loop, so
// only DrawScreenText is timed.
void BM_ScreenText(benchmark::State& state) {
    Device d;
    if (!d.Open()) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    CTextureFont font("Tahoma", 12, 0);
    font.CreateDeviceResources(d.dev);
    // Volatile resources are created after the device resources and released before them at the
    // end.
    font.CreateVolatileResources();
    const std::string text(static_cast<size_t>(state.range(0)), 'W');
    d.dev->BeginScene();
    for (auto _ : state) font.DrawScreenText(2, 2, 0xFFFFFFFF, text.c_str(), 0);
    d.dev->EndScene();
    font.ReleaseVolatileResources();
    font.ReleaseDeviceResources();
    // Counts characters as items, so the two lengths can be compared by their rate per glyph.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// At 50 glyphs a draw, 40 characters fit in one draw and 200 take four.
BENCHMARK(BM_ScreenText)->Arg(40)->Arg(200)->Unit(benchmark::kMicrosecond);

// Times choosing the size and rasterizing together. Each round starts with a new atlas, so nothing
// carries over from the last one.
void BM_BuildAtlas(benchmark::State& state) {
    for (auto _ : state) {
        TextureFontAtlas atlas;
        ChooseTextureFontAtlasSize(static_cast<DWORD>(state.range(0)), 8192, &atlas);
        benchmark::DoNotOptimize(RasterizeTextureFontAtlas("Tahoma", static_cast<DWORD>(state.range(0)), 0, &atlas));
    }
}
BENCHMARK(BM_BuildAtlas)->Arg(12)->Arg(41)->Unit(benchmark::kMillisecond);

// A callback for hrCreate that ignores its arguments and reports success, so it adds no work of
// its own.
HRESULT NoData(InputDeviceEntry*, const DIDEVICEINSTANCE*, void*) {
    return S_OK;
}

// Times the whole path of a key press and release, from fetching the device list to reading the
// buffered records. Each listed device gets its own pair of events.
void BM_KeyEventsToRecords(benchmark::State& state) {
    DIACTION actions[2] = {};
    actions[0].uAppData = 8;
    actions[0].dwSemantic = DIKEYBOARD_F6;
    actions[1].uAppData = 3;
    actions[1].dwSemantic = DIKEYBOARD_LEFT;
    DIACTIONFORMAT format;
    format.dwNumActions = 2;
    format.rgoAction = actions;
    format.guidActionMap = {0x0BE7C4, 0x1, 0x2, {0, 1, 2, 3, 4, 5, 6, 7}};
    format.dwBufferSize = 16;
    format.lAxisMin = -100;
    format.lAxisMax = 100;
    CActionMapInput input;
    // The window handle is just the number 1, because this benchmark opens no window.
    if (FAILED(input.hrCreate(reinterpret_cast<HWND>(static_cast<uintptr_t>(1)), nullptr, &format, &NoData, nullptr))) {
        state.SkipWithError("no input layer");
        return;
    }
    SDL_Event down{}, up{};
    down.type = SDL_KEYDOWN;
    down.key.keysym.scancode = SDL_SCANCODE_F6;
    // Copied after the key is filled in, so both events carry the same scancode and differ only in
    // type.
    up = down;
    up.type = SDL_KEYUP;
    for (auto _ : state) {
        InputDeviceEntry* list = nullptr;
        DWORD n = 0;
        input.GetDeviceList(&list, &n);
        for (DWORD i = 0; i < n; ++i) {
            // Comes before the events, since a DirectInput device has to be acquired before its
            // data can be read.
            list[i].device->Acquire();
            input.inputSystem()->HandleEvent(down);
            input.inputSystem()->HandleEvent(up);
            DIDEVICEOBJECTDATA recs[10];
            // Holds the room in recs on entry and the number of records read on return, so it has
            // to be set again before each call.
            DWORD count = 10;
            list[i].device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), recs, &count, 0);
            benchmark::DoNotOptimize(count);
        }
    }
}
BENCHMARK(BM_KeyEventsToRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
