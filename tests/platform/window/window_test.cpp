// The window layer on a real SDL window under Xvfb.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/window/Window.h"

using namespace plat;

namespace {

// Drives a real window through its own calls and through pushed SDL events, then checks which
// messages its procedure receives. The WindowTest fixture creates a 200 by 150 window for each
// test. RecordingProc notes what arrives in the globals g_seen and g_moves, so a test acts, drains
// the queue if the work was queued, and then reads the record. The tests without the fixture need
// no window: they check rendered text, the cursor and the icon as plain pixel data.
std::vector<Msg> g_seen;

std::vector<WPARAM> g_moves;  // the buttons held of every mouse move (the real pointer's too)

// Cursor and move messages stay out of g_seen because the real pointer can cause them at any
// moment, which would upset the tests that expect an exact number of entries. The message is
// recorded before it is handled, so WM_CLOSE is seen although it never gets to DefWindowProc.
LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_SETCURSOR && m != WM_MOUSEMOVE) g_seen.push_back({h, m, w, l});
    if (m == WM_MOUSEMOVE) g_moves.push_back(w);
    if (m == WM_CLOSE) return 0;  // the test closes it
    return DefWindowProc(h, m, w, l);
}

struct BoxCall {
    std::string text, caption;
    UINT flags;
};
std::vector<BoxCall> g_boxes;
// Copies both texts, so the record does not depend on the caller's pointers, and answers IDOK at
// once, so no user is needed.
int RecordBox(HWND, const char* text, const char* caption, UINT flags) {
    g_boxes.push_back({text, caption, flags});
    return IDOK;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        WindowDesc d;
        d.title = "window test";
        d.clientWidth = 200;
        d.clientHeight = 150;
        d.menuStrip = {Menu{"&File", {{40002, "Config &display...\tF2"}, {0, ""}, {40006, "E&xit\tESC"}}}};
        d.proc = RecordingProc;
        std::string err;
        win_ = Window::Create(d, &err);
        // Skipping in SetUp leaves out the test body, but TearDown still runs; that is why it
        // checks win_ for null.
        if (!win_) GTEST_SKIP() << "no display: " << err;
        // Messages caused by creation are delivered first and then forgotten, so that a test can
        // expect its first message at g_seen[0].
        Drain();
        g_seen.clear();
    }
    void TearDown() override {
        if (win_) win_->Destroy();
        Msg m;
        // Takes out what is left without dispatching it, so no message meant for this window is
        // left for the next test.
        while (PeekMessage(&m)) {
        }
    }
    void Drain() {
        Msg m;
        // The limit of 1000 keeps a window that goes on producing messages from hanging the test.
        for (int i = 0; i < 1000 && PeekMessage(&m); ++i) DispatchMessage(m);
    }
    bool Seen(UINT m) const {
        for (const Msg& s : g_seen)
            if (s.message == m) return true;
        return false;
    }
    Window* win_ = nullptr;
};

TEST_F(WindowTest, ClientAreaExcludesStrip) {
    RECT c = win_->GetClientRect();
    EXPECT_EQ(c.right, 200);
    EXPECT_EQ(c.bottom, 150);
    RECT w = win_->GetWindowRect();
    // The strip adds to the window's height and takes nothing from the client area: 150 was asked
    // for and 150 is the client height.
    EXPECT_EQ(w.bottom - w.top, 150 + MenuStripHeight());
    win_->SetClientSize(320, 240);
    EXPECT_EQ(win_->GetClientRect().bottom, 240);
    // A round trip through screen coordinates gives the same point wherever the window was placed.
    POINT p = win_->ClientToScreen({5, 6});
    POINT back = win_->ScreenToClient(p);
    EXPECT_EQ(back.x, 5);
    EXPECT_EQ(back.y, 6);
}

TEST_F(WindowTest, SendIsImmediatePostIsQueuedInOrder) {
    SendMessage(win_, WM_APP + 1, 7, 0);
    // Nothing was drained since the send, so the entry can only come from a direct call of the
    // procedure.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].wParam, 7u);
    g_seen.clear();
    // Posts from another thread arrive in order; a quit posted after them comes last.
    std::thread t([this] {
        for (int i = 0; i < 5; ++i) PostMessage(win_, WM_APP + 2, static_cast<WPARAM>(i), 0);
        PostQuitMessage(3);
    });
    // Joining first means all five posts and the quit are queued before the first read, so the
    // expected order does not hang on thread timing.
    t.join();
    Msg m;
    std::vector<WPARAM> order;
    for (int i = 0; i < 100; ++i) {
        // GetMessage returns false for the quit but still fills m, which the checks after the loop
        // read: the message is WM_QUIT and its wParam is the 3 given to PostQuitMessage.
        if (!GetMessage(&m)) break;
        if (m.message == WM_APP + 2) order.push_back(m.wParam);
        DispatchMessage(m);
    }
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(order, (std::vector<WPARAM>{0, 1, 2, 3, 4}));
}

