// VoltrixGameServer: hosts one session on the game port and runs the matches.
#include <csignal>

#include "server/ServerApp.h"
#include "server/face/Faces.h"

namespace {

std::atomic<bool> g_quit{false};

void OnSignal(int) {
    g_quit.store(true);
}

}  // namespace

int main() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a vanished peer must not end the server

    auto face = OpenServerFace(g_quit);
    ServerApp app(*face);
    return app.Run(g_quit);
}
