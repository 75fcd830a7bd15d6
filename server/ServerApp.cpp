#include "server/ServerApp.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>

#include "framework/util/AppUtil.h"
#include "platform/net/Session.h"
#include "platform/paths.h"

namespace {

constexpr int HOST_RETRY_MS = 5000;
constexpr int LOOP_SLEEP_MS = 10;
// Joins from one address: eight players behind one router may come at once; after that one every
// two seconds, far more than players coming back after a lost connection, and a connection churning
// in and out is refused as busy (its client retries) before anyone else hears of it.
constexpr double JOIN_RATE = 0.5;
constexpr int JOIN_BURST = 8;

// Goes through a fixed buffer of 64 units, so only short names belong here.
std::u16string Wide(const char* ansi) {
    WCHAR buf[64] = {};
    AnsiToWideN(buf, ansi, 64);
    return std::u16string(buf);
}

}  // namespace

ServerApp::ServerApp(IServerFace& face) : face_(face) {}

// After a finished Run this second clean-up finds both pointers empty and does nothing.
ServerApp::~ServerApp() {
    CleanupDirectPlay();
}

HRESULT ServerApp::hrInitDirectPlay() {
    // No COM here; the session layer and the core take the place of the DirectPlay objects.
    try {
        plat::net::Options options;
        options.joinRate = JOIN_RATE;
        options.joinBurst = JOIN_BURST;
        server_ = std::make_unique<plat::net::SessionServer>(options);
    } catch (const std::bad_alloc&) {
        MessageBox("Can't Create DPlayServer", "DirectPlay Error");
        return -1;
    }
    try {
        ServerSeams seams;
        seams.send = [this](uint32_t target, const uint8_t* data, size_t size, SendMode mode) {
            if (hosting_)
                server_->SendTo(
                    target, data, size,
                    mode == SendMode::Guaranteed ? plat::net::Mode::Guaranteed : plat::net::Mode::Unreliable);
        };
        seams.log = [this](const std::string& line) { AddLogLine(line); };
        seams.lookupName = [this](uint32_t id, std::u16string* name) {
            switch (server_->GetPlayerName(id, name)) {
                case plat::net::PlayerInfoResult::Ok:
                    return NameLookup::Ok;
                case plat::net::PlayerInfoResult::InvalidPlayer:
                    return NameLookup::InvalidPlayer;
                default:
                    return NameLookup::PlayerGone;
            }
        };
        seams.now = [] { return ServerClock::now(); };
        // Only a player refused for a full server is disconnected by the core; its client is told why.
        seams.disconnect = [this](uint32_t id) { server_->DestroyClient(id, plat::net::DestroyReason::ServerFull); };
        game_ = std::make_unique<CServerGame>(std::move(seams));
        CServerGame* game = game_.get();
        server_->SetHandlers(
            {[game](plat::net::PlayerId id, bool local) { game->ServerMessageHandlerCreate(id, local); },
             [game](plat::net::PlayerId id, plat::net::DestroyReason) { game->ServerMessageHandlerDestroy(id); },
             [game](plat::net::PlayerId id, const uint8_t* data, size_t size) {
                 game->ServerMessageHandlerReceive(id, data, size);
             }});
    } catch (const std::bad_alloc&) {
        MessageBox("Failed to Message Handler", "DirectPlay Error");
        return -1;
    }
    AddLogLine("TCP Protocol Initiated");
    game_->ClearSlots();
    // The spawn points of the level the clients fly, from the same file they load.
    std::ifstream spawns(plat::ExecutableDir() + "/" + HOSTED_LEVEL + "/Respawns.txt", std::ios::binary);
    if (spawns) {
        std::string text((std::istreambuf_iterator<char>(spawns)), std::istreambuf_iterator<char>());
        game_->SetSpawnPositions(ParseSpawnPositions(text));
    } else {
        AddLogLine("No spawn points found: reports about ships that have sent no state yet are dropped.");
    }
    return S_OK;
}