TEST_F(WindowTest, DestroyedWindowDropsMessagesAndIgnoresSends) {
    // Still queued when the window is destroyed. g_seen is cleared after that, so a late delivery
    // during Drain would show up as an entry.
    PostMessage(win_, WM_APP + 3, 0, 0);
    win_->Destroy();
    EXPECT_FALSE(Window::IsWindow(win_));
    EXPECT_TRUE(Seen(WM_DESTROY));
    g_seen.clear();
    EXPECT_EQ(SendMessage(win_, WM_APP + 4, 0, 0), 0);
    Drain();
    EXPECT_TRUE(g_seen.empty());
    // Keeps TearDown from calling Destroy a second time.
    win_ = nullptr;
}

TEST_F(WindowTest, AcceleratorsNeedExactModifiers) {
    std::vector<Accel> table = {
        {FVIRTKEY, SDLK_ESCAPE, 40006}, {FVIRTKEY | FALT, SDLK_RETURN, 40003}, {FVIRTKEY | FALT, SDLK_x, 40006}};
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        int cmd;  // 0: no accelerator
    } cases[] = {{SDLK_ESCAPE, KMOD_NONE, 40006}, {SDLK_RETURN, KMOD_LALT, 40003}, {SDLK_KP_ENTER, KMOD_RALT, 40003},
                 {SDLK_RETURN, KMOD_NONE, 0},     {SDLK_x, KMOD_LALT, 40006},      {SDLK_x, KMOD_NONE, 0},
                 {SDLK_ESCAPE, KMOD_LSHIFT, 0}};
    // Return with left Alt matches the FALT row and gives 40003, while Return alone matches
    // nothing. Keypad Enter counts as Return and either Alt key will do. Escape with Shift is
    // refused because its row names no modifier.
    for (const Case& c : cases) {
        g_seen.clear();
        Msg m{win_, WM_KEYDOWN, static_cast<WPARAM>(c.key), static_cast<LPARAM>(c.mod)};
        bool taken = TranslateAccelerator(win_, table, m);
        EXPECT_EQ(taken, c.cmd != 0) << c.key;
        if (c.cmd) {
            // The command is found without a drain, so it is sent rather than posted. An untaken
            // key sends nothing.
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].message, WM_COMMAND);
            EXPECT_EQ(LOWORD(g_seen[0].wParam), c.cmd);
        }
    }
}

TEST_F(WindowTest, SdlEventsBecomeMessages) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(win_->sdl());
    e.key.keysym.sym = SDLK_F3;
    SDL_PushEvent(&e);
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(win_->sdl());
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    // SDL_PushEvent copies the event, so the same variable can be changed and pushed again.
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    Drain();
    EXPECT_TRUE(Seen(WM_KEYDOWN));
    EXPECT_TRUE(Seen(WM_ACTIVATEAPP));
    EXPECT_TRUE(Seen(WM_CLOSE));
    EXPECT_FALSE(win_->HasFocus());
}

TEST_F(WindowTest, MouseMessagesCarryTheButtonsHeld) {
    const Uint32 id = SDL_GetWindowID(win_->sdl());
    auto button = [&](Uint8 which, bool down) {
        SDL_Event e;
        SDL_zero(e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = id;
        e.button.button = which;
        e.button.x = 20;
        e.button.y = 60;  // below the menu strip
        SDL_PushEvent(&e);
    };
    button(SDL_BUTTON_MIDDLE, true);
    button(SDL_BUTTON_LEFT, true);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    // Left and right are set here although the pushed presses are middle and left. The move must
    // report this state, which shows that it is taken from the motion event itself.
    e.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
    e.motion.x = 30;
    e.motion.y = 70;
    SDL_PushEvent(&e);
    button(SDL_BUTTON_MIDDLE, false);
    button(SDL_BUTTON_LEFT, false);
    Drain();
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const Msg& m : g_seen)
        if (m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONUP) got.push_back({m.message, m.wParam});
    // A press includes its own button and a release no longer does: with both held, letting go of
    // the middle one leaves MK_LBUTTON, and letting go of the left one leaves 0.
    const std::vector<std::pair<UINT, WPARAM>> want = {{WM_MBUTTONDOWN, MK_MBUTTON},
                                                       {WM_LBUTTONDOWN, MK_LBUTTON | MK_MBUTTON},
                                                       {WM_MBUTTONUP, MK_LBUTTON},
                                                       {WM_LBUTTONUP, 0}};
    EXPECT_EQ(got, want);
    // Searched for rather than compared as a list, since moves of the real pointer may be mixed
    // in.
    EXPECT_NE(std::find(g_moves.begin(), g_moves.end(), MK_LBUTTON | MK_RBUTTON), g_moves.end());
}

