// The one question the window layer asks X directly: is a window manager running? Kept apart so
// that Xlib's names stay out of the rest of the layer.
#include <SDL2/SDL_syswm.h>

#include <cstdio>

#include "platform/window/X11Desktop.h"

namespace plat {

bool WindowManagerRunning(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return true;
    if (info.subsystem != SDL_SYSWM_X11) return true;  // other desktops always have one
    Display* display = info.info.x11.display;
    char name[32];
    std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(display));
    // A window manager owns the selection of its screen (ICCCM).
    return XGetSelectionOwner(display, XInternAtom(display, name, False)) != 0;
}

}  // namespace plat
