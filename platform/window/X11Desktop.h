#pragma once

#include <SDL2/SDL.h>

namespace plat {

// True when a window manager looks after the window's screen (or the desktop is not X11): only
// then does a full-screen request through the window manager take effect.
bool WindowManagerRunning(SDL_Window* window);

}  // namespace plat
