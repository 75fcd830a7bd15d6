// The game on a real X desktop, with a real window manager (openbox) and without one: the window
// resized as a user's tools do it, full screen by Alt+Enter and by the device dialog, the dialog
// cancelled from full screen, and keys tapped faster than a frame, all through real X requests and
// XTEST key events. What X shows is compared with the back buffer and saved in test-output/.
#include <chrono>
#include <functional>

#include "client/AppHarness.h"
#include "framework/DeviceDialog.h"
#include "framework/GraphicsApp.h"
#include "support/XDesktop.h"

namespace apptest {
namespace {

using testsupport::XGeometry;

bool operator==(const XGeometry& a, const XGeometry& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The mean difference per channel between a picture and the back buffer as Present scales it into
// it (aspect kept, centred), over a grid of blocks; large when the picture shows something else.
double ScaledDifference(const std::vector<uint32_t>& shown, int sw, int sh, const std::vector<uint32_t>& bb, int bw,
                        int bh) {
    const double scale = std::min(static_cast<double>(sw) / bw, static_cast<double>(sh) / bh);
    const int dw = static_cast<int>(std::lround(bw * scale)), dh = static_cast<int>(std::lround(bh * scale));
    const int dx = (sw - dw) / 2, dy = (sh - dh) / 2;
    constexpr int kBlocks = 16;
    double total = 0;
    for (int by = 0; by < kBlocks; ++by)
        for (int bx = 0; bx < kBlocks; ++bx) {
            double a[3] = {}, b[3] = {};
            int na = 0, nb = 0;
            for (int y = by * bh / kBlocks; y < (by + 1) * bh / kBlocks; ++y)
                for (int x = bx * bw / kBlocks; x < (bx + 1) * bw / kBlocks; ++x, ++nb)
                    for (int c = 0; c < 3; ++c) b[c] += (bb[static_cast<size_t>(y) * bw + x] >> (8 * c)) & 0xFF;
            for (int y = dy + by * dh / kBlocks; y < dy + (by + 1) * dh / kBlocks; ++y)
                for (int x = dx + bx * dw / kBlocks; x < dx + (bx + 1) * dw / kBlocks; ++x, ++na)
                    for (int c = 0; c < 3; ++c) a[c] += (shown[static_cast<size_t>(y) * sw + x] >> (8 * c)) & 0xFF;
            for (int c = 0; c < 3; ++c) total += std::fabs(a[c] / std::max(1, na) - b[c] / std::max(1, nb));
        }
    return total / (kBlocks * kBlocks * 3);
}

class DesktopTest : public AppTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (IsSkipped()) return;
        x_ = std::make_unique<testsupport::XDesktop>();
        ASSERT_TRUE(x_->ok());
        std::string why;
        if (GetParam() && !x_->StartWindowManager(&why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        AppTest::TearDown();
        x_.reset();
    }
    std::string Name(const std::string& what) const { return what + (GetParam() ? "_openbox.png" : "_nowm.png"); }
    void StartGame() {
        Start(folder_);
        x_->Focus(app_->m_window->sdl());
        ASSERT_TRUE(WaitUntil(
            [&] {
                const XGeometry g = Shown();
                return app_->m_window->HasFocus() && g.w == app_->m_windowRect.right - app_->m_windowRect.left;
            },
            "the window with the focus"));
    }
    // The message loop's own turn: accelerators first, then a frame when one may run. A pause
    // meanwhile (the window manager's moves end in one) restarts the clock, and the frame that
    // finds no time passed is skipped: the turn then gives it time and runs it.
    void Turn() {
        Ticks() += 16;
        plat::Msg m;
        for (int i = 0; i < 1000 && plat::PeekMessage(&m); ++i) {
            if (m.message == WM_QUIT) continue;
            if (!plat::TranslateAccelerator(app_->m_window, MainAccelerators(), m)) plat::DispatchMessage(m);
        }
        for (int tries = 0; tries < 3 && app_->m_active && app_->m_ready; ++tries) {
            const float before = app_->m_time;
            ASSERT_EQ(app_->hrRunFrame(), S_OK);
            if (app_->m_time != before) break;
            Ticks() += 16;
        }
    }
    bool WaitUntil(const std::function<bool()>& done, const char* what) {
        // Only a safety net: a window manager on a loaded machine may take many seconds to answer.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while (std::chrono::steady_clock::now() < end) {
            Turn();
            if (done()) return true;
            plat::WaitMessage(5);
        }
        const XGeometry g = Shown();
        ADD_FAILURE() << "never came: " << what << " (windowed " << app_->m_windowed << ", shown " << g.x << "," << g.y
                      << " " << g.w << "x" << g.h << ")";
        return false;
    }
    XGeometry Shown() { return x_->Geometry(app_->m_window->sdl()); }
    XGeometry Screen() { return {0, 0, x_->ScreenWidth(), x_->ScreenHeight()}; }
    void Tap(std::initializer_list<const char*> keys) {
        for (const char* k : keys) x_->Key(k, true);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) x_->Key(*k, false);
    }
    std::vector<uint32_t> BackBuffer(UINT* w, UINT* h) {
        std::vector<uint32_t> px;
        app_->m_device->ReadBackBuffer(&px, w, h);
        return px;
    }
    // The whole screen shows the back buffer scaled to fit; saved under name.
    void ExpectFullScreenPicture(const std::string& name) {
        Turn();
        UINT bw = 0, bh = 0;
        std::vector<uint32_t> bb = BackBuffer(&bw, &bh);
        const XGeometry s = Screen();
        double diff = 1e9;
        std::vector<uint32_t> shown;
        WaitUntil(
            [&] {
                shown = x_->Capture(0, 0, s.w, s.h);
                diff = ScaledDifference(shown, s.w, s.h, bb, static_cast<int>(bw), static_cast<int>(bh));
                return diff < 6.0;
            },
            "the screen showing the frame");
        testsupport::SaveTestPicture(shown, s.w, s.h, name);
        EXPECT_LT(diff, 6.0) << name;
    }

