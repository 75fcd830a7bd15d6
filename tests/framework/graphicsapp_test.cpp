// CGraphicsApp on a real window and device under Xvfb: messages, frames, pause, reset, close.
#include <gtest/gtest.h>

#include <cstring>

#include "AppFixture.h"
#include "FakeSystem.h"
#include "framework/DeviceDialog.h"
#include "framework/util/AppUtil.h"

namespace {

int64_t g_ticks = 1000;
int64_t Ticks() {
    return g_ticks;
}
const AppTimerClock kClock{true, 1000, &Ticks, nullptr};

plat::GfxSystem* g_real = nullptr;
FakeSystem* g_fake = nullptr;  // when set, the app gets a copy of this

struct ReleaseReal {
    ~ReleaseReal() {
        if (g_real) g_real->Release();
    }
} g_releaseReal;

plat::GfxSystem* Factory() {
    if (g_fake) {
        // The app releases its system on close; hand it a copy that forwards to the real one.
        auto* f = new FakeSystem(*g_fake);
        f->real = g_real;
        return f;
    }
    return plat::CreateGfxSystem(nullptr);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_real) g_real = plat::CreateGfxSystem(nullptr);
        if (!g_real) GTEST_SKIP() << "no OpenGL display";
        Boxes::list().clear();
        oldBox_ = plat::SetMessageBoxFunction(Boxes::Record);
        SetAppTimerClockForTesting(&kClock);
        SetGraphicsSystemFactory(Factory);
        ResetGraphicsAppGlobals();
    }
    void Start() {
        ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
        Drain();
        app_.log.clear();
    }
    void TearDown() override {
        if (plat::Window::IsWindow(app_.m_window)) plat::SendMessage(app_.m_window, WM_CLOSE, 0, 0);
        plat::Msg m;
        for (int i = 0; i < 10000 && plat::PeekMessage(&m); ++i) {
        }
        SetGraphicsSystemFactory(nullptr);
        SetAppTimerClockForTesting(nullptr);
        plat::SetMessageBoxFunction(oldBox_);
        SetDeviceDialogRunner(nullptr);
        g_fake = nullptr;
    }
    // Dispatches whatever is queued (paints, sizes) so a test starts from a quiet queue.
    void Drain() {
        plat::Msg m;
        for (int i = 0; i < 1000 && plat::PeekMessage(&m); ++i)
            if (m.message != WM_QUIT) plat::DispatchMessage(m);
    }
    LRESULT Send(UINT m, WPARAM w = 0, LPARAM l = 0) { return plat::SendMessage(app_.m_window, m, w, l); }
    HRESULT Frame(int64_t advanceMs = 16) {
        g_ticks += advanceMs;
        return app_.hrRunFrame();
    }
    uint64_t Presents() const { return app_.m_device ? app_.m_device->stats().presents : 0; }

    RecordingApp app_;
    plat::MessageBoxFn oldBox_ = nullptr;
};

TEST_F(AppTest, StartsInAWindowAndClosesInOrder) {
    ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
    EXPECT_EQ(app_.Joined(), "startup create restore");
    EXPECT_TRUE(app_.m_windowed);
    EXPECT_TRUE(app_.m_active);
    EXPECT_TRUE(app_.m_ready);
    EXPECT_EQ(app_.m_clientRect.right, 160);
    EXPECT_EQ(app_.m_clientRect.bottom, 120);
    EXPECT_EQ(app_.m_backBufferDesc.Width, 160u);
    EXPECT_EQ(app_.m_backBufferDesc.Height, 120u);
    D3DDISPLAYMODE desk;
    g_real->GetAdapterDisplayMode(0, &desk);
    EXPECT_EQ(app_.m_backBufferDesc.Format, desk.Format);
    EXPECT_EQ(std::strncmp(app_.m_deviceStats, "HAL (hw vp): ", 13), 0) << app_.m_deviceStats;
    EXPECT_LT(std::strlen(app_.m_deviceStats), sizeof(app_.m_deviceStats));
    app_.log.clear();
    Send(WM_COMMAND, IDM_EXIT);
    EXPECT_EQ(app_.Joined(), "lose destroy shutdown");
    EXPECT_EQ(app_.m_device, nullptr);
    EXPECT_EQ(app_.m_d3d, nullptr);
    EXPECT_FALSE(plat::Window::IsWindow(app_.m_window));
    plat::Msg m;
    bool quit = false;
    for (int i = 0; i < 1000 && plat::PeekMessage(&m); ++i) quit |= m.message == WM_QUIT;
    EXPECT_TRUE(quit);
}

