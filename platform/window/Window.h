// The application window on SDL2 with our own message ids.
//
// Every window owns one OpenGL 2.1 compatibility context (created with the window, current on the
// window thread) and shares one Dear ImGui context for its menu strip, context menu and modal UI.
//
// Messages: SDL events are turned into the messages below and queued; PeekMessage/GetMessage take
// them in order. SendMessage calls the window procedure at once on the calling thread; PostMessage
// queues through an SDL user event and may be called from any thread (it wakes a waiting loop).
// Messages for a window that was destroyed are dropped; sending to it does nothing and returns 0.
//
// Only the window thread may call anything here except PostMessage and PostQuitMessage.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat {
class Window;
}

using HWND = plat::Window*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    LONG x = 0, y = 0;
};

constexpr WORD LOWORD(uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>((static_cast<uint32_t>(lo) & 0xFFFF) | ((static_cast<uint32_t>(hi) & 0xFFFF) << 16));
}
// Signed coordinates packed by MAKELPARAM.
constexpr int GET_X_LPARAM(LPARAM l) {
    return static_cast<int16_t>(l & 0xFFFF);
}
constexpr int GET_Y_LPARAM(LPARAM l) {
    return static_cast<int16_t>((l >> 16) & 0xFFFF);
}

// Message ids.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;  // wParam: SIZE_*; lParam: client width, height
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;           // wParam: exit code
constexpr UINT WM_ACTIVATEAPP = 0x001C;    // wParam: 1 gained focus, 0 lost it
constexpr UINT WM_SETCURSOR = 0x0020;      // lParam low word: hit-test code
constexpr UINT WM_GETMINMAXINFO = 0x0024;  // lParam: MINMAXINFO*
constexpr UINT WM_CONTEXTMENU = 0x007B;    // lParam: screen x, y
constexpr UINT WM_NCHITTEST = 0x0084;      // lParam: screen x, y; result HT*
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;  // lParam: screen x, y (a click on the menu strip)
constexpr UINT WM_KEYDOWN = 0x0100;        // wParam: SDL_Keycode; lParam: SDL_Keymod | repeat << 16
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_COMMAND = 0x0111;     // wParam low word: command id
constexpr UINT WM_SYSCOMMAND = 0x0112;  // wParam: SC_*
constexpr UINT WM_MOUSEMOVE = 0x0200;   // wParam: MK_* buttons held; lParam: client x, y
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
// Buttons held, in the wParam of the mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_APP = 0x8000;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WPARAM SIZE_MAXHIDE = 4;

constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_MONITORPOWER = 0xF170;

constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTMENU = 5;

constexpr WPARAM PBT_APMQUERYSUSPEND = 0;
constexpr WPARAM PBT_APMRESUMESUSPEND = 7;

struct MINMAXINFO {
    POINT ptMinTrackSize;
};

// Window styles: the windowed frame and the full-screen popup.
constexpr DWORD WS_OVERLAPPED_GAME = 0x10CE0000;  // caption, system menu, sizing frame, minimise box, visible
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_SYSMENU = 0x00080000;

// Message boxes.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

namespace plat {

struct Msg {
    HWND hwnd = nullptr;
    UINT message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

using WindowProc = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// A menu: a title and its items; an item with id 0 is a separator. Texts may carry '&' before the
// mnemonic and "\t" before the shortcut column, as in "E&xit\tESC".
struct MenuItem {
    UINT id = 0;
    std::string text;
};
struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// Accelerators: a key with exactly these modifiers sends WM_COMMAND cmd.
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;
struct Accel {
    BYTE fVirt = FVIRTKEY;
    SDL_Keycode key = 0;
    WORD cmd = 0;
};

struct WindowDesc {
    std::string title;      // Windows-1252
    int clientWidth = 400;  // the client area: the 3D area below the menu strip
    int clientHeight = 300;
    std::vector<Menu> menuStrip;  // empty: no strip
    DWORD style = WS_OVERLAPPED_GAME;
    WindowProc proc = nullptr;  // every message goes here; null: DefWindowProc
    bool hidden = false;        // tests may create it hidden
};

// Starts SDL's video and event subsystems and loads the GL library for the rest of the run; false
// (with the reason) when there is no display. Window::Create calls it.
bool EnsureVideo(std::string* error);

// Height in pixels of the menu strip above the client area.
int MenuStripHeight();

class Window {
public:
    // Creates the SDL window with its GL context and shows it (unless hidden). Null on failure,
    // with the reason in *error.
    static Window* Create(const WindowDesc& desc, std::string* error);
    // Sends WM_DESTROY, destroys the context and the window and forgets every queued message for
    // it. The object itself stays valid (IsAlive false) until the process ends, so stale handles
    // are harmless.
    void Destroy();
    bool IsAlive() const { return sdl_ != nullptr; }
    static bool IsWindow(HWND w) { return w && w->IsAlive(); }