    GameFolder folder_;
    std::unique_ptr<testsupport::XDesktop> x_;
};

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Openbox" : "NoWindowManager";
                         });

// Resized from outside, as a user's tool or a drag of the frame does: once the size settles the
// device is reset to exactly the new client size, the picture shows pixel for pixel, and the size
// at exit is the next start's.
TEST_P(DesktopTest, ResizeResetsTheDeviceToTheNewSizeAndTheNextStartKeepsIt) {
    StartGame();
    // The player plays a while first: the window's own placement at the start is long over.
    const uint32_t started = SDL_GetTicks();
    ASSERT_TRUE(WaitUntil([&] { return SDL_GetTicks() - started > 1000; }, "a second of play"));
    const int strip = plat::MenuStripHeight();
    x_->Resize(app_->m_window->sdl(), 640, 480 + strip);
    ASSERT_TRUE(WaitUntil([&] { return app_->m_backBufferDesc.Width == 640 && app_->m_backBufferDesc.Height == 480; },
                          "a back buffer of the new size"));
    EXPECT_EQ(app_->m_clientRect.right, 640);
    EXPECT_EQ(app_->m_clientRect.bottom, 480);
    EXPECT_EQ(Shown().w, 640);
    EXPECT_EQ(Shown().h, 480 + strip);
    Turn();
    UINT bw = 0, bh = 0;
    std::vector<uint32_t> bb = BackBuffer(&bw, &bh);
    std::vector<uint32_t> shown;
    int differ = -1;
    WaitUntil(
        [&] {
            const XGeometry g = Shown();
            shown = x_->Capture(g.x, g.y + strip, 640, 480);
            differ = 0;
            for (size_t i = 0; i < shown.size() && i < bb.size(); ++i) differ += shown[i] != bb[i];
            return differ == 0;
        },
        "the window showing the frame unscaled");
    testsupport::SaveTestPicture(shown, 640, 480, Name("resized_window"));
    EXPECT_EQ(differ, 0) << "pixels unlike the back buffer: the picture is stretched";

    int wantW = 640, wantH = 480;
    if (GetParam()) {
        // A drag of the frame's lower right corner, as a player resizes it by hand.
        int left, right, top, bottom;
        x_->FrameExtents(app_->m_window->sdl(), &left, &right, &top, &bottom);
        ASSERT_GT(bottom, 0) << "no frame to drag";
        const XGeometry g = Shown();
        const int cx = g.x + g.w + right - 2, cy = g.y + g.h + bottom - 2;
        x_->MovePointer(cx, cy);
        x_->Button(true);
        int nudge = 0;
        // The button stays down until openbox follows the pointer (it starts a resize once the
        // pointer moves with the button held).
        const bool followed = WaitUntil(
            [&] {
                x_->MovePointer(cx + 120 + (++nudge % 2), cy + 90);
                return Shown().w > 700;
            },
            "openbox resizing the frame");
        x_->Button(false);
        ASSERT_TRUE(followed);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const XGeometry now = Shown();
                return now.w > 700 && app_->m_backBufferDesc.Width == static_cast<UINT>(now.w) &&
                       app_->m_backBufferDesc.Height == static_cast<UINT>(now.h - strip);
            },
            "a back buffer of the dragged size"));
        wantW = Shown().w;
        wantH = Shown().h - strip;
    }

    Send(WM_CLOSE);
    Drain();
    app_.reset();
    app_ = std::make_unique<CGameApp>();
    EXPECT_EQ(app_->m_creationWidth, static_cast<DWORD>(wantW));
    EXPECT_EQ(app_->m_creationHeight, static_cast<DWORD>(wantH));
    ASSERT_EQ(app_->hrCreateAppWindow(nullptr), S_OK);
    EXPECT_EQ(app_->m_backBufferDesc.Width, static_cast<UINT>(wantW));
    EXPECT_EQ(app_->m_backBufferDesc.Height, static_cast<UINT>(wantH));
    ASSERT_TRUE(WaitUntil([&] { return Shown().w == wantW && Shown().h == wantH + strip; }, "the kept size on screen"));
}