TEST_F(WindowTest, ModalHostRunsUntilDoneAndBlocksAccelerators) {
    int passes = 0;
    // Starts as true so that the check below fails if the callback never runs.
    bool acceleratorInside = true;
    bool ok = RunModal(win_, [&] {
        EXPECT_TRUE(IsModalActive());
        Msg m{win_, WM_KEYDOWN, SDLK_ESCAPE, 0};
        acceleratorInside = TranslateAccelerator(win_, {{FVIRTKEY, SDLK_ESCAPE, 40006}}, m);
        // Returns true, true, then false, which makes three passes. RunModal returns true when the
        // callback ends the loop, and false when a close request does.
        return ++passes < 3;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(passes, 3);
    EXPECT_FALSE(acceleratorInside);
    EXPECT_FALSE(IsModalActive());
    // A close request ends the modal loop and reaches the window afterwards.
    passes = 0;
    ok = RunModal(win_, [&] {
        if (++passes == 2) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = SDL_GetWindowID(win_->sdl());
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            SDL_PushEvent(&e);
        }
        // If the close request were missed, the loop would still end at pass 50 and both checks
        // below would fail instead of hanging.
        return passes < 50;
    });
    EXPECT_FALSE(ok);
    EXPECT_LT(passes, 50);
    Drain();
    EXPECT_TRUE(Seen(WM_CLOSE));
}

TEST_F(WindowTest, ContextMenuSendsMenuLoopPairThenCommand) {
    SetModalPassHook([](int pass) {
        if (pass == 3) {
            // Pick the first item with the keyboard: down, then return.
            for (SDL_Keycode k : {SDLK_DOWN, SDLK_RETURN}) {
                SDL_Event e;
                SDL_zero(e);
                e.type = SDL_KEYDOWN;
                e.key.keysym.sym = k;
                e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
                SDL_PushEvent(&e);
                e.type = SDL_KEYUP;
                SDL_PushEvent(&e);
            }
        }
        // A way out: if the keys of pass 3 chose nothing, Escape is pushed on each later pass
        // until the menu closes.
        if (pass > 40) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_ESCAPE;
            e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
            SDL_PushEvent(&e);
        }
    });
    Menu popup{"Popup", {{40002, "Config &display...\tF2"}, {0, ""}, {40006, "E&xit"}}};
    POINT p = win_->ClientToScreen({10, 10});
    TrackPopupMenu(popup, p.x, p.y, win_);
    // Removed before anything else runs, so that no later modal loop is fed these keys.
    SetModalPassHook(nullptr);
    Drain();  // a chosen command arrives posted, after the pair
    std::vector<UINT> menuMessages;
    for (const Msg& m : g_seen) {
        if (m.message == WM_ENTERMENULOOP || m.message == WM_EXITMENULOOP) menuMessages.push_back(m.message);
        if (m.message == WM_COMMAND) {
            EXPECT_EQ(menuMessages.size(), 2u) << "the command comes after the pair";
            EXPECT_TRUE(LOWORD(m.wParam) == 40002 || LOWORD(m.wParam) == 40006);
        }
    }
    EXPECT_EQ(menuMessages, (std::vector<UINT>{WM_ENTERMENULOOP, WM_EXITMENULOOP}));
}

TEST_F(WindowTest, MessageBoxGoesThroughTheReplaceableFunction) {
    MessageBoxFn old = SetMessageBoxFunction(RecordBox);
    g_boxes.clear();
    EXPECT_EQ(MessageBox(nullptr, "text", "caption", MB_ICONERROR), IDOK);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "text");
    EXPECT_EQ(g_boxes[0].flags, MB_ICONERROR);
    // The function is global, so the earlier one is put back for whatever runs next.
    SetMessageBoxFunction(old);
}

