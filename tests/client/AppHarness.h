// The real game application on a real device under Xvfb, in a game folder of the test's own that
// holds the generated level, models and sounds, with a clock, a settings store and message boxes
// of the test's own.
#pragma once

#include <SDL2/SDL_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/util/AppUtil.h"
#include "game/PlayerTable.h"
#include "client/GameApp.h"
#include "netclient/NetClient.h"
#include "support/InputFixture.h"
#include "support/PrivateDisplay.h"
#include "support/TempDir.h"

namespace apptest {

inline int64_t& Ticks() {
    static int64_t t = 1000;
    return t;
}
inline int64_t ReadTicks() {
    return Ticks();
}
inline const AppTimerClock kClock{true, 1000, &ReadTicks, nullptr};

struct Box {
    std::string text, caption;
    UINT flags;
};
inline std::vector<Box>& Boxes() {
    static std::vector<Box> b;
    return b;
}
inline int RecordBox(HWND, const char* text, const char* caption, UINT flags) {
    Boxes().push_back({text ? text : "", caption ? caption : "", flags});
    return IDOK;
}

inline std::vector<std::string>& Events() {
    static std::vector<std::string> e;
    return e;
}
inline void RecordEvent(const char* e) {
    Events().push_back(e);
}

using testsupport::PrivateDisplay;

// A game folder: the generated content linked in, and Voltrix.cfg when a host is given.
class GameFolder {
public:
    explicit GameFolder(const std::string& host = "", const std::string& nickname = "Tester") {
        for (const char* name : {"Ruvido3", "Gfx", "Sfx"})
            std::filesystem::create_directory_symlink(std::string(VOLTRIX_GAME_DIR) + "/" + name, dir_.file(name));
        if (!host.empty()) {
            std::ofstream cfg(dir_.file("Voltrix.cfg"), std::ios::binary);
            cfg << host << "\r\n" << nickname << "\r\n";
        }
    }
    const std::string& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

// Writes the back buffer as a PNG into test-output/ for a person to look at.
inline void SavePicture(CGameApp& app, const std::string& name) {
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    if (!app.m_device || !app.m_device->ReadBackBuffer(&px, &w, &h)) return;
    const std::string dir = std::string(VOLTRIX_BINARY_DIR) + "/test-output";
    std::filesystem::create_directories(dir);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), static_cast<int>(w), static_cast<int>(h), 32,
                                                        static_cast<int>(w) * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    IMG_SavePNG(s, (dir + "/" + name).c_str());
    SDL_FreeSurface(s);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Sound is mixed, but into OpenAL Soft's null output: no sound server's threads in the tests.
        setenv("ALSOFT_DRIVERS", "null", 1);
        const std::string& display = PrivateDisplay::Ensure();
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        plat::GfxSystem* probe = plat::CreateGfxSystem(&why);
        if (!probe) GTEST_SKIP() << "no OpenGL display: " << why;
        probe->Release();
        Boxes().clear();
        Events().clear();
        oldBox_ = plat::SetMessageBoxFunction(RecordBox);
        SetAppTimerClockForTesting(&kClock);
        SetGameAppTrace(RecordEvent);
        started_ = true;
    }
    void TearDown() override {
        if (!started_) return;
        if (app_ && plat::Window::IsWindow(app_->m_window)) plat::SendMessage(app_->m_window, WM_CLOSE, 0, 0);
        Drain();
        app_.reset();
        SetGameAppTrace(nullptr);
        SetAppTimerClockForTesting(nullptr);
        plat::SetMessageBoxFunction(oldBox_);
        if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cwd";
    }
    // Makes the game folder the working directory and starts the application in it.
    void Start(const GameFolder& folder) {
        oldCwd_ = std::filesystem::current_path().string();
        ASSERT_EQ(chdir(folder.path().c_str()), 0);
        app_ = std::make_unique<CGameApp>();
        ASSERT_EQ(app_->hrCreateAppWindow(nullptr), S_OK);
        Drain();
        // Devices buffer from their first acquisition on, as in the game's first frame.
        AppInputState s;
        app_->PollInput(&s);
    }
    void Drain() {
        plat::Msg m;
        for (int i = 0; i < 1000 && plat::PeekMessage(&m); ++i)
            if (m.message != WM_QUIT) plat::DispatchMessage(m);
    }
    // One frame of the framework's loop: update, drawing, present.
    HRESULT Frame(int64_t ms = 16) {
        Ticks() += ms;
        Drain();
        return app_->hrRunFrame();
    }
    // The update hook alone, with a frame time of its own (no drawing).
    void Update(float seconds) {
        Drain();
        app_->m_frameTime = seconds;
        app_->hrAdvanceFrame();
    }
    void Key(SDL_Scancode sc, bool down) { testsupport::PushKey(sc, down); }
    LRESULT Send(UINT m, WPARAM w = 0, LPARAM l = 0) { return plat::SendMessage(app_->m_window, m, w, l); }
    CPlayerTable& Players() { return *app_->m_players; }
    // How many distinct colours the last frame shows: textured walls show many, flat ones few.
    uint32_t Colourfulness() {
        std::vector<uint32_t> px;
        UINT w = 0, h = 0;
        if (!app_->m_device->ReadBackBuffer(&px, &w, &h)) return 0;
        std::sort(px.begin(), px.end());
        return static_cast<uint32_t>(std::unique(px.begin(), px.end()) - px.begin());
    }

    testsupport::ScopedSettings settings_;
    std::unique_ptr<CGameApp> app_;
    plat::MessageBoxFn oldBox_ = nullptr;
    std::string oldCwd_;
    bool started_ = false;
};

}  // namespace apptest
