// The X desktop as a user meets it, from a connection of the test's own: a real window manager
// (openbox) started and stopped, requests a user's tools make (a window resized, keys pressed
// through the XTEST extension) and the screen's pixels as X shows them.
#pragma once

#include <SDL2/SDL.h>
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

struct XGeometry {
    int x = 0, y = 0, w = 0, h = 0;  // the window's inside, in screen coordinates
};

class XDesktop {
public:
    XDesktop();  // connects to $DISPLAY
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    bool ok() const { return display_ != nullptr; }

    // Starts openbox and waits (bounded) until it looks after the screen; false with the reason.
    bool StartWindowManager(std::string* why);
    void StopWindowManager();
    bool WindowManagerRunning();

    XGeometry Geometry(SDL_Window* window);
    int ScreenWidth();
    int ScreenHeight();
    // As a user's tool asks it: through the window manager when one runs.
    void Resize(SDL_Window* window, int w, int h);
    void Focus(SDL_Window* window);
    // The window manager's frame around the window: left, right, top, bottom (0 without one).
    void FrameExtents(SDL_Window* window, int* left, int* right, int* top, int* bottom);
    // The pointer moved to a screen point, and its first button pressed or released there.
    void MovePointer(int x, int y);
    void Button(bool down);
    // A key by its X name ("F1", "Return", "Alt_L", "a"), pressed or released at once.
    void Key(const char* name, bool down);
    // Presses the keys in order and releases them in reverse, then waits (bounded) until SDL has
    // queued every release: the X server delivers such events a little later, and one frame must
    // read the presses and the releases together. False when they never came.
    bool TapQueued(std::initializer_list<const char*> keys);
    // The screen's pixels (0xFFRRGGBB, top row first) in a rectangle.
    std::vector<uint32_t> Capture(int x, int y, int w, int h);

private:
    void* display_ = nullptr;
    pid_t wm_ = -1;
};

// Writes ARGB pixels as build/test-output/<name> for a person to look at.
void SaveTestPicture(const std::vector<uint32_t>& px, int w, int h, const std::string& name);

}  // namespace testsupport