bool ServerApp::Wait(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_SLEEP_MS));
        std::vector<std::string> ignored;
        // Lines typed while waiting to host again are thrown away, as there is no session to send
        // them to.
        face_.Poll(&ignored, &closed_);
        // quit_ is null until Run has set it, and hrHostGame can be called without Run.
        if (closed_ || (quit_ && quit_->load())) return false;
    }
    return true;
}

HRESULT ServerApp::hrHostGame() {
    if (!server_) return -1;
    server_->SetServerName(Wide(SERVER_PLAYER_NAME));
    HRESULT hr = server_->Host(APP_GUID, Wide(SESSION_NAME), MAX_PLAYERS, GAME_PORT);
    if (FAILED(hr)) {
        // One retry after HOST_RETRY_MS. If the user quits meanwhile, the method leaves without a
        // message box.
        if (!Wait(HOST_RETRY_MS)) return -1;
        hr = server_->Host(APP_GUID, Wide(SESSION_NAME), MAX_PLAYERS, GAME_PORT);
        if (FAILED(hr)) {
            MessageBox("Failed to Host. Close Application and try again in a few seconds", "DirectPlay Error");
            return -1;
        }
    }
    hosting_ = true;
    AddLogLine("Server Listening...");
    return hr;
}

// The session server is closed and destroyed before the core, because its handlers point into the
// core. Each step also works after a set-up that stopped halfway.
void ServerApp::CleanupDirectPlay() {
    if (server_) {
        server_->Close();  // says goodbye to every client and waits for running handlers
        hosting_ = false;
    }
    server_.reset();
    game_.reset();
}

void ServerApp::ReportSessionCounters() {
    auto now = std::chrono::steady_clock::now();
    if (now < nextCounterReport_) return;
    bool first = nextCounterReport_ == std::chrono::steady_clock::time_point{};
    nextCounterReport_ = now + std::chrono::milliseconds(DROP_REPORT_MS);
    if (first || !server_) return;
    plat::net::Counters c = server_->counters();
    const uint64_t values[kCounters] = {c.busyRefusals,     c.joinRefusals,         c.refusedHandshakes,
                                        c.protocolErrors,   c.partialFrameTimeouts, c.receiveThrottles,
                                        c.unreliableDropped};
    const char* names[kCounters] = {"refused as busy",
                                    "of them joining too often from one address",
                                    "refused at the handshake",
                                    "broke the framing",
                                    "closed with a frame begun and never finished",
                                    "slowed to the receive rate",
                                    "unreliable records dropped at full send queues"};
    std::string line;
    for (int i = 0; i < kCounters; ++i) {
        if (values[i] == reported_[i]) continue;
        line += (line.empty() ? "Connections: " : ", ") + std::to_string(values[i] - reported_[i]) + " " + names[i];
        reported_[i] = values[i];
    }
    if (!line.empty()) AddLogLine(line);
}

int ServerApp::Run(const std::atomic<bool>& quit) {
    quit_ = &quit;
    if (FAILED(hrInitDirectPlay())) {
        CleanupDirectPlay();
        return 1;
    }
    hrHostGame();  // after a failure the window stays open without a session
    std::vector<std::string> typed;
    while (!closed_ && !quit.load()) {
        // A record is handled as soon as it comes; an idle server still looks at its window every 10 ms.
        game_->WaitForWork(std::chrono::milliseconds(LOOP_SLEEP_MS));
        face_.Poll(&typed, &closed_);
        // Tested again because Poll may just have seen the window close; no further game step is
        // run then.
        if (closed_ || quit.load()) break;
        // Lines typed during the pause between matches wait for the restart.
        if (game_->MatchRunning()) {
            for (const auto& line : typed) game_->SubmitAdminLine(line);
            typed.clear();
        }
        game_->LoopStep();
        ReportSessionCounters();
    }
    CleanupDirectPlay();
    return 0;
}
