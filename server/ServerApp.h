// The dedicated server's shell: set-up, hosting on the game port, the main loop and the shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/types.h"
#include "server/ServerConsole.h"
#include "server/ServerCore.h"

namespace plat::net {
class SessionServer;
}

class ServerApp {
public:
    explicit ServerApp(IServerFace& face);
    ~ServerApp();

    // Runs until the window is closed or quit is set (a signal); returns the exit code.
    int Run(const std::atomic<bool>& quit);

    HRESULT hrInitDirectPlay();
    HRESULT hrHostGame();
    void CleanupDirectPlay();

private:
    void AddLogLine(const std::string& line) { face_.AddLogLine(line); }
    void MessageBox(const char* text, const char* caption) { face_.ShowMessageBox({text, caption}); }
    // Waits while the window stays responsive; false when asked to quit meanwhile.
    bool Wait(int ms);
    // Now and then, what the session layer turned away or dropped since the last report.
    void ReportSessionCounters();

    IServerFace& face_;
    const std::atomic<bool>* quit_ = nullptr;
    bool closed_ = false;
    std::unique_ptr<plat::net::SessionServer> server_;
    std::unique_ptr<CServerGame> game_;
    bool hosting_ = false;
    std::chrono::steady_clock::time_point nextCounterReport_{};
    static constexpr int kCounters = 7;
    uint64_t reported_[kCounters] = {};
};