TEST_F(AppTest, MessageTable) {
    Start();
    struct Row {
        const char* what;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        BOOL active, ready, windowed;
        const char* hooks;
        BOOL activeAfter, readyAfter;
        LRESULT result;
    };
    // ready 0 comes from a pause of our own in the rows that need it (the table sets it directly).
    const Row rows[] = {
        {"paint while not ready", WM_PAINT, 0, 0, 1, 0, 1, "draw", 1, 0, 0},
        {"paint while ready", WM_PAINT, 0, 0, 1, 1, 1, "", 1, 1, 0},
        {"paint in full screen", WM_PAINT, 0, 0, 1, 0, 0, "", 1, 0, 0},
        {"minimise", WM_SIZE, SIZE_MINIMIZED, 0, 1, 1, 1, "", 0, 1, 0},
        {"hide", WM_SIZE, SIZE_MAXHIDE, 0, 1, 1, 1, "", 0, 1, 0},
        {"restore", WM_SIZE, SIZE_RESTORED, 0, 0, 1, 1, "", 1, 1, 0},
        {"maximise", WM_SIZE, SIZE_MAXIMIZED, 0, 0, 1, 1, "", 1, 1, 0},
        {"hit test full screen", WM_NCHITTEST, 0, 0, 1, 1, 0, "", 1, 1, HTCLIENT},
        {"move full screen", WM_SYSCOMMAND, SC_MOVE, 0, 1, 1, 0, "", 1, 1, 1},
        {"keymenu full screen", WM_SYSCOMMAND, SC_KEYMENU, 0, 1, 1, 0, "", 1, 1, 1},
        {"monitor power full screen", WM_SYSCOMMAND, SC_MONITORPOWER, 0, 1, 1, 0, "", 1, 1, 1},
        {"size in a window", WM_SYSCOMMAND, SC_SIZE, 0, 1, 1, 1, "", 1, 1, 0},
        {"query suspend", WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0, 1, 1, 1, "", 1, 1, TRUE},
        {"resume suspend", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, 1, 1, 1, "", 1, 1, TRUE},
        {"dialog not ready", WM_COMMAND, IDM_CHANGEDEVICE, 0, 1, 0, 1, "", 1, 0, 0},
        {"switch not active", WM_COMMAND, IDM_TOGGLEFULLSCREEN, 0, 0, 1, 1, "", 0, 1, 0},
        {"context menu in full screen", WM_CONTEXTMENU, 0, MAKELPARAM(10, 10), 1, 1, 0, "", 1, 1, 0},
    };
    for (const Row& r : rows) {
        app_.m_active = r.active;
        app_.m_ready = r.ready;
        app_.m_windowed = r.windowed;
        app_.log.clear();
        LRESULT res = Send(r.msg, r.wp, r.lp);
        EXPECT_EQ(app_.Joined(), r.hooks) << r.what;
        EXPECT_EQ(app_.m_active, r.activeAfter) << r.what;
        EXPECT_EQ(app_.m_ready, r.readyAfter) << r.what;
        EXPECT_EQ(res, r.result) << r.what;
    }
    app_.m_windowed = TRUE;
    app_.m_active = app_.m_ready = TRUE;
    Send(WM_ACTIVATEAPP, 1);
    EXPECT_TRUE(app_.m_hasFocus);
    Send(WM_ACTIVATEAPP, 0);
    EXPECT_FALSE(app_.m_hasFocus);
    MINMAXINFO mmi;
    Send(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMinTrackSize.x, 100);
    EXPECT_EQ(mmi.ptMinTrackSize.y, 100);
    // The menu loop pauses and unpauses.
    Send(WM_ENTERMENULOOP);
    EXPECT_FALSE(app_.m_ready);
    Send(WM_EXITMENULOOP);
    EXPECT_TRUE(app_.m_ready);
}