namespace {
// The box around the pixels that are not white, as left, top, right, bottom (inclusive); and the
// darkest grey level in it.
struct Ink {
    // Left and top start above any pixel index and right and bottom below it, so the first inked
    // pixel sets all four. A right of -1 afterwards means that nothing was drawn.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int darkest = 255;
};
Ink FindInk(const std::vector<uint32_t>& px, int w, int h) {
    Ink ink;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p = px[static_cast<size_t>(y) * w + x];
            int grey = static_cast<int>(p & 0xFF);
            EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF) << "grey only";
            if (grey == 255) continue;
            ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            ink.darkest = std::min(ink.darkest, grey);
        }
    return ink;
}
const char kLoading[] =
    "Keep your vertigo in control, you're entering space-station Salyut-3 in less than 30 seconds... .. .";
}  // namespace

TEST(WindowText, OneLineCentredBlackOnWhite) {
    std::vector<uint32_t> px = RenderTextLine(kLoading, 640, 300);
    ASSERT_EQ(px.size(), 640u * 300u);
    Ink ink = FindInk(px, 640, 300);
    ASSERT_GE(ink.right, 0) << "no text drawn (no font?)";
    EXPECT_LT(ink.darkest, 40) << "black text";
    // Pixel indices run from 0 to 639, so the middle is 319.5; for 300 rows it is 149.5.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 319.5, 3.0) << "centred across";
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 149.5, 5.0) << "centred down";
    EXPECT_LT(ink.bottom - ink.top, 24) << "one line";
    EXPECT_GT(ink.right - ink.left, 300) << "the whole line";
    // Too long for the window: a smaller size of the face keeps it inside both edges (the game's
    // first window is 500 wide), and where even the smallest is too wide the line is cut with an
    // ellipsis.
    for (int width : {500, 200}) {
        SCOPED_TRACE(width);
        px = RenderTextLine(kLoading, width, 40);
        ink = FindInk(px, width, 40);
        ASSERT_GE(ink.right, 0);
        // For a width of 500 the ink must lie within 2 to 497 and span more than 375 pixels; for
        // 200, within 2 to 197 and more than 150.
        EXPECT_GE(ink.left, 2);
        EXPECT_LE(ink.right, width - 3);
        EXPECT_GT(ink.right - ink.left, width * 3 / 4) << "the line fills the width";
        EXPECT_LT(ink.darkest, 80);
    }
    // Nothing to say: plain white.
    px = RenderTextLine("", 50, 20);
    EXPECT_EQ(FindInk(px, 50, 20).right, -1);
    // A picture without any width is an empty vector, not a white one.
    EXPECT_TRUE(RenderTextLine("x", 0, 10).empty());
}

TEST_F(WindowTest, TextLineReachesTheWindowWithoutADevice) {
    win_->DrawTextLine(kLoading);
    // What was shown, below the strip (Mesa keeps the back buffer across the swap; its front buffer
    // reads black under Xvfb).
    int cx, cy, cw, ch;
    win_->GetClientViewport(&cx, &cy, &cw, &ch);
    std::vector<uint32_t> raw(static_cast<size_t>(cw) * ch);
    glReadBuffer(GL_BACK);
    // This format and type pack each pixel as 0xAARRGGBB, the layout that the rendered picture is
    // compared in.
    glReadPixels(cx, cy, cw, ch, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, raw.data());
    std::vector<uint32_t> want = RenderTextLine(kLoading, cw, ch);
    int differ = 0;
    // OpenGL returns the bottom row first and the picture starts at the top, so with 150 rows
    // picture row 0 is compared with raw row 149. Alpha is forced to opaque on the read side, so
    // only the colours can differ.
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            differ +=
                (raw[static_cast<size_t>(ch - 1 - y) * cw + x] | 0xFF000000u) != want[static_cast<size_t>(y) * cw + x];
    EXPECT_EQ(differ, 0) << "pixels unlike the picture (the strip reaches into the client area?)";
}

TEST(WindowResources, ArrowCursorAndIcon) {
    const CursorImage& c = ArrowCursorImage();
    EXPECT_EQ(c.width, 32);
    // Twice as high as wide with no colour data is the Win32 form of a monochrome cursor, which
    // stacks two 32-row masks.
    EXPECT_EQ(c.height, 64);
    EXPECT_TRUE(c.color.empty());
    EXPECT_EQ(c.mask.size(), 32u * 64u);
    int opaque = 0;
    // The top byte is alpha, so this counts the pixels of the icon that are not fully transparent.
    for (int i = 0; i < 32 * 32; ++i) opaque += (WindowIconPixels()[i] >> 24) != 0;
    EXPECT_GT(opaque, 100);
}

}  // namespace
