// CGraphicsApp on a real window and device under Xvfb: messages, frames, pause, reset, close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "AppFixture.h"
#include "FakeSystem.h"
#include "framework/DeviceDialog.h"
#include "framework/util/AppUtil.h"

namespace {

// Simulated time in ticks. kClock counts 1000 ticks to the second, so one tick is a millisecond
// and adding 20 gives a frame time of 0.020. Time stands still until a test adds to this. It is
// not set back between tests, so a check has to measure differences and not absolute times.
int64_t g_ticks = 1000;
int64_t Ticks() {
    return g_ticks;
}
// The second value is the tick rate, which must stay 1000 for the millisecond arguments of Frame()
// to hold. SetUp installs this clock, and TestProgramSurvivesEverythingInItsLoop takes it out
// again because its frames have to advance by themselves.
const AppTimerClock kClock{true, 1000, &Ticks, nullptr};

// The real graphics system, made by the first SetUp that succeeds and then kept for the whole run.
// Fakes forward to it, and tests ask it for the desktop format, so it must outlive each app and
// each FakeSystem.
plat::GfxSystem* g_real = nullptr;
// Points at a FakeSystem on the test's stack. TearDown sets it back to null so that a later test's
// Factory() call does not copy a dead object.
FakeSystem* g_fake = nullptr;  // when set, the app gets a copy of this

// Releases the shared real system when static objects are destroyed, after the last test has run.
// A fixture could not do it, since the next test still needs g_real.
struct ReleaseReal {
    ~ReleaseReal() {
        if (g_real) g_real->Release();
    }
} g_releaseReal;

// Installed by SetUp as the source of the app's graphics system. Each call returns a new object
// that the app owns and releases on close, so neither g_real nor the test's own FakeSystem may be
// handed out directly.
plat::GfxSystem* Factory() {
    if (g_fake) {
        // The app releases its system on close; hand it a copy that forwards to the real one.
        auto* f = new FakeSystem(*g_fake);
        // Set on the copy, so a test's FakeSystem needs no link to the real system itself. The
        // creation list stays shared between the two, which lets a test read fake.created after
        // the app has released its copy.
        f->real = g_real;
        return f;
    }
    return plat::CreateGfxSystem(nullptr);
}

// One typical adapter whose HAL and REF take the real desktop's format; creations go to the real system.
FakeSystem OneAdapter() {
    FakeSystem fake;
    fake.adapters = {FakeSystem::Typical(0)};
    // Must come before the two inserts, which read the format that this call stores in the
    // adapter's desktop mode.
    g_real->GetAdapterDisplayMode(0, &fake.adapters[0].desktop);
    fake.adapters[0].hal.formats.insert(fake.adapters[0].desktop.Format);
    fake.adapters[0].ref.formats.insert(fake.adapters[0].desktop.Format);
    return fake;
}

// Reads the app's current selection in its adapter list, not the device object. A hook can
// therefore ask which device is being tried, as failOnHal does to fail on the hardware device and
// succeed on the reference device.
D3DDEVTYPE CurrentType(const CGraphicsApp& app) {
    const AdapterEntry& a = app.m_adapters[app.m_currentAdapter];
    return a.devices[a.currentDevice].type;
}

// Keeps the device types of the creation list from index "from" on. With HAL and REF recorded,
// from = 1 gives {REF}. A "from" equal to the list's size gives an empty result, which is how a
// command that made no device is checked.
std::vector<D3DDEVTYPE> Types(const std::vector<std::pair<UINT, D3DDEVTYPE>>& created, size_t from = 0) {
    std::vector<D3DDEVTYPE> t;
    for (size_t i = from; i < created.size(); ++i) t.push_back(created[i].second);
    return t;
}

// Each test gets its own RecordingApp, whose log holds the names of the hooks in the order they
// ran; Joined() turns that into one string to compare. SetUp replaces the clock, the graphics
// system and the message box, and TearDown puts them back, since these settings are global to the
// process.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made once and reused by later tests. If there is no display it stays null, and each test
        // tries again and is skipped before any replacement is installed.
        if (!g_real) g_real = plat::CreateGfxSystem(nullptr);
        if (!g_real) GTEST_SKIP() << "no OpenGL display";
        Boxes::list().clear();
        // Error boxes go into Boxes::list() instead of waiting for a user. The previous function
        // is kept for TearDown.
        oldBox_ = plat::SetMessageBoxFunction(Boxes::Record);
        SetAppTimerClockForTesting(&kClock);
        SetGraphicsSystemFactory(Factory);
        // The pause count is kept outside the app object, so a value left by an earlier app would
        // otherwise reach this one. Tests that build several apps in a loop call this between rows
        // for the same reason.
        ResetGraphicsAppGlobals();
    }
    // Opens the window and then forgets the start-up hooks, so a test's expected string begins
    // with its own first action. Without the clear each would begin with "startup create restore".
    // Tests that examine the start itself call hrCreateAppWindow directly.
    void Start() {
        ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
        Drain();
        app_.log.clear();
    }
    // Closes the window if the test left it open, while the factory and the box recorder are still
    // in place, because the close runs hooks and may show a box. Only then are the replacements
    // removed.
    void TearDown() override {
        if (plat::Window::IsWindow(app_.m_window)) plat::SendMessage(app_.m_window, WM_CLOSE, 0, 0);
        plat::Msg m;
        // Throws away what is still queued without dispatching it, the WM_QUIT of the close
        // included, so the next test does not begin with messages of this one. The bound keeps a
        // queue that refills from hanging the run.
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
        // Takes a WM_QUIT out of the queue but does not dispatch it. The limit of 1000 stops the
        // loop if handling a message keeps queueing new ones.
        plat::Msg m;
        for (int i = 0; i < 1000 && plat::PeekMessage(&m); ++i)
            if (m.message != WM_QUIT) plat::DispatchMessage(m);
    }
    // Runs the handler before returning and passes its result back, so the effects can be checked
    // on the next line. A posted message would wait for the queue.
    LRESULT Send(UINT m, WPARAM w = 0, LPARAM l = 0) { return plat::SendMessage(app_.m_window, m, w, l); }
    // Moves the clock first and then runs one turn. Frame(0) leaves the time unchanged, which
    // makes the turn a zero-elapsed frame.
    HRESULT Frame(int64_t advanceMs = 16) {
        g_ticks += advanceMs;
        return app_.hrRunFrame();
    }
    // Gives 0 once the device is gone. A test that needs the count at a close has to read it in a
    // hook, while the device still exists.
    uint64_t Presents() const { return app_.m_device ? app_.m_device->stats().presents : 0; }

    RecordingApp app_;
    plat::MessageBoxFn oldBox_ = nullptr;
};