TEST_F(AppTest, PauseNestsAndTheTimerStops) {
    Start();
    Send(WM_ENTERSIZEMOVE);
    app_.SetPaused(TRUE);
    EXPECT_EQ(GraphicsAppPauseCount(), 2);
    g_ticks += 5000;  // paused time never reaches the frame time
    app_.SetPaused(FALSE);
    EXPECT_FALSE(app_.m_ready);
    EXPECT_EQ(AppTimer(TIMER_GETELAPSEDTIME), 0.0f);
    Send(WM_EXITSIZEMOVE);  // same size: no reset
    EXPECT_TRUE(app_.m_ready);
    EXPECT_EQ(GraphicsAppPauseCount(), 0);
    EXPECT_EQ(app_.Joined(), "");
    g_ticks += 20;
    app_.log.clear();
    ASSERT_EQ(app_.hrRunFrame(), S_OK);
    EXPECT_NEAR(app_.m_frameTime, 0.020f, 1e-4f);
}

TEST_F(AppTest, ZeroElapsedFrameDoesNothing) {
    Start();
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "update draw");
    uint64_t presents = Presents();
    app_.log.clear();
    ASSERT_EQ(Frame(0), S_OK);
    EXPECT_EQ(app_.Joined(), "");
    EXPECT_EQ(Presents(), presents);
}

TEST_F(AppTest, MinimiseStopsFramesRestoreResumesWithoutReset) {
    Start();
    Send(WM_SIZE, SIZE_MINIMIZED);
    EXPECT_FALSE(app_.m_active);
    Send(WM_SIZE, SIZE_RESTORED);
    EXPECT_TRUE(app_.m_active);
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "update draw");
}

TEST_F(AppTest, EndedResizeResetsOnlyToANewSize) {
    Start();
    Send(WM_ENTERSIZEMOVE);
    Send(WM_EXITSIZEMOVE);
    EXPECT_EQ(app_.Joined(), "");
    app_.m_window->SetClientSize(200, 150);
    Send(WM_ENTERSIZEMOVE);
    Send(WM_EXITSIZEMOVE);
    EXPECT_EQ(app_.Joined(), "lose restore");
    EXPECT_EQ(app_.m_backBufferDesc.Width, 200u);
    EXPECT_EQ(app_.m_backBufferDesc.Height, 150u);
    EXPECT_EQ(app_.m_presentParams.BackBufferWidth, 200u);
    EXPECT_TRUE(app_.m_ready);
}

TEST_F(AppTest, ForcedDeviceLossAndNotReset) {
    Start();
    app_.m_device->ForceCooperativeLevel(plat::GfxDevice::Coop::Lost);
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "");
    app_.m_device->ForceCooperativeLevel(plat::GfxDevice::Coop::NotReset);
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "lose restore");  // no update or drawing that turn
    app_.log.clear();
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "update draw");
    // A restore hook failing during that reset fails the frame: the loop would close.
    app_.m_device->ForceCooperativeLevel(plat::GfxDevice::Coop::NotReset);
    app_.onRestore = [](RecordingApp&) { return E_FAIL; };
    EXPECT_EQ(Frame(), E_FAIL);
}

TEST_F(AppTest, LeakedResourceIsReportedOnRelease) {
    plat::Texture* leaked = nullptr;
    app_.onCreate = [&](RecordingApp& a) {
        return a.m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &leaked);
    };
    Start();
    // The dialog picks the REF device: lose, destroy, release (one reference left), exit box and close.
    SetDeviceDialogRunner([] {
        DeviceDialogState& s = DeviceDialog();
        s.devices.selected = 1;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_DEVICE_COMBO | (CBN_SELENDOK << 16), 0);
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDOK, 0);
    });
    Send(WM_COMMAND, IDM_CHANGEDEVICE);
    EXPECT_EQ(app_.Joined(), "lose destroy shutdown");
    ASSERT_EQ(Boxes::list().size(), 1u);
    EXPECT_EQ(Boxes::list()[0].first.rfind("A D3D object has a non-zero reference\ncount", 0), 0u);
    EXPECT_NE(Boxes::list()[0].first.find("This program will now exit."), std::string::npos);
    EXPECT_FALSE(plat::Window::IsWindow(app_.m_window));
    ASSERT_NE(leaked, nullptr);
    EXPECT_FALSE(leaked->alive());
    leaked->Release();
}

