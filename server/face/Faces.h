// The faces of the server window: a terminal face (ncurses) when started from a terminal, a desktop
// window (SDL2 + Dear ImGui) when started with a display and no terminal, plain lines otherwise.
#pragma once

#include <atomic>
#include <memory>

#include "server/ServerConsole.h"

// The face for how the program was started. quit is watched while a message box waits.
std::unique_ptr<IServerFace> OpenServerFace(const std::atomic<bool>& quit);

std::unique_ptr<IServerFace> OpenPlainFace();
std::unique_ptr<IServerFace> OpenTerminalFace(const std::atomic<bool>& quit);  // nullptr when unavailable
std::unique_ptr<IServerFace> OpenDesktopFace();                                // nullptr without a display