TEST_F(AppTest, StartsInAWindowAndClosesInOrder) {
    ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
    // The restore hook runs at the first start as well, not just after a reset: create and restore
    // come as a pair, and lose and destroy undo them in reverse order.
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
    // Compares the 13 characters of the prefix and leaves the rest of the text open. The next
    // check makes sure that the whole text, with its terminator, fits the buffer.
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
    // Runs through the whole queue instead of stopping at the first message, since the WM_QUIT may
    // lie behind others.
    for (int i = 0; i < 1000 && plat::PeekMessage(&m); ++i) quit |= m.message == WM_QUIT;
    EXPECT_TRUE(quit);
}

TEST_F(AppTest, MessageTable) {
    Start();
    // One message with the three flags set before it and the hooks, flags and result expected
    // after it. The row "minimise" starts with active, ready and windowed at 1 and ends with
    // active 0 and ready still 1: minimising stops the frames without counting as a pause.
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
        // Written afresh for each row, so no row depends on what the one before it left. Setting
        // m_windowed to 0 changes the flag alone; the window itself does not go to full screen,
        // which is enough for the message handler's decisions.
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
    // The last row leaves the app marked as full screen. The flags must match the real window
    // again before the focus and menu messages below and the close in TearDown.
    app_.m_windowed = TRUE;
    app_.m_active = app_.m_ready = TRUE;
    Send(WM_ACTIVATEAPP, 1);
    EXPECT_TRUE(app_.m_hasFocus);
    Send(WM_ACTIVATEAPP, 0);
    EXPECT_FALSE(app_.m_hasFocus);
    MINMAXINFO mmi;
    // The structure is passed in unfilled; the handler writes the smallest window size the user
    // may drag to, 100 by 100.
    Send(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMinTrackSize.x, 100);
    EXPECT_EQ(mmi.ptMinTrackSize.y, 100);
    // The menu loop pauses and unpauses.
    Send(WM_ENTERMENULOOP);
    EXPECT_FALSE(app_.m_ready);
    Send(WM_EXITMENULOOP);
    EXPECT_TRUE(app_.m_ready);
}

// Two pauses overlap here: the size-move message takes the count to 1 and SetPaused(TRUE) to 2.
// One release brings it to 1 and the app stays not ready; the second brings it to 0, and the app
// runs again.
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
    // Only these 20 ticks may show up in the next frame. If the 5000 paused ticks leaked in, the
    // frame time would be 5.02 instead of 0.020.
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
    // The clock has not moved since the last frame, so the turn ends before the update, the
    // drawing and the present, and still reports success. Tests on the simulated clock must
    // advance it if they want a frame to run.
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
    // The log was last cleared in Start(), so this string also shows that neither size message ran
    // a lose or restore hook. The client size is the same after the restore, and the device can be
    // kept.
    EXPECT_EQ(app_.Joined(), "update draw");
}

TEST_F(AppTest, EndedResizeResetsOnlyToANewSize) {
    Start();
    Send(WM_ENTERSIZEMOVE);
    Send(WM_EXITSIZEMOVE);
    EXPECT_EQ(app_.Joined(), "");
    // Changes the window alone. The back buffer keeps 160 by 120 until WM_EXITSIZEMOVE compares
    // the sizes, so dragging a border does not reset the device at each step.
    app_.m_window->SetClientSize(200, 150);
    Send(WM_ENTERSIZEMOVE);
    Send(WM_EXITSIZEMOVE);
    // A change of size resets the existing device. The destroy and create hooks do not run, so
    // whatever the create hook made has to survive a reset.
    EXPECT_EQ(app_.Joined(), "lose restore");
    EXPECT_EQ(app_.m_backBufferDesc.Width, 200u);
    EXPECT_EQ(app_.m_backBufferDesc.Height, 150u);
    EXPECT_EQ(app_.m_presentParams.BackBufferWidth, 200u);
    EXPECT_TRUE(app_.m_ready);
}

TEST_F(AppTest, ForcedDeviceLossAndNotReset) {
    Start();
    // A lost device cannot be reset yet: the turn does nothing and returns S_OK, so the message
    // loop goes on and can try again later.
    app_.m_device->ForceCooperativeLevel(plat::GfxDevice::Coop::Lost);
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "");
    // Now the device can be reset, and the frame does that in place of its update and drawing. The
    // reset also ends the forced state, as the following frame runs normally.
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

TEST_F(AppTest, StoppedTimeTakesOneStepAfterEachReset) {
    Start();
    // With time stopped a frame still draws but does not update. The flag is set directly, without
    // the menu command that a user would give.
    app_.m_timeRuns = FALSE;
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "draw");
    app_.m_window->SetClientSize(200, 150);
    Send(WM_ENTERSIZEMOVE);
    Send(WM_EXITSIZEMOVE);
    // A reset with stopped time asks for one update, so that the app can set up its picture for
    // the new size. The next frame carries it out and clears the flag, which gives "update draw"
    // and then "draw".
    EXPECT_TRUE(app_.m_singleStep);
    const float appTime = AppTimer(TIMER_GETAPPTIME);
    g_ticks += 500;
    // The reset pauses and resumes the app, which must not start a timer that was stopped before.
    // The 500 ticks added above therefore leave the application time unchanged.
    EXPECT_EQ(AppTimer(TIMER_GETAPPTIME), appTime);  // the timer stays stopped
    app_.log.clear();
    ASSERT_EQ(Frame(), S_OK);
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "update draw draw");  // one step, then drawing only
    EXPECT_FALSE(app_.m_singleStep);
}