TEST_F(AppTest, DialogChangeRestartsTheDeviceInHookPairs) {
    Start();
    SetDeviceDialogRunner([] {
        DeviceDialogState& s = DeviceDialog();
        s.devices.selected = 1;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_DEVICE_COMBO | (CBN_SELENDOK << 16), 0);
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDOK, 0);
    });
    Send(WM_COMMAND, IDM_CHANGEDEVICE);
    EXPECT_EQ(app_.Joined(), "lose destroy create restore");
    EXPECT_TRUE(app_.m_ready);
    EXPECT_EQ(GraphicsAppPauseCount(), 0);
    EXPECT_EQ(std::strncmp(app_.m_deviceStats, "REF (simulated hw vp)", 21), 0) << app_.m_deviceStats;
    // Cancel leaves the device alone.
    app_.log.clear();
    SetDeviceDialogRunner([] { CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0); });
    Send(WM_COMMAND, IDM_CHANGEDEVICE);
    EXPECT_EQ(app_.Joined(), "");
}

TEST_F(AppTest, CloseInsideTheUpdateWaitsForTheHook) {
    Start();
    bool deviceDuringUpdate = false;
    app_.onAdvance = [&](RecordingApp& a) {
        a.hrShowError(E_FAIL, ERRBOX_EXIT);  // sends the close
        deviceDuringUpdate = a.m_device != nullptr;
        return S_OK;
    };
    uint64_t presents = Presents();
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_TRUE(deviceDuringUpdate);
    EXPECT_EQ(app_.Joined(), "update lose destroy shutdown");  // no drawing, no present
    EXPECT_EQ(app_.m_device, nullptr);
    (void)presents;
    EXPECT_FALSE(plat::Window::IsWindow(app_.m_window));
    EXPECT_EQ(Boxes::list()[0].first.rfind("Generic application error.", 0), 0u);
    EXPECT_EQ(app_.hrRunFrame(), S_OK);  // nothing left to run on
}

// A close asked for inside a hook of a switch, fall-back or dialog change waits until the whole
// operation has returned: the operation stops at the next hook, creates no device and shows no box.
TEST_F(AppTest, CloseDuringASwitchFallBackOrDialogWaitsForTheWholeOperation) {
    struct Row {
        const char* what;
        bool fullScreenFirst;
        bool onlyReferenceRendersWindowed;  // the switch back goes through the fall-back
        const char* closingHook;
        WORD command;
        const char* hooks;
    };
    const Row rows[] = {
        {"switch to a window, close in lose", true, false, "lose", IDM_TOGGLEFULLSCREEN, "lose destroy shutdown"},
        {"fall-back to a window, close in lose", true, true, "lose", IDM_TOGGLEFULLSCREEN, "lose destroy shutdown"},
        {"fall-back to a window, close in destroy", true, true, "destroy", IDM_TOGGLEFULLSCREEN,
         "lose destroy shutdown"},
        {"dialog change, close in destroy", false, false, "destroy", IDM_CHANGEDEVICE, "lose destroy shutdown"},
        {"dialog change, close in create", false, false, "create", IDM_CHANGEDEVICE,
         "lose destroy create lose destroy shutdown"},
        {"dialog from full screen, close in lose", true, false, "lose", IDM_CHANGEDEVICE, "lose destroy shutdown"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeSystem fake;
        fake.adapters = {FakeSystem::Typical(0)};
        g_real->GetAdapterDisplayMode(0, &fake.adapters[0].desktop);
        fake.adapters[0].hal.formats.insert(fake.adapters[0].desktop.Format);
        fake.adapters[0].ref.formats.insert(fake.adapters[0].desktop.Format);
        g_fake = &fake;
        RecordingApp app;
        ASSERT_EQ(app.hrCreateAppWindow(nullptr), S_OK);
        auto created = fake.created;  // shared with the app's copy, which the close releases
        if (r.fullScreenFirst) {
            plat::SendMessage(app.m_window, WM_COMMAND, IDM_TOGGLEFULLSCREEN, 0);
            ASSERT_FALSE(app.m_windowed);
        }
        if (r.onlyReferenceRendersWindowed) app.m_adapters[0].devices[0].canRenderWindowed = FALSE;
        SetDeviceDialogRunner([] {
            DeviceDialogState& s = DeviceDialog();
            s.devices.selected = 1;
            CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_DEVICE_COMBO | (CBN_SELENDOK << 16), 0);
            CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDOK, 0);
        });
        bool closed = false;
        auto closer = [&](RecordingApp& a) {
            if (!closed) plat::SendMessage(a.m_window, WM_CLOSE, 0, 0);
            closed = true;
            EXPECT_NE(a.m_d3d, nullptr) << "the close ran inside the operation";
            return S_OK;
        };
        std::string hook = r.closingHook;
        (hook == "lose" ? app.onLose : hook == "destroy" ? app.onDestroy : app.onCreate) = closer;
        size_t devicesBefore = created->size();
        app.log.clear();
        plat::SendMessage(app.m_window, WM_COMMAND, r.command, 0);
        EXPECT_TRUE(closed);
        EXPECT_EQ(app.Joined(), r.hooks);
        EXPECT_TRUE(Boxes::list().empty()) << Boxes::list()[0].first;
        EXPECT_EQ(app.m_device, nullptr);
        EXPECT_EQ(app.m_d3d, nullptr);
        EXPECT_FALSE(plat::Window::IsWindow(app.m_window));
        // Only the dialog's create-hook case had made its new device before the close.
        EXPECT_EQ(created->size() - devicesBefore, hook == "create" ? 1u : 0u);
        Boxes::list().clear();
        Drain();
        ResetGraphicsAppGlobals();
    }
}

