// VoltrixMain, the launcher: intro, main form, then the programs the chosen mode asks for.
#include <SDL2/SDL.h>

#include "frontend/FrontEndApp.h"

int main(int, char**) {
    int rc = 0;
    {
        frontend::FrontEndApp app(frontend::AppOptions{});
        rc = app.Run();
    }
    SDL_Quit();
    return rc;
}