// Alt+Enter covers the screen with the frame scaled to fit, and a second one gives the window back
// where it was, at its size.
TEST_P(DesktopTest, AltEnterSwitchesToFullScreenAndBack) {
    StartGame();
    const XGeometry window = Shown();
    Tap({"Alt_L", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return !app_->m_windowed && Shown() == Screen(); }, "full screen"));
    EXPECT_EQ(app_->m_backBufferDesc.Width, 640u);
    EXPECT_EQ(app_->m_backBufferDesc.Height, 480u);
    ExpectFullScreenPicture(Name("fullscreen_altenter"));

    Tap({"Alt_L", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return app_->m_windowed && Shown() == window; }, "the window again"));
    EXPECT_EQ(app_->m_backBufferDesc.Width, 500u);
    EXPECT_EQ(app_->m_backBufferDesc.Height, 375u);
}

// F2, the full-screen mode 800 x 600 chosen in the dialog and OK (the Return key).
TEST_P(DesktopTest, TheDialogSwitchesToAFullScreenMode) {
    StartGame();
    const DeviceEntry& d = app_->m_adapters[app_->m_currentAdapter].devices[0];
    int mode = -1;
    for (UINT i = 0; i < d.modeCount && mode < 0; ++i)
        if (d.modes[i].width == 800 && d.modes[i].height == 600) mode = static_cast<int>(i);
    ASSERT_GE(mode, 0);
    plat::SetModalPassHook([&](int pass) {
        DeviceDialogState& s = DeviceDialog();
        if (pass == 1) {
            s.windowChecked = false;
            s.fullscreenChecked = true;
            CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_FULLSCREEN | (BN_CLICKED << 16), 0);
            s.modes.selected = mode;
            CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_FULLSCREENMODES_COMBO | (CBN_SELENDOK << 16), 0);
        }
        if (pass == 3) x_->Key("Return", true);
        if (pass == 6) x_->Key("Return", false);
        if (pass > 200) CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0);
    });
    Tap({"F2"});
    const bool switched =
        WaitUntil([&] { return !app_->m_windowed && Shown() == Screen(); }, "full screen from the dialog");
    plat::SetModalPassHook(nullptr);
    ASSERT_TRUE(switched);
    EXPECT_EQ(app_->m_backBufferDesc.Width, 800u);
    EXPECT_EQ(app_->m_backBufferDesc.Height, 600u);
    ExpectFullScreenPicture(Name("fullscreen_dialog"));
}