TEST_F(AppTest, FullScreenConfinesTheCursorUntilMinimisedOrBackInAWindow) {
    Start();
    // The confinement asked of the window (the grab itself also needs the input focus, which other
    // programs on a shared display may hold).
    SDL_Window* w = app_.m_window->sdl();
    // Asks SDL again at each call, so the same lambda serves before and after a switch.
    auto grabbed = [w] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_MOUSE_GRABBED) != 0; };
    EXPECT_FALSE(grabbed());
    Send(WM_COMMAND, IDM_TOGGLEFULLSCREEN);
    ASSERT_FALSE(app_.m_windowed);
    EXPECT_TRUE(grabbed());
    Send(WM_SIZE, SIZE_MINIMIZED);
    EXPECT_FALSE(grabbed());
    Send(WM_SIZE, SIZE_RESTORED);
    Send(WM_COMMAND, IDM_TOGGLEFULLSCREEN);
    ASSERT_TRUE(app_.m_windowed);
    EXPECT_FALSE(grabbed());
    // Without confinement full screen leaves the cursor free.
    app_.m_clipCursorFullscreen = FALSE;
    Send(WM_COMMAND, IDM_TOGGLEFULLSCREEN);
    EXPECT_FALSE(grabbed());
}

// The device cursor follows the mouse in screen coordinates in a window and in client coordinates
// (the whole screen) in full screen.
TEST_F(AppTest, MouseMovesTheDeviceCursorInTheRightCoordinates) {
    Start();
    RECT r = app_.m_window->GetWindowRect();
    // Moves the window 70 right and 50 down so that client and screen coordinates differ. At the
    // screen's corner the two would be equal, and the test could not tell which one the app used;
    // the assertion below guards against a window that did not move.
    app_.m_window->SetWindowRect(RECT{r.left + 70, r.top + 50, r.right + 70, r.bottom + 50});
    Drain();
    const POINT screen = app_.m_window->ClientToScreen(POINT{12, 34});
    ASSERT_TRUE(screen.x != 12 || screen.y != 34) << "the window sits at the screen's corner";
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(12, 34));
    EXPECT_EQ(app_.m_device->cursorPosition().x, screen.x);
    EXPECT_EQ(app_.m_device->cursorPosition().y, screen.y);
    Send(WM_COMMAND, IDM_TOGGLEFULLSCREEN);
    ASSERT_FALSE(app_.m_windowed);
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(12, 34));
    // The same message now gives (12, 34) unchanged, since in full screen the client area begins
    // at the screen's origin.
    EXPECT_EQ(app_.m_device->cursorPosition().x, 12);
    EXPECT_EQ(app_.m_device->cursorPosition().y, 34);
    // Not ready: the cursor stays.
    app_.m_ready = FALSE;
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(50, 60));
    EXPECT_EQ(app_.m_device->cursorPosition().x, 12);
    app_.m_ready = TRUE;
}

// The frame statistics are written once more than a second has passed: rate, back buffer, bits
// of the desktop format, the depth format and the multisample type.
TEST_F(AppTest, FrameStatisticsText) {
    const struct {
        BOOL depth;
        D3DMULTISAMPLE_TYPE samples;
    } rows[] = {{FALSE, D3DMULTISAMPLE_NONE},
                {FALSE, static_cast<D3DMULTISAMPLE_TYPE>(2)},
                {TRUE, static_cast<D3DMULTISAMPLE_TYPE>(16)}};
    D3DDISPLAYMODE desk;
    g_real->GetAdapterDisplayMode(0, &desk);
    // Four frames of 300 ms are four frames in 1.2 seconds, and 4 / 1.2 is 3.33. With a 32-bit
    // desktop the first row expects exactly "3.33 fps (160x120x32)"; the rows with depth or
    // multisampling append to it.
    const std::string base = std::string("3.33 fps (160x120x") + (desk.Format == D3DFMT_X8R8G8B8 ? "32" : "16") + ")";
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.samples));
        // A separate app for each row, as the depth buffer has to be chosen before the device is
        // created. The fixture's own app_ never opens a window in this test.
        RecordingApp app;
        app.m_useDepthBuffer = r.depth;
        ResetGraphicsAppGlobals();
        ASSERT_EQ(app.hrCreateAppWindow(nullptr), S_OK);
        AdapterEntry& a = app.m_adapters[app.m_currentAdapter];
        DeviceEntry& d = a.devices[a.currentDevice];
        // Changes the entry that the statistics text reads. The device already exists by now and
        // is not really multisampled, so the row does not depend on what the display supports.
        d.windowedMultiSample = r.samples;
        auto frame = [&](int64_t ms) {
            g_ticks += ms;
            return app.hrRunFrame();
        };
        ASSERT_EQ(frame(16), S_OK);  // starts the statistics clock
        // Clears whatever the first frame wrote, so that any text found later comes from the
        // frames that follow.
        std::memset(app.m_frameStats, 0, sizeof app.m_frameStats);
        // Three frames reach 0.9 seconds, still short of the one-second limit. The fourth reaches
        // 1.2 seconds and writes the text.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(frame(300), S_OK);
        EXPECT_STREQ(app.m_frameStats, "");  // 0.9 seconds: not yet
        ASSERT_EQ(frame(300), S_OK);
        std::string want = base;
        // The depth format is the one picked for the selected mode and differs between systems, so
        // its name is looked up here. The check after the loop fails if the format is none of the
        // six, instead of passing with no depth name.
        if (r.depth) {
            const std::pair<D3DFORMAT, const char*> names[] = {
                {D3DFMT_D16, " (D16)"},     {D3DFMT_D15S1, " (D15S1)"},     {D3DFMT_D24X8, " (D24X8)"},
                {D3DFMT_D24S8, " (D24S8)"}, {D3DFMT_D24X4S4, " (D24X4S4)"}, {D3DFMT_D32, " (D32)"}};
            for (auto [f, n] : names)
                if (f == d.modes[d.currentMode].depthFormat) want += n;
            EXPECT_NE(want, base);
        }
        if (r.samples != D3DMULTISAMPLE_NONE)
            want += " (" + std::to_string(static_cast<int>(r.samples)) + "x Multisample)";
        EXPECT_EQ(app.m_frameStats, want);
        EXPECT_NEAR(app.m_fps, 4 / 1.2f, 1e-4f);
        // The app is local to the row, so its window must close before the object goes. TearDown
        // knows only app_.
        plat::SendMessage(app.m_window, WM_CLOSE, 0, 0);
        Drain();
    }
}