    SDL_Window* sdl() const { return sdl_; }
    SDL_GLContext glContext() const { return gl_; }
    void MakeCurrent();
    WindowProc proc() const { return proc_; }
    void SetProc(WindowProc proc) { proc_ = proc; }

    // Client area (excludes the menu strip) in client coordinates: (0, 0, width, height).
    RECT GetClientRect() const;
    // Screen rectangle of the whole window including the strip (left/top is the window position).
    RECT GetWindowRect() const;
    // Moves and sizes the window so that GetWindowRect() becomes r, and shows it. Raises no
    // size-move pair.
    void SetWindowRect(const RECT& r);
    // Programmatic client size (raises no size-move pair).
    void SetClientSize(int w, int h);
    // The drawable size in pixels and the client area's place in it (GL coordinates, y up).
    void GetDrawableSize(int* w, int* h) const;
    void GetClientViewport(int* x, int* y, int* w, int* h) const;
    POINT ClientToScreen(POINT p) const;
    POINT ScreenToClient(POINT p) const;

    // WS_POPUP goes to desktop full screen without the strip; anything else back to the frame.
    void SetStyle(DWORD style);
    DWORD GetStyle() const { return style_; }
    bool IsFullscreen() const { return (style_ & WS_POPUP) != 0; }
    bool IsMinimized() const;
    bool IsMaximized() const;
    bool HasFocus() const { return focused_; }
    void Show();

    void SetTitle(const std::string& title);
    const std::string& title() const { return title_; }
    const std::vector<Menu>& menuStrip() const { return menus_; }
    void SetMenuStrip(std::vector<Menu> menus) { menus_ = std::move(menus); }
    bool HasMenuStrip() const { return !menus_.empty() && !IsFullscreen(); }

    // Confines the mouse to the window (full screen) or frees it.
    void ClipCursor(bool confine);

    // Drawing of the last frame behind a menu or modal UI; set by the device layer: it blits the
    // back buffer into the client area of the bound default framebuffer. Null: a black client.
    void SetBackdrop(std::function<void()> backdrop) { backdrop_ = std::move(backdrop); }
    // Draws the backdrop and the strip and swaps: what a present shows.
    void DrawChromeAndSwap();
    // Draws the menu strip with ImGui into the default framebuffer (no swap).
    void DrawMenuStrip();

    // Paints one line of text (Windows-1252) centred in the client area, black on the window's white
    // background, with the strip, and shows it at once: the window's own drawing for the time before a
    // device exists (start-up). Draws nothing else and needs no device.
    void DrawTextLine(const std::string& text);

    // Our own changes raise no size-move pair: for a short while moves are ignored, and so are
    // sizes to the window size w x h we asked for (w <= 0: any size, as in a switch of style). A
    // size the user gives meanwhile still counts.
    void SuppressSizeMove(int w = 0, int h = 0);

    // Internal, for the message pump and the modal host.
    void StripClickPublic(int screenX) { StripClick(screenX); }
    const std::function<void()>& backdropFn() const { return backdrop_; }
    void HandleSdlEvent(const SDL_Event& e);
    void TickSizeMove();
    bool SizeMovePending() const { return sizeMoving_; }
    uint32_t sdlId() const { return sdlId_; }

private:
    Window() = default;
    void StripClick(int x);

