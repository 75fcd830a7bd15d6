// Drives SDL windows with injected events, one frame at a time.
#pragma once

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

namespace fetest {

// The mouse id our injected events carry.
inline constexpr Uint32 kInjectedMouse = 0x7E57;

// SDL keeps the mouse id in a different union member for each kind of event, so the id is read
// only from the member that fits the type. Events of other types carry no such id and pass as
// true.
inline bool OnlyInjectedMouse(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEMOTION:
            return e.motion.which == kInjectedMouse;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return e.button.which == kInjectedMouse;
        case SDL_MOUSEWHEEL:
            return e.wheel.which == kInjectedMouse;
        default:
            return true;
    }
}

// The type must be motion, button down or button up: whatever is not motion is filled in as a
// button event, and button is ignored for motion.
inline void PushMouse(SDL_Window* w, Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = SDL_GetWindowID(w);
        e.motion.which = kInjectedMouse;
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.windowID = SDL_GetWindowID(w);
        e.button.which = kInjectedMouse;
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
    }
    SDL_PushEvent(&e);
}

inline void PushText(SDL_Window* w, const std::string& utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(w);
    // At most one byte less than the field is copied into the zeroed event, so the text stays
    // terminated and longer text is cut.
    std::strncpy(e.text.text, utf8.c_str(), sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

inline void PushKey(SDL_Window* w, SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(w);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    // The scancode follows from the keycode through the current keyboard layout, so both describe
    // the same key.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
}

}  // namespace fetest
