/*
 * Drives an X screen from a connection of the test's own, next to the one SDL holds. A window
 * handed in as an SDL_Window is first turned into its X id; without a display or an X11 window the
 * requests do nothing and the queries give zeros or an empty result. StartWindowManager forks
 * openbox and keeps its process id, which StopWindowManager or the destructor uses to end it.
 * Input goes through XTEST, and pixels are read from the root window. Requests end in XSync, so
 * the server has taken them on return, though SDL and the window manager may react later.
 */
#include "support/XDesktop.h"

#include <SDL2/SDL_image.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

namespace testsupport {
namespace {

Display* D(void* d) {
    return static_cast<Display*>(d);
}

::Window XWindowOf(SDL_Window* w) {
    SDL_SysWMinfo info;
    // SDL compares this version with its own before it fills the struct, so it must be set before
    // the call.
    SDL_VERSION(&info.version);
    if (!w || SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

}  // namespace

XDesktop::XDesktop() {
    // With DISPLAY unset, display_ stays null and ok() is false, just as when the connection
    // fails.
    const char* name = std::getenv("DISPLAY");
    if (name) display_ = XOpenDisplay(name);
}

XDesktop::~XDesktop() {
    StopWindowManager();
    if (display_) XCloseDisplay(D(display_));
}

bool XDesktop::WindowManagerRunning() {
    if (!display_) return false;
    char name[32];
    // A window manager owns the selection named after its screen, WM_S0 for screen 0. An owner of
    // None means that none runs there.
    std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(D(display_)));
    return XGetSelectionOwner(D(display_), XInternAtom(D(display_), name, False)) != None;
}

bool XDesktop::StartWindowManager(std::string* why) {
    if (!display_) {
        *why = "no X display";
        return false;
    }
    wm_ = fork();
    if (wm_ == 0) {
        // The kernel sends this signal to openbox if the test process dies without stopping it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // It takes the screen's selection before it looks after new windows, and a window mapped in
    // between stays unmapped: it is ready once it has framed a window of ours.
    Display* d = D(display_);
    const ::Window root = DefaultRootWindow(d);
    const ::Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    using namespace std::chrono;
    const auto end = steady_clock::now() + seconds(10);
    bool framed = false;
    for (int turn = 0; !framed && steady_clock::now() < end; ++turn) {
        int status = 0;
        // An openbox that has already ended is reaped here, and the -1 keeps StopWindowManager
        // from signalling a process id that is gone.
        if (waitpid(wm_, &status, WNOHANG) == wm_) {
            wm_ = -1;
            break;
        }
        // About every 100 ms (ten turns of 10 ms) the probe is mapped afresh, because a mapping
        // made too early is not picked up later.
        if (turn % 10 == 0 && WindowManagerRunning()) {
            XUnmapWindow(d, probe);
            XMapWindow(d, probe);
        }
        XSync(d, False);
        ::Window rootOut = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, probe, &rootOut, &parent, &children, &count)) {
            if (children) XFree(children);
            // Framing puts the probe inside a frame window, so its parent is no longer the root.
            framed = parent != root;
        }
        if (!framed) std::this_thread::sleep_for(milliseconds(10));
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    if (framed) return true;
    *why = wm_ < 0 ? "openbox did not start (is it installed?)" : "openbox never framed a window";
    // An openbox that runs but framed nothing keeps its id in wm_, so StopWindowManager can still
    // end it.
    return false;
}

// The blocking waitpid leaves no zombie, and the -1 makes a second call, such as the destructor's,
// return at once.
void XDesktop::StopWindowManager() {
    if (wm_ <= 0) return;
    kill(wm_, SIGTERM);
    int status = 0;
    waitpid(wm_, &status, 0);
    wm_ = -1;
}

XGeometry XDesktop::Geometry(SDL_Window* window) {
    XGeometry g;
    ::Window w = XWindowOf(window);
    if (!display_ || !w) return g;
    XWindowAttributes a;
    if (!XGetWindowAttributes(D(display_), w, &a)) return g;
    ::Window child;
    // The attributes give x and y relative to the parent, which is the frame under a window
    // manager. Translating the window's own corner gives screen coordinates.
    XTranslateCoordinates(D(display_), w, DefaultRootWindow(D(display_)), 0, 0, &g.x, &g.y, &child);
    g.w = a.width;
    g.h = a.height;
    return g;
}

int XDesktop::ScreenWidth() {
    return display_ ? DisplayWidth(D(display_), DefaultScreen(D(display_))) : 0;
}
int XDesktop::ScreenHeight() {
    return display_ ? DisplayHeight(D(display_), DefaultScreen(D(display_))) : 0;
}

void XDesktop::Resize(SDL_Window* window, int w, int h) {
    ::Window x = XWindowOf(window);
    if (!display_ || !x) return;
    // A running window manager gets this as a request to decide on, so the new size may arrive
    // after XSync has returned.
    XResizeWindow(D(display_), x, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(D(display_), False);
}

void XDesktop::Focus(SDL_Window* window) {
    ::Window x = XWindowOf(window);
    if (!display_ || !x) return;
    XRaiseWindow(D(display_), x);
    XSetInputFocus(D(display_), x, RevertToParent, CurrentTime);
    XSync(D(display_), False);
}

void XDesktop::FrameExtents(SDL_Window* window, int* left, int* right, int* top, int* bottom) {
    *left = *right = *top = *bottom = 0;
    ::Window x = XWindowOf(window);
    if (!display_ || !x) return;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D(display_), x, XInternAtom(D(display_), "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 4 && format == 32) {
        // Xlib hands back items of format 32 as C longs, 8 bytes apart on 64-bit Linux, so reading
        // them as 32-bit integers would give wrong values.
        const long* v = reinterpret_cast<const long*>(data);
        *left = static_cast<int>(v[0]), *right = static_cast<int>(v[1]);
        *top = static_cast<int>(v[2]), *bottom = static_cast<int>(v[3]);
    }
    if (data) XFree(data);
}

void XDesktop::MovePointer(int x, int y) {
    if (!display_) return;
    XTestFakeMotionEvent(D(display_), -1, x, y, CurrentTime);
    XSync(D(display_), False);
}

void XDesktop::Button(bool down) {
    if (!display_) return;
    XTestFakeButtonEvent(D(display_), 1, down ? True : False, CurrentTime);
    XSync(D(display_), False);
}

void XDesktop::Key(const char* name, bool down) {
    if (!display_) return;
    // A keycode names a key, not a character: "A" and "a" give the same one, and Shift has to be
    // pressed as a key of its own.
    KeyCode code = XKeysymToKeycode(D(display_), XStringToKeysym(name));
    XTestFakeKeyEvent(D(display_), code, down ? True : False, CurrentTime);
    XSync(D(display_), False);
}

bool XDesktop::TapQueued(std::initializer_list<const char*> keys) {
    int releases = 0;
    auto watch = [](void* count, SDL_Event* e) {
        if (e->type == SDL_KEYUP) ++*static_cast<int*>(count);
        return 0;
    };
    // Registered before the first press, so that no release is missed. The watch counts events as
    // SDL queues them and leaves them in the queue for the code under test.
    SDL_AddEventWatch(watch, &releases);
    for (const char* k : keys) Key(k, true);
    // For Alt_L and Return the order is Alt_L down, Return down, Return up, Alt_L up, and the loop
    // below waits for two releases.
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) Key(*k, false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (releases < static_cast<int>(keys.size()) && std::chrono::steady_clock::now() < end) {
        SDL_PumpEvents();
        if (releases < static_cast<int>(keys.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The watch holds a pointer to a local variable, so it must be gone before the return.
    SDL_DelEventWatch(watch, &releases);
    return releases >= static_cast<int>(keys.size());
}

std::vector<uint32_t> XDesktop::Capture(int x, int y, int w, int h) {
    std::vector<uint32_t> px;
    if (!display_ || w <= 0 || h <= 0) return px;
    XImage* img = XGetImage(D(display_), DefaultRootWindow(D(display_)), x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return px;
    px.resize(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            unsigned long p = XGetPixel(img, c, r);
            // The fixed shifts fit a visual with red in bits 16 to 23, green in 8 to 15 and blue
            // in 0 to 7. The top byte is not taken from X but set to opaque.
            uint32_t red = static_cast<uint32_t>((p & img->red_mask) >> 16) & 0xFF;
            uint32_t green = static_cast<uint32_t>((p & img->green_mask) >> 8) & 0xFF;
            uint32_t blue = static_cast<uint32_t>(p & img->blue_mask) & 0xFF;
            px[static_cast<size_t>(r) * w + c] = 0xFF000000u | (red << 16) | (green << 8) | blue;
        }
    XDestroyImage(img);
    return px;
}

void SaveTestPicture(const std::vector<uint32_t>& px, int w, int h, const std::string& name) {
    if (px.size() != static_cast<size_t>(w) * h || w <= 0) return;
    const std::string dir = std::string(VOLTRIX_BINARY_DIR) + "/test-output";
    std::filesystem::create_directories(dir);
    // The surface works on this memory without copying it and wants it writable, so the copy must
    // outlive the surface.
    std::vector<uint32_t> copy(px);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(copy.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    IMG_SavePNG(s, (dir + "/" + name).c_str());
    SDL_FreeSurface(s);
}

}  // namespace testsupport