TEST_F(AppTest, LeakedResourceIsReportedOnRelease) {
    plat::Texture* leaked = nullptr;
    // The texture belongs to the device and is not given back by any hook. When the app releases
    // the device, a reference is left over, which is what the app has to detect and report.
    app_.onCreate = [&](RecordingApp& a) {
        return a.m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &leaked);
    };
    Start();
    // The dialog picks the REF device: lose, destroy, release (one reference left), exit box and close.
    SetDeviceDialogRunner([] {
        DeviceDialogState& s = DeviceDialog();
        // Entry 1 of the device list is the reference device. The combo message carries the
        // selection into the dialog's state, as a mouse choice would; without it IDOK would
        // confirm the old device.
        s.devices.selected = 1;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_DEVICE_COMBO | (CBN_SELENDOK << 16), 0);
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDOK, 0);
    });
    Send(WM_COMMAND, IDM_CHANGEDEVICE);
    EXPECT_EQ(app_.Joined(), "lose destroy shutdown");
    ASSERT_EQ(Boxes::list().size(), 1u);
    // rfind with position 0 returns 0 exactly when the text begins with the given string, so this
    // is a test for a prefix. The end of the text is checked separately below.
    EXPECT_EQ(Boxes::list()[0].first.rfind("A D3D object has a non-zero reference\ncount", 0), 0u);
    EXPECT_NE(Boxes::list()[0].first.find("This program will now exit."), std::string::npos);
    EXPECT_FALSE(plat::Window::IsWindow(app_.m_window));
    ASSERT_NE(leaked, nullptr);
    // With the device gone the texture is dead, yet the object remains until its last reference is
    // given back. The test holds that reference and releases it on the next line.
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
    // Another device type cannot be reached by a reset, so both hook pairs run: the old device's
    // contents are released completely before the new ones are made.
    EXPECT_EQ(app_.Joined(), "lose destroy create restore");
    EXPECT_TRUE(app_.m_ready);
    EXPECT_EQ(GraphicsAppPauseCount(), 0);
    EXPECT_EQ(std::strncmp(app_.m_deviceStats, "REF (simulated hw vp)", 21), 0) << app_.m_deviceStats;
    // Cancel leaves the device alone.
    app_.log.clear();
    // Cancel may pause and resume the app but must not touch the device, hence the empty log.
    SetDeviceDialogRunner([] { CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0); });
    Send(WM_COMMAND, IDM_CHANGEDEVICE);
    EXPECT_EQ(app_.Joined(), "");
}

TEST_F(AppTest, CloseInsideTheUpdateWaitsForTheHook) {
    Start();
    bool deviceDuringUpdate = false;
    // Asks for the close from inside the update. The device must still be there when the call
    // returns, because the rest of a real update would go on using it; the close runs once the
    // hook has returned.
    app_.onAdvance = [&](RecordingApp& a) {
        a.hrShowError(E_FAIL, ERRBOX_EXIT);  // sends the close
        deviceDuringUpdate = a.m_device != nullptr;
        return S_OK;
    };
    const uint64_t presents = Presents();
    // A value that no real count has. If the destroy hook did not run, the comparison below would
    // fail instead of passing by chance.
    uint64_t presentsAtRelease = ~0ull;
    app_.onDestroy = [&](RecordingApp& a) {
        // Read here because the device is about to be released and its counter cannot be asked
        // afterwards.
        presentsAtRelease = a.m_device->stats().presents;
        return S_OK;
    };
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_TRUE(deviceDuringUpdate);
    EXPECT_EQ(app_.Joined(), "update lose destroy shutdown");  // no drawing
    EXPECT_EQ(presentsAtRelease, presents);                    // and no present before the release
    EXPECT_EQ(app_.m_device, nullptr);
    EXPECT_FALSE(plat::Window::IsWindow(app_.m_window));
    EXPECT_EQ(Boxes::list()[0].first.rfind("Generic application error.", 0), 0u);
    // The caller may run one more turn after the close. With no device left this must return
    // quietly and not as an error.
    EXPECT_EQ(app_.hrRunFrame(), S_OK);  // nothing left to run on
}