TEST_F(AppTest, PaintDuringTheCreateHookDrawsNothing) {
    app_.onCreate = [](RecordingApp& a) {
        a.m_ready = FALSE;
        plat::SendMessage(a.m_window, WM_PAINT, 0, 0);  // an owned box would let a paint through here
        return S_OK;
    };
    ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
    EXPECT_EQ(app_.Joined(), "startup create restore");
}

TEST_F(AppTest, ErrorBoxKinds) {
    app_.hrShowError(MakeHresult(0x80001234u), ERRBOX_WARNING);
    app_.hrShowError(D3DERR_OUTOFVIDEOMEMORY, ERRBOX_REFERENCE);
    app_.hrShowError(E_OUTOFMEMORY, ERRBOX_EXIT);  // no window yet: a box, no close
    ASSERT_EQ(Boxes::list().size(), 3u);
    EXPECT_EQ(Boxes::list()[0].first, "Generic application error. Enable\ndebug output for detailed information.");
    EXPECT_EQ(Boxes::list()[0].second & 0xF0, MB_ICONWARNING);
    EXPECT_EQ(Boxes::list()[1].first.rfind("Not enough video memory.\n\nSwitching to the reference rasterizer", 0), 0u);
    EXPECT_EQ(Boxes::list()[2].first, "Not enough memory.\n\nThis program will now exit.");
    EXPECT_EQ(Boxes::list()[2].second & 0xF0, MB_ICONERROR);
    EXPECT_EQ(app_.log.size(), 0u);
}

TEST_F(AppTest, HardwareFailureFallsBackToTheReferenceDevice) {
    FakeSystem fake;
    fake.adapters = {FakeSystem::Typical(0)};
    g_real->GetAdapterDisplayMode(0, &fake.adapters[0].desktop);
    fake.adapters[0].hal.formats.insert(fake.adapters[0].desktop.Format);
    fake.adapters[0].ref.formats.insert(fake.adapters[0].desktop.Format);
    fake.adapters[0].hal.createResult = D3DERR_OUTOFVIDEOMEMORY;
    g_fake = &fake;
    ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
    ASSERT_EQ(Boxes::list().size(), 1u);
    EXPECT_EQ(Boxes::list()[0].first.rfind("Not enough video memory.\n\nSwitching to the reference rasterizer", 0), 0u);
    const AdapterEntry& a = app_.m_adapters[app_.m_currentAdapter];
    EXPECT_EQ(a.devices[a.currentDevice].type, D3DDEVTYPE_REF);
    EXPECT_EQ(app_.Joined(), "startup create restore");
}

TEST_F(AppTest, AltEnterTwiceReturnsToTheSameWindow) {
    Start();
    RECT before = app_.m_window->GetWindowRect();
    Send(WM_COMMAND, IDM_TOGGLEFULLSCREEN);
    EXPECT_FALSE(app_.m_windowed);
    EXPECT_TRUE(app_.m_window->IsFullscreen());
    EXPECT_EQ(app_.Joined(), "lose restore");
    const AdapterEntry& a = app_.m_adapters[app_.m_currentAdapter];
    const ModeEntry& mode = a.devices[a.currentDevice].modes[a.devices[a.currentDevice].currentMode];
    EXPECT_EQ(app_.m_backBufferDesc.Width, mode.width);
    EXPECT_EQ(app_.m_backBufferDesc.Format, mode.format);
    EXPECT_EQ(Send(WM_NCHITTEST), HTCLIENT);
    Send(WM_COMMAND, IDM_TOGGLEFULLSCREEN);
    EXPECT_TRUE(app_.m_windowed);
    EXPECT_FALSE(app_.m_window->IsFullscreen());
    RECT after = app_.m_window->GetWindowRect();
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    EXPECT_EQ(app_.m_backBufferDesc.Width, 160u);
    EXPECT_EQ(GraphicsAppPauseCount(), 0);
}