// F2 from full screen shows the dialog over the game's picture, and Cancel (Escape) leaves the game
// in full screen, in the mode it had, with its picture.
TEST_P(DesktopTest, CancelInTheDialogLeavesFullScreenAsItWas) {
    StartGame();
    Tap({"Alt_L", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return !app_->m_windowed && Shown() == Screen(); }, "full screen"));
    for (int i = 0; i < 3; ++i) Turn();
    std::vector<uint32_t> behind;
    XGeometry during;
    bool windowedDuring = true;
    plat::SetModalPassHook([&](int pass) {
        if (pass == 3) {
            windowedDuring = app_->m_windowed;
            DeviceDialogState& s = DeviceDialog();
            EXPECT_TRUE(s.fullscreenChecked) << "the dialog shows the mode the game is in";
            during = Shown();
            const int strip = app_->m_windowed ? plat::MenuStripHeight() : 0;
            behind = x_->Capture(during.x, during.y + strip, during.w, during.h - strip);
            testsupport::SaveTestPicture(behind, during.w, during.h - strip, Name("dialog_from_fullscreen"));
            x_->Key("Escape", true);
        }
        if (pass == 6) x_->Key("Escape", false);
        if (pass > 200) CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0);
    });
    Tap({"F2"});
    const bool opened = WaitUntil([&] { return !behind.empty() && !plat::IsModalActive(); }, "the dialog, cancelled");
    plat::SetModalPassHook(nullptr);
    ASSERT_TRUE(opened);
    // The rows above the dialog show the game's white space, not a black back buffer.
    const int width = during.w;
    int black = 0, counted = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < width; ++x, ++counted)
            black += (behind[static_cast<size_t>(y) * width + x] & 0xFFFFFF) == 0;
    EXPECT_LT(black, counted / 10) << "a black picture behind the dialog";
    EXPECT_TRUE(windowedDuring);

    ASSERT_TRUE(WaitUntil([&] { return !app_->m_windowed && Shown() == Screen(); }, "full screen again"));
    EXPECT_EQ(app_->m_backBufferDesc.Width, 640u);
    EXPECT_EQ(app_->m_backBufferDesc.Height, 480u);
    ExpectFullScreenPicture(Name("cancelled_dialog"));
}

// Keys tapped faster than a frame: the press and its release are read in the same frame, and the
// tap still counts once, for the scoreboard's switch and for the fire button.
TEST_P(DesktopTest, KeysTappedWithinOneFrameCountOnce) {
    StartGame();
    for (int tap = 1; tap <= 8; ++tap) {
        ASSERT_TRUE(x_->TapQueued({"F1"}));
        Turn();
        EXPECT_EQ(app_->m_statsShown, tap % 2) << "tap " << tap;
        Turn();  // the key is up for a frame before the next tap
    }
    ASSERT_TRUE(x_->TapQueued({"F6"}));
    Turn();
    EXPECT_EQ(app_->m_inputState.fire, 1);
    Turn();
    EXPECT_EQ(app_->m_inputState.fire, 0);
}

}  // namespace
}  // namespace apptest