// A close asked for inside a hook of a switch, fall-back or dialog change waits until the whole
// operation has returned: the operation stops at the next hook, creates no device and shows no box.
TEST_F(AppTest, CloseDuringASwitchFallBackOrDialogWaitsForTheWholeOperation) {
    // Each row sends one command and names the hook that asks for the close. In "dialog change,
    // close in create" the old device goes with "lose destroy", the new one runs "create" and asks
    // for the close, and the close then adds "lose destroy shutdown". The restore hook is left
    // out, because the operation stops at the hook that asked.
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
        // Changed after the switch to full screen, so that start-up and the first switch run as
        // usual. Just the way back to a window finds the device unsuitable and turns to the
        // fall-back.
        if (r.onlyReferenceRendersWindowed) app.m_adapters[0].devices[0].canRenderWindowed = FALSE;
        SetDeviceDialogRunner([] {
            DeviceDialogState& s = DeviceDialog();
            s.devices.selected = 1;
            CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_DEVICE_COMBO | (CBN_SELENDOK << 16), 0);
            CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDOK, 0);
        });
        bool closed = false;
        // Sends the close once and then checks that the Direct3D object still exists. If the
        // message were handled at once, the object would be gone here while the interrupted
        // operation still had to use it.
        auto closer = [&](RecordingApp& a) {
            if (!closed) plat::SendMessage(a.m_window, WM_CLOSE, 0, 0);
            closed = true;
            EXPECT_NE(a.m_d3d, nullptr) << "the close ran inside the operation";
            return S_OK;
        };
        // A std::string, so that the comparisons below test the text and not the addresses of two
        // literals.
        std::string hook = r.closingHook;
        (hook == "lose" ? app.onLose : hook == "destroy" ? app.onDestroy : app.onCreate) = closer;
        size_t devicesBefore = created->size();
        app.log.clear();
        // The operation and the close that it postponed both finish inside this call, so the
        // results can be checked directly afterwards.
        plat::SendMessage(app.m_window, WM_COMMAND, r.command, 0);
        EXPECT_TRUE(closed);
        EXPECT_EQ(app.Joined(), r.hooks);
        EXPECT_TRUE(Boxes::list().empty()) << Boxes::list()[0].first;
        EXPECT_EQ(app.m_device, nullptr);
        EXPECT_EQ(app.m_d3d, nullptr);
        EXPECT_FALSE(plat::Window::IsWindow(app.m_window));
        // Only the dialog's create-hook case had made its new device before the close.
        EXPECT_EQ(created->size() - devicesBefore, hook == "create" ? 1u : 0u);
        // The recorded boxes, queued messages and global state are shared by the rows. A leftover
        // WM_QUIT or pause count would change the next row's result.
        Boxes::list().clear();
        Drain();
        ResetGraphicsAppGlobals();
    }
}

// The game opens the device dialog from its update; a close asked for by a release hook of the
// dialog's change stops the change there: no new device, no create hook, no box.
TEST_F(AppTest, CloseDuringADialogChangeFromTheUpdateMakesNoDevice) {
    FakeSystem fake = OneAdapter();
    g_fake = &fake;
    Start();
    SetDeviceDialogRunner([] {
        DeviceDialogState& s = DeviceDialog();
        s.devices.selected = 1;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_DEVICE_COMBO | (CBN_SELENDOK << 16), 0);
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDOK, 0);
    });
    app_.onAdvance = [](RecordingApp& a) {
        a.onAdvance = nullptr;
        a.SetPaused(TRUE);
        // The app is released from its pause only if the dialog call succeeded. This sequence
        // imitates how a game opens the dialog from its own update, with a frame already under
        // way.
        if (SUCCEEDED(a.hrChooseDeviceDialog())) a.SetPaused(FALSE);
        return S_OK;
    };
    app_.onDestroy = [](RecordingApp& a) {
        plat::SendMessage(a.m_window, WM_CLOSE, 0, 0);
        return S_OK;
    };
    // Taken after the start, so the device made there is not counted. The list is shared with the
    // app's copy of the fake, so a later creation would show up here.
    const size_t created = fake.created->size();
    ASSERT_EQ(Frame(), S_OK);
    // Lose and destroy appear once. The dialog's change had already run them for the old device,
    // and the close that follows goes straight to the shutdown hook.
    EXPECT_EQ(app_.Joined(), "update lose destroy shutdown");
    EXPECT_EQ(fake.created->size(), created);
    EXPECT_TRUE(Boxes::list().empty()) << Boxes::list()[0].first;
    EXPECT_FALSE(plat::Window::IsWindow(app_.m_window));
}

// A hook that closes and then fails does not fail the frame: the close is already under way.
TEST_F(AppTest, AHookThatClosesAndFailsLeavesOneClose) {
    Start();
    // Two signals of the same failure: the exit box sends the close, and the hook returns an error
    // as well. The frame must report S_OK, and one box and one shutdown must follow.
    app_.onDraw = [](RecordingApp& a) {
        a.hrShowError(E_OUTOFMEMORY, ERRBOX_EXIT);
        return E_OUTOFMEMORY;
    };
    EXPECT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "update draw lose destroy shutdown");
    EXPECT_EQ(Boxes::list().size(), 1u);
    EXPECT_FALSE(plat::Window::IsWindow(app_.m_window));
}

TEST_F(AppTest, PaintDuringTheCreateHookDrawsNothing) {
    app_.onCreate = [](RecordingApp& a) {
        // In a window a paint while not ready normally draws the last picture again. During the
        // create hook there is none yet and the restore hook has not run, so "draw" must not
        // appear between create and restore.
        a.m_ready = FALSE;
        plat::SendMessage(a.m_window, WM_PAINT, 0, 0);  // an owned box would let a paint through here
        return S_OK;
    };
    ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
    EXPECT_EQ(app_.Joined(), "startup create restore");
}

TEST_F(AppTest, ErrorBoxKinds) {
    // A code with no text of its own gets the generic message, and a warning adds no further
    // paragraph. The next two kinds append what the program does next: switch device or exit.
    app_.hrShowError(MakeHresult(0x80001234u), ERRBOX_WARNING);
    app_.hrShowError(D3DERR_OUTOFVIDEOMEMORY, ERRBOX_REFERENCE);
    app_.hrShowError(E_OUTOFMEMORY, ERRBOX_EXIT);  // no window yet: a box, no close
    ASSERT_EQ(Boxes::list().size(), 3u);
    EXPECT_EQ(Boxes::list()[0].first, "Generic application error. Enable\ndebug output for detailed information.");
    // The mask 0xF0 keeps the icon part of the flags, so the check does not depend on the buttons
    // or other options of the box.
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
    // The hooks run once although two devices were tried. The hardware device failed before it
    // existed, so there was nothing to create, lose or destroy for it.
    EXPECT_EQ(app_.Joined(), "startup create restore");
}