    SDL_Window* sdl_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    uint32_t sdlId_ = 0;
    WindowProc proc_ = nullptr;
    std::string title_;
    std::vector<Menu> menus_;
    std::vector<std::pair<float, float>> titleSpans_;
    DWORD style_ = WS_OVERLAPPED_GAME;
    RECT savedRect_;
    bool focused_ = true;
    bool minimized_ = false;
    bool sizeMoving_ = false;
    uint32_t lastSizeMoveTicks_ = 0;
    uint32_t suppressUntil_ = 0;
    int suppressW_ = 0, suppressH_ = 0;  // the window size we asked for; 0: any
    bool ownFullscreen_ = false;         // full screen made by hand, without a window manager
    std::function<void()> backdrop_;
};

// Default handling: WM_CLOSE destroys the window, WM_NCHITTEST answers the strip or the client,
// WM_SETCURSOR shows the arrow, WM_SYSCOMMAND SC_KEYMENU opens the strip's first menu,
// WM_RBUTTONUP raises WM_CONTEXTMENU. Everything else: 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Thread-safe; false when the queue is full or SDL is not running.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int code);
// Takes the next message without waiting; false when none is queued.
bool PeekMessage(Msg* msg);
// Waits for the next message; false when it is WM_QUIT (msg still receives it).
bool GetMessage(Msg* msg);
// Waits until a message is queued (with a timeout in ms; -1 forever).
void WaitMessage(int timeoutMs = -1);
// WM_KEYDOWN matching an entry sends WM_COMMAND to hwnd and returns true. Never inside a modal UI.
bool TranslateAccelerator(HWND hwnd, const std::vector<Accel>& table, const Msg& msg);
LRESULT DispatchMessage(const Msg& msg);

// Every SDL event, before it becomes messages; the input layer reads keys and joysticks here.
void SetEventObserver(std::function<void(const SDL_Event&)> observer);

// Modal UI host. Runs a loop that redraws the window's last frame (its backdrop) with the ImGui
// content of draw() over it until draw() returns false. While it runs, IsModalActive() is true,
// no accelerator fires, WM_PAINT reaches the window procedure only through paint (when given),
// size and move events are replayed after it as one WM_ENTERSIZEMOVE/WM_EXITSIZEMOVE pair, and a
// close request (window close or SDL_QUIT) ends the loop and is queued again for the main loop.
// Returns false when it ended because of a close request.
bool RunModal(HWND hwnd, const std::function<bool()>& draw);
bool IsModalActive();
// Tests: called once per modal pass before draw(); returns false to end the loop as a close
// request would not (the draw function decides the outcome).
void SetModalPassHook(std::function<void(int pass)> hook);

// Pops up menu as a context menu at the screen position: WM_ENTERMENULOOP, the modal popup,
// WM_EXITMENULOOP, then a posted WM_COMMAND for the chosen item. Returns the chosen id or 0.
UINT TrackPopupMenu(const Menu& menu, int screenX, int screenY, HWND owner);

// Message boxes go through one replaceable function (a real box blocks a test).
using MessageBoxFn = int (*)(HWND owner, const char* text, const char* caption, UINT flags);
MessageBoxFn SetMessageBoxFunction(MessageBoxFn fn);  // returns the previous one; null restores SDL's
int MessageBox(HWND owner, const char* text, const char* caption, UINT flags);

// Cursor of the window class (the arrow), the hardware cursor of the device and visibility.
void SetArrowCursor();
void ShowCursor(bool show);
// An ARGB (0xAARRGGBB) image, top row first, as the cursor; false on failure.
bool SetColorCursor(const uint32_t* argb, int width, int height, int hotX, int hotY);
// The mouse position in screen coordinates.
POINT GetCursorPos();

// The picture DrawTextLine shows: width x height ARGB words, top row first; the text in the window's
// default font, centred on one line and clipped at the edges.
std::vector<uint32_t> RenderTextLine(const std::string& text, int width, int height);

// The built-in 32 x 32 window icon (ARGB, top row first).
const uint32_t* WindowIconPixels();

// A cursor as the system holds it: a 1-bit AND mask and either an XOR image below it in the same
// bitmap (monochrome: height is twice the image height) or a colour image. Pixel arrays hold one
// 32-bit value per pixel, bottom row first, as a device-independent bitmap read gives them; mask
// and monochrome values are 0 or 0x00FFFFFF.
struct CursorImage {
    int width = 0;
    int height = 0;  // of the mask bitmap
    int hotX = 0, hotY = 0;
    std::vector<uint32_t> mask;   // width x height
    std::vector<uint32_t> color;  // empty for a monochrome cursor, else width x height
};
// The window class's cursor: the standard arrow, 32 x 32 monochrome (a 32 x 64 mask bitmap).
const CursorImage& ArrowCursorImage();

}  // namespace plat
