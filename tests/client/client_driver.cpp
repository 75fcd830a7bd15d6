// A game client for the end-to-end test: the real CGameApp and its real message loop, played by
// commands on standard input (one a line) and telling its state on standard output.
//   key <SDL scancode> <1 down | 0 up>   a key event into SDL's queue, as a player's key
//   report                               one line: "report slot=S dead=D over=O" then " s:frags:suicides"
//                                        per active slot, then " log=" and the message log's lines
//   shot <file>                          the next drawn frame as a PNG
//   quit                                 closes the window
// The game folder is the working directory given in VOLTRIX_DRIVER_FOLDER.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/MessageLog.h"
#include "game/PlayerTable.h"
#include "client/GameApp.h"
#include "netclient/NetClient.h"
#include "platform/settings.h"

namespace {

std::mutex g_lock;
std::deque<std::string> g_commands;

class DrivenApp : public CGameApp {
public:
    HRESULT hrAdvanceFrame() override {
        std::deque<std::string> todo;
        {
            std::lock_guard<std::mutex> g(g_lock);
            todo.swap(g_commands);
        }
        for (const std::string& line : todo) Run(line);
        if (IsClosing()) return S_OK;
        return CGameApp::hrAdvanceFrame();
    }
    HRESULT hrDrawFrame() override {
        HRESULT hr = CGameApp::hrDrawFrame();
        if (!m_shot.empty()) {
            Save(m_shot);
            m_shot.clear();
        }
        return hr;
    }

private:
    void Run(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "key") {
            int code = 0, down = 0;
            in >> code >> down;
            SDL_Event e{};
            e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = static_cast<SDL_Scancode>(code);
            e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
            SDL_PushEvent(&e);
        } else if (word == "report") {
            Report();
        } else if (word == "shot") {
            in >> m_shot;
        } else if (word == "quit") {
            plat::SendMessage(m_window, WM_CLOSE, 0, 0);
        }
    }
    void Report() {
        std::string out = "report";
        if (!m_players) {
            std::printf("%s\n", out.c_str());
            return;
        }
        out += " slot=" + std::to_string(m_players->GetLocalSlot());
        out += " dead=" + std::to_string(m_players->IsLocalDead());
        out += " over=" + std::to_string(g_NetClient.IsMatchOver());
        for (int s = 0; s < 8; ++s) {
            if (!m_players->IsShipActive(s)) continue;
            int32_t frags = 0, suicides = 0;
            char name[32] = "";
            m_players->SortRanking();
            for (int p = 0; p < 8; ++p)
                if (m_players->GetRanking(p) == s) m_players->GetRankedEntry(p, name, &frags, &suicides);
            D3DXVECTOR3 at = m_players->GetShipPosition(s);
            out += " " + std::to_string(s) + ":" + std::to_string(frags) + ":" + std::to_string(suicides) + ":" +
                   std::to_string(static_cast<int>(at.x)) + "," + std::to_string(static_cast<int>(at.y)) + "," +
                   std::to_string(static_cast<int>(at.z));
        }
        out += " log=";
        for (int i = 0; m_messageLog && i < m_messageLog->GetCapacity(); ++i) {
            char text[256] = "";
            BYTE r, g, b;
            m_messageLog->GetLine(i, text, &r, &g, &b, sizeof text);
            if (text[0]) out += std::string(text) + "|";
        }
        std::printf("%s\n", out.c_str());
        std::fflush(stdout);
    }
    void Save(const std::string& file) {
        std::vector<uint32_t> px;
        UINT w = 0, h = 0;
        if (!m_device || !m_device->ReadBackBuffer(&px, &w, &h)) return;
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), static_cast<int>(w), static_cast<int>(h), 32,
                                                            static_cast<int>(w) * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!s) return;
        IMG_SavePNG(s, file.c_str());
        SDL_FreeSurface(s);
        std::printf("shot %s\n", file.c_str());
        std::fflush(stdout);
    }

    std::string m_shot;
};

}  // namespace

int main() {
    const char* folder = std::getenv("VOLTRIX_DRIVER_FOLDER");
    if (!folder || chdir(folder) != 0) {
        std::fprintf(stderr, "client driver: no game folder\n");
        return 2;
    }
    // The player's own settings (the stored window size) stay as they were.
    plat::SetSettingsFilesForTesting(std::string(folder) + "/user.ini", std::string(folder) + "/machine.ini");
    plat::SetMessageBoxFunction([](HWND, const char* text, const char*, UINT) {
        std::printf("box %s\n", text ? text : "");
        std::fflush(stdout);
        return IDOK;
    });
    std::thread reader([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard<std::mutex> g(g_lock);
            g_commands.push_back(line);
        }
    });
    reader.detach();
    int result = 0;
    {
        DrivenApp app;
        if (SUCCEEDED(app.hrCreateAppWindow(nullptr))) {
            std::printf("started\n");
            std::fflush(stdout);
            result = app.RunMessageLoop();
        }
    }
    std::printf("ended\n");
    std::fflush(stdout);
    std::_Exit(result);
}