// Start-up on the fake system: every failure of the hardware device moves to the reference device
// of the first adapter with a warning naming the failure; a failing reference device ends the start.
TEST_F(AppTest, StartFailuresFallBackToTheReferenceDevice) {
    const char* kRefParagraph = "\n\nSwitching to the reference rasterizer,\na software device";
    struct Row {
        const char* what;
        HRESULT halCreate, refCreate;
        const char* failingHook;  // fails with E_OUTOFMEMORY on the hardware device only
        bool nullReference;
        const char* hooks;
        std::vector<std::string> boxes;  // the start of each text
        bool started;
        std::vector<D3DDEVTYPE> created;
    };
    // The hook strings show how far the hardware device came. A failure before creation leaves no
    // trace; a failing create or restore hook is followed by "lose destroy" to clear the
    // half-built contents, and the reference device then runs its own "create restore". When both
    // creations fail no device hook runs, which leaves "startup shutdown".
    const Row rows[] = {
        {"creation short of video memory",
         D3DERR_OUTOFVIDEOMEMORY,
         S_OK,
         "",
         false,
         "startup create restore",
         {std::string("Not enough video memory.") + kRefParagraph},
         true,
         {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}},
        {"the create hook fails",
         S_OK,
         S_OK,
         "create",
         false,
         "startup create lose destroy create restore",
         {std::string("Not enough memory.") + kRefParagraph},
         true,
         {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}},
        {"the restore hook fails",
         S_OK,
         S_OK,
         "restore",
         false,
         "startup create restore lose destroy create restore",
         {std::string("Not enough memory.") + kRefParagraph},
         true,
         {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}},
        {"the reference device fails too",
         D3DERR_OUTOFVIDEOMEMORY,
         E_OUTOFMEMORY,
         "",
         false,
         "startup shutdown",
         {std::string("Not enough video memory.") + kRefParagraph, "Not enough memory.\n\nThis program will now exit."},
         false,
         {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}},
        {"a null reference device is only a warning",
         S_OK,
         S_OK,
         "",
         true,
         "startup create restore",
         {"Warning: Nothing will be rendered.\nThe reference rendering device was selected"},
         true,
         {D3DDEVTYPE_HAL}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Boxes::list().clear();
        FakeSystem fake = OneAdapter();
        fake.adapters[0].hal.createResult = r.halCreate;
        fake.adapters[0].ref.createResult = r.refCreate;
        // Marks the first device as a null reference rasterizer, which accepts calls but draws
        // nothing. The start succeeds on it, with a warning and without a second device.
        if (r.nullReference) fake.adapters[0].hal.caps.PrimitiveMiscCaps |= D3DPMISCCAPS_NULLREFERENCE;
        g_fake = &fake;
        RecordingApp app;
        // Succeeds on the reference device, so the fall-back can complete. A hook that failed on
        // both would end the start.
        auto failOnHal = [](RecordingApp& a) { return CurrentType(a) == D3DDEVTYPE_HAL ? E_OUTOFMEMORY : S_OK; };
        if (std::string(r.failingHook) == "create") app.onCreate = failOnHal;
        if (std::string(r.failingHook) == "restore") app.onRestore = failOnHal;
        HRESULT hr = app.hrCreateAppWindow(nullptr);
        EXPECT_EQ(SUCCEEDED(hr), r.started) << std::hex << hr;
        EXPECT_EQ(app.Joined(), r.hooks);
        EXPECT_EQ(Types(*fake.created), r.created);
        ASSERT_EQ(Boxes::list().size(), r.boxes.size());
        for (size_t i = 0; i < r.boxes.size(); ++i)
            EXPECT_EQ(Boxes::list()[i].first.rfind(r.boxes[i], 0), 0u) << Boxes::list()[i].first;
        if (r.started) {
            // The last device created is the one in use: with HAL and REF in the list, the app
            // must now stand on REF.
            EXPECT_EQ(CurrentType(app), r.created.back());
            EXPECT_NE(app.m_device, nullptr);
            EXPECT_TRUE(app.m_active);
            plat::SendMessage(app.m_window, WM_CLOSE, 0, 0);
        } else {
            EXPECT_FALSE(plat::Window::IsWindow(app.m_window));  // the exit box closed it
            EXPECT_EQ(app.m_d3d, nullptr);
        }
        Drain();
        ResetGraphicsAppGlobals();
    }
}

// The switch, the fall-back to a window and the dialog's switch on the fake system, from full screen.
TEST_F(AppTest, SwitchAndFallBackPathsFromFullScreen) {
    // The expected type, mode and pause count are checked just for rows that stay open. In the
    // rows that close, typeAfter has no effect.
    struct Row {
        const char* what;
        std::function<void(RecordingApp&)> prepare;  // in full screen, before the command
        WORD command;
        const char* hooks;
        std::vector<std::string> boxes;
        bool closed;
        D3DDEVTYPE typeAfter;
        std::vector<D3DDEVTYPE> created;  // devices made by the command
        bool windowedAfter = true;
    };
    // Declared outside the loop because a row's lambda stores the texture here, and the test gives
    // back its reference after all rows have run.
    plat::Texture* leaked = nullptr;
    // Static, so that the dialog runner can set it without capturing anything. It is cleared
    // explicitly because a static keeps its value if the test runs twice in one process.
    static bool windowedInDialog;
    windowedInDialog = false;
    const Row rows[] = {
        {"back to a window on a device that cannot draw in one",
         [](RecordingApp& a) { a.m_adapters[0].devices[0].canRenderWindowed = FALSE; },
         IDM_TOGGLEFULLSCREEN,
         "lose destroy create restore",
         {},
         false,
         D3DDEVTYPE_REF,
         {D3DDEVTYPE_REF}},
        {"a failed reset on the way back to a window",
         [](RecordingApp& a) {
             // Fails one restore and then removes itself, so the restore on the new device
             // succeeds. The hooks read as two parts: "lose restore" is the failed reset, and
             // "lose destroy create restore" is the fall-back building a new device of the same
             // type.
             a.onRestore = [](RecordingApp& b) {
                 b.onRestore = nullptr;
                 return E_FAIL;
             };
         },
         IDM_TOGGLEFULLSCREEN,
         "lose restore lose destroy create restore",
         {},
         false,
         D3DDEVTYPE_HAL,
         {D3DDEVTYPE_HAL}},
        {"a leak found by the fall-back",
         [&](RecordingApp& a) {
             a.m_adapters[0].devices[0].canRenderWindowed = FALSE;
             // Leaves a reference to the device open. The fall-back has to release the old device
             // first, finds it still referenced and ends the program without creating another.
             a.m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &leaked);
         },
         IDM_TOGGLEFULLSCREEN,
         "lose destroy shutdown",
         {"A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).\n\nThis "
          "program will now exit."},
         true,
         D3DDEVTYPE_HAL,
         {}},
        {"no device can draw in a window",
         [](RecordingApp& a) {
             for (UINT i = 0; i < a.m_adapters[0].deviceCount; ++i)
                 a.m_adapters[0].devices[i].canRenderWindowed = FALSE;
         },
         IDM_TOGGLEFULLSCREEN,
         "lose destroy shutdown",
         {"Could not reset the Direct3D device.\n\nThis program will now exit."},
         true,
         D3DDEVTYPE_HAL,
         {}},
        {"the device dialog moves to a window first, draws the picture behind it, and Cancel goes back",
         [&](RecordingApp&) {
             SetDeviceDialogRunner([] {
                 // Both must hold while the dialog is open: the app's own flag and the state of
                 // the real window. The result is checked after the loop, since a runner that
                 // never ran would otherwise go unnoticed.
                 windowedInDialog = g_pGraphicsApp->m_windowed && !g_pGraphicsApp->m_window->IsFullscreen();
                 CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0);
             });
         },
         IDM_CHANGEDEVICE,
         "lose restore draw lose restore",
         {},
         false,
         D3DDEVTYPE_HAL,
         {},
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Boxes::list().clear();
        FakeSystem fake = OneAdapter();
        g_fake = &fake;
        RecordingApp app;
        ASSERT_EQ(app.hrCreateAppWindow(nullptr), S_OK);
        plat::SendMessage(app.m_window, WM_COMMAND, IDM_TOGGLEFULLSCREEN, 0);
        ASSERT_FALSE(app.m_windowed);
        r.prepare(app);
        app.log.clear();
        // By now the start has created a device. Types() skips the entries up to here and compares
        // what the command itself made.
        const size_t createdBefore = fake.created->size();
        plat::SendMessage(app.m_window, WM_COMMAND, r.command, 0);
        EXPECT_EQ(app.Joined(), r.hooks);
        EXPECT_EQ(Types(*fake.created, createdBefore), r.created);
        ASSERT_EQ(Boxes::list().size(), r.boxes.size());
        for (size_t i = 0; i < r.boxes.size(); ++i) EXPECT_EQ(Boxes::list()[i].first, r.boxes[i]);
        EXPECT_EQ(plat::Window::IsWindow(app.m_window), !r.closed);
        if (!r.closed) {
            EXPECT_EQ(app.m_windowed, r.windowedAfter);
            EXPECT_EQ(app.m_window->IsFullscreen(), !r.windowedAfter);
            EXPECT_TRUE(app.m_ready);
            EXPECT_EQ(CurrentType(app), r.typeAfter);
            EXPECT_EQ(GraphicsAppPauseCount(), 0);
            plat::SendMessage(app.m_window, WM_CLOSE, 0, 0);
        }
        // The last row installs a runner from its prepare step, so it is taken out again at the
        // end of the row.
        SetDeviceDialogRunner(nullptr);
        Drain();
        ResetGraphicsAppGlobals();
    }
    EXPECT_TRUE(windowedInDialog);
    ASSERT_NE(leaked, nullptr);
    leaked->Release();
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
    // In full screen the back buffer follows the mode chosen in the device list, not the window.
    // On the way back it returns to the window's 160 by 120.
    EXPECT_EQ(app_.m_backBufferDesc.Width, mode.width);
    EXPECT_EQ(app_.m_backBufferDesc.Format, mode.format);
    EXPECT_EQ(Send(WM_NCHITTEST), HTCLIENT);
    Send(WM_COMMAND, IDM_TOGGLEFULLSCREEN);
    EXPECT_TRUE(app_.m_windowed);
    EXPECT_FALSE(app_.m_window->IsFullscreen());
    RECT after = app_.m_window->GetWindowRect();
    // Width and height are compared, not the position, which a window manager may adjust.
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    EXPECT_EQ(app_.m_backBufferDesc.Width, 160u);
    EXPECT_EQ(GraphicsAppPauseCount(), 0);
}

