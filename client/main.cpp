// The client program: one game application object for the whole run.
#include "client/GameApp.h"

int main() {
    CGameApp app;
    if (FAILED(app.hrCreateAppWindow(nullptr))) return 0;
    return app.RunMessageLoop();
}