// The test program: a derived application through its own message loop, driven by its update.
TEST_F(AppTest, TestProgramSurvivesEverythingInItsLoop) {
    SetAppTimerClockForTesting(nullptr);  // the real clock: frames advance by themselves
    SetDeviceDialogRunner([] { CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0); });
    auto key = [](SDL_Keycode k, Uint16 mod) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    };
    std::vector<std::string> steps;
    app_.onAdvance = [&](RecordingApp& a) {
        switch (a.frames) {
            case 3:
                plat::PostMessage(a.m_window, WM_SIZE, SIZE_MINIMIZED, 0);
                plat::PostMessage(a.m_window, WM_SIZE, SIZE_RESTORED, 0);
                steps.push_back("minimise");
                break;
            case 6:
                a.m_window->SetClientSize(180, 140);
                plat::PostMessage(a.m_window, WM_ENTERSIZEMOVE, 0, 0);
                plat::PostMessage(a.m_window, WM_EXITSIZEMOVE, 0, 0);
                steps.push_back("resize");
                break;
            case 9:
                key(SDLK_RETURN, KMOD_LALT);
                steps.push_back("alt-enter");
                break;
            case 12:
                if (!a.m_windowed) steps.push_back("full screen");
                key(SDLK_RETURN, KMOD_LALT);
                break;
            case 15:
                if (a.m_windowed) steps.push_back("window");
                a.m_device->ForceCooperativeLevel(plat::GfxDevice::Coop::NotReset);
                break;
            case 18:
                plat::PostMessage(a.m_window, WM_COMMAND, IDM_CHANGEDEVICE, 0);
                steps.push_back("dialog");
                break;
            case 21:
                key(SDLK_ESCAPE, KMOD_NONE);
                break;
            default:
                break;
        }
        return S_OK;
    };
    ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
    // A watchdog bounds the run: a close posted from a timer thread after 20 seconds.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
    SDL_TimerID dog = SDL_AddTimer(
        20000,
        [](Uint32, void* w) -> Uint32 {
            plat::PostMessage(static_cast<HWND>(w), WM_CLOSE, 0, 0);
            return 0;
        },
        app_.m_window);
    // Other programs on a shared test display may take the focus (which loses a full-screen device,
    // as it should): a user who keeps coming back gives it back.
    SDL_TimerID user = SDL_AddTimer(
        50,
        [](Uint32 interval, void* w) -> Uint32 {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = SDL_GetWindowID(static_cast<HWND>(w)->sdl());
            e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
            SDL_PushEvent(&e);
            return interval;
        },
        app_.m_window);
    EXPECT_EQ(app_.RunMessageLoop(), 0);
    SDL_RemoveTimer(user);
    SDL_RemoveTimer(dog);
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    EXPECT_EQ(steps, (std::vector<std::string>{"minimise", "resize", "alt-enter", "full screen", "window", "dialog"}));
    EXPECT_GE(app_.frames, 21);
    EXPECT_EQ(app_.log.back(), "shutdown");
    EXPECT_EQ(app_.m_device, nullptr);
    EXPECT_TRUE(Boxes::list().empty());
}

TEST_F(AppTest, DeviceDialogOpensOverTheWindow) {
    Start();
    int passes = 0;
    plat::SetModalPassHook([&](int pass) {
        passes = pass;
        if (pass == 4) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_ESCAPE;
            e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
            SDL_PushEvent(&e);
        }
        if (pass > 60) {
            CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0);
        }
    });
    Send(WM_COMMAND, IDM_CHANGEDEVICE);
    plat::SetModalPassHook(nullptr);
    EXPECT_GE(passes, 4);
    EXPECT_LE(passes, 62);
    // Cancelled: the device stays. Exposures of the window meanwhile are painted from the last frame.
    for (const std::string& e : app_.log) EXPECT_EQ(e, "draw");
    EXPECT_TRUE(app_.m_ready);
    EXPECT_NE(app_.m_device, nullptr);
}

}  // namespace