// The test program: a derived application through its own message loop, driven by its update.
// Each step is recorded only when a later frame sees its effect.
struct LoopApp : RecordingApp {
    std::vector<WPARAM> sizes;  // the WM_SIZE kinds handled
    // Notes the kind of each size message and passes it on unchanged, so the framework reacts
    // exactly as without the recording.
    LRESULT HandleWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_SIZE) sizes.push_back(wParam);
        return RecordingApp::HandleWindowMessage(hwnd, message, wParam, lParam);
    }
};
// Global so that the dialog runner can set it without a capture. The test clears it before each
// run.
bool g_loopDialogShown = false;

TEST_F(AppTest, TestProgramSurvivesEverythingInItsLoop) {
    SetAppTimerClockForTesting(nullptr);  // the real clock: frames advance by themselves
    g_loopDialogShown = false;
    SetDeviceDialogRunner([] {
        g_loopDialogShown = true;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0);
    });
    // Puts a key press into the SDL queue instead of calling the app, so the key passes through
    // the message loop's own translation. Alt+Enter and Escape are tested this way.
    auto key = [](SDL_Keycode k, Uint16 mod) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    };
    auto count = [](const RecordingApp& a, const char* hook) {
        return std::count(a.log.begin(), a.log.end(), std::string(hook));
    };
    LoopApp app;
    std::vector<std::string> steps;
    std::ptrdiff_t restores = 0;
    size_t sizesBefore = 0;
    // A script keyed by the frame number: some frames start an action, and later ones check it and
    // add a name to "steps". A step whose effect is not seen adds nothing, so the final list shows
    // which one failed.
    app.onAdvance = [&](RecordingApp& a) {
        switch (a.frames) {
            case 3:
                // Posted, not sent, so that the loop handles the message after this hook has
                // returned and not in the middle of the update.
                plat::PostMessage(a.m_window, WM_SIZE, SIZE_MINIMIZED, 0);
                plat::PostMessage(a.m_window, WM_SIZE, SIZE_RESTORED, 0);
                // Baseline for the following check. The two size messages must leave the number of
                // restores as it is, which shows that no reset took place.
                restores = count(a, "restore");
                sizesBefore = app.sizes.size();
                break;
            case 4:
                // Minimised and restored, frames run again without a reset.
                if (std::vector<WPARAM>(app.sizes.begin() + sizesBefore, app.sizes.end()) ==
                        std::vector<WPARAM>{SIZE_MINIMIZED, SIZE_RESTORED} &&
                    a.m_active && count(a, "restore") == restores)
                    steps.push_back("minimise");
                break;
            case 6:
                a.m_window->SetClientSize(180, 140);
                // The pair marks the end of a drag, the point at which the app compares the sizes
                // and resets the device. Changing the client size alone would leave the back
                // buffer as it was.
                plat::PostMessage(a.m_window, WM_ENTERSIZEMOVE, 0, 0);
                plat::PostMessage(a.m_window, WM_EXITSIZEMOVE, 0, 0);
                break;
            case 7:
                if (a.m_backBufferDesc.Width == 180 && a.m_backBufferDesc.Height == 140) steps.push_back("resize");
                break;
            case 9:
                key(SDLK_RETURN, KMOD_LALT);
                break;
            case 12:
                // Three frames after the key press, so the switch has time to be handled. The
                // second Alt+Enter then asks for the way back.
                if (!a.m_windowed && a.m_window->IsFullscreen()) steps.push_back("full screen");
                key(SDLK_RETURN, KMOD_LALT);
                break;
            case 15:
                if (a.m_windowed && !a.m_window->IsFullscreen()) steps.push_back("window");
                restores = count(a, "restore");
                a.m_device->ForceCooperativeLevel(plat::GfxDevice::Coop::NotReset);
                break;
            case 16:
                // Exactly one more restore than before: the forced state led to one reset and was
                // not left standing.
                if (count(a, "restore") == restores + 1) steps.push_back("reset");
                break;
            case 18:
                plat::PostMessage(a.m_window, WM_COMMAND, IDM_CHANGEDEVICE, 0);
                break;
            case 19:
                if (g_loopDialogShown && a.m_ready) steps.push_back("dialog");
                break;
            case 21:
                key(SDLK_ESCAPE, KMOD_NONE);
                break;
            default:
                break;
        }
        return S_OK;
    };
    ASSERT_EQ(app.hrCreateAppWindow(nullptr), S_OK);
    // A watchdog bounds the run: a close posted from a timer thread after 20 seconds.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
    SDL_TimerID dog = SDL_AddTimer(
        20000,
        [](Uint32, void* w) -> Uint32 {
            // Posting suits a call from the timer's thread, as the close itself then runs on the
            // thread of the message loop. Returning 0 makes the timer fire once.
            plat::PostMessage(static_cast<HWND>(w), WM_CLOSE, 0, 0);
            return 0;
        },
        app.m_window);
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
            // A return value above 0 repeats the timer, here every 50 ms until it is removed after
            // the loop.
            return interval;
        },
        app.m_window);
    EXPECT_EQ(app.RunMessageLoop(), 0);
    SDL_RemoveTimer(user);
    SDL_RemoveTimer(dog);
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    // The order counts as well as the names. If the watchdog had to end the loop early, later
    // steps would be missing here.
    EXPECT_EQ(steps, (std::vector<std::string>{"minimise", "resize", "full screen", "window", "reset", "dialog"}));
    EXPECT_GE(app.frames, 21);
    EXPECT_EQ(app.log.back(), "shutdown");
    EXPECT_EQ(app.m_device, nullptr);
    EXPECT_TRUE(Boxes::list().empty());
}

