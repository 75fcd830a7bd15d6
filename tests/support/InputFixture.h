// Shared pieces of the input tests: the game's action format, injected SDL events and a settings
// store of the test's own.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/input/Input.h"
#include "platform/settings.h"
#include "support/TempDir.h"

namespace testsupport {

// Eleven actions as the game declares them.
struct GameActions {
    DIACTION actions[11];
    DIACTIONFORMAT format;
    GameActions() {
        const struct {
            uintptr_t id;
            DWORD semantic;
            DWORD flags;
            const char* name;
        } table[11] = {
            {1, DIAXIS_CADF_LATERAL, 0, "Rotate left/right"},
            {2, DIAXIS_CADF_MOVE, 0, "Rotate up/down"},
            {3, DIKEYBOARD_LEFT, 0, "Rotate left"},
            {4, DIKEYBOARD_RIGHT, 0, "Rotate right"},
            {5, DIKEYBOARD_UP, 0, "Rotate up"},
            {6, DIKEYBOARD_DOWN, 0, "Rotate down"},
            {7, DIKEYBOARD_F5, 0, "Accelerate"},
            {8, DIKEYBOARD_F6, 0, "Fire Button"},
            {9, DIKEYBOARD_F1, 0, "Stats Switch"},
            {11, DIKEYBOARD_F2, DIA_APPFIXED, "Configure Display"},
            {10, DIKEYBOARD_F3, DIA_APPFIXED, "Configure Input"},
        };
        for (int i = 0; i < 11; ++i) {
            actions[i] = DIACTION{};
            actions[i].uAppData = table[i].id;
            actions[i].dwSemantic = table[i].semantic;
            actions[i].dwFlags = table[i].flags;
            actions[i].lptszActionName = table[i].name;
        }
        format.dwDataSize = 11 * 4;
        format.dwNumActions = 11;
        format.rgoAction = actions;
        format.guidActionMap = {0x3C1F0A52, 0x7D2E, 0x4B90, {0x8A, 0x61, 0x2F, 0x0D, 0x5E, 0x93, 0xC4, 0x17}};
        format.dwGenre = DIVIRTUAL_CAD_FLYBY;
        format.dwBufferSize = 16;
        format.lAxisMin = -100;
        format.lAxisMax = 100;
        std::snprintf(format.tszActionMap, sizeof format.tszActionMap, "%s", "Voltrix Game");
    }
    GameActions(const GameActions&) = delete;
};

// A window handle the input layer only stores.
inline HWND FakeWindow() {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000));
}

inline void PushKey(SDL_Scancode sc, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
}

inline void PushFocus(bool gained) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
}

// Lets SDL turn joystick changes into events, then empties the queue nobody else reads here.
inline void Pump() {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// Reads every record a device holds.
inline HRESULT ReadAll(plat::InputDevice* d, std::vector<DIDEVICEOBJECTDATA>* out, DWORD max = 32) {
    std::vector<DIDEVICEOBJECTDATA> buf(max);
    DWORD n = max;
    HRESULT hr = d->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), buf.data(), &n, 0);
    if (SUCCEEDED(hr)) {
        out->assign(buf.begin(), buf.begin() + n);
    } else {
        out->clear();
    }
    return hr;
}

// Points the settings store at a folder of the test's own.
class ScopedSettings {
public:
    ScopedSettings() { plat::SetSettingsFilesForTesting(dir_.file("user.ini"), dir_.file("machine.ini")); }
    ~ScopedSettings() { plat::SetSettingsFilesForTesting("", ""); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

}  // namespace testsupport