TEST_F(AppTest, DeviceDialogOpensOverTheWindow) {
    Start();
    int passes = 0;
    // Called once for each pass of the dialog's modal loop, which lets the test act while Send()
    // below is still waiting. Pass 2 uncovers the main window, pass 4 presses Escape, and from
    // pass 61 on the dialog is cancelled directly so that the test cannot hang.
    plat::SetModalPassHook([&](int pass) {
        passes = pass;
        if (pass == 2) {
            // The window is uncovered while the dialog is open.
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = SDL_GetWindowID(app_.m_window->sdl());
            e.window.event = SDL_WINDOWEVENT_EXPOSED;
            SDL_PushEvent(&e);
        }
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
    // At least 4 passes, as Escape is not pressed before then; the upper bound allows for the
    // direct cancel.
    EXPECT_GE(passes, 4);
    EXPECT_LE(passes, 62);
    // Cancelled: the device stays. Exposures of the window meanwhile are painted from the last frame.
    EXPECT_FALSE(app_.log.empty());
    // The app is paused while the dialog is open, so an uncovered window is painted by the draw
    // hook alone. An update, lose or restore in the log would mean that frames ran on or the
    // device was reset.
    for (const std::string& e : app_.log) EXPECT_EQ(e, "draw");
    EXPECT_TRUE(app_.m_ready);
    EXPECT_NE(app_.m_device, nullptr);
}

}  // namespace
