// The client's receive handler through a whole match driven by a script, against the real player
// table, bullets, message log and sound set: the connect, records of every type (well-headed or raw
// bytes) about any slot in any order, time passing for the timed sounds, and the connection's end.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/LoopbackAudio.h"
#include "fuzz/Script.h"
#include "game/BulletSystem.h"
#include "game/ChaseCamera.h"
#include "game/GameSounds.h"
#include "game/MessageLog.h"
#include "game/PlayerTable.h"
#include "netclient/NetClient.h"

namespace {

// The sound set loads once, from the installed game.
struct Sounds : fuzzsupport::LoopbackAudio {
    std::unique_ptr<CGameSounds> sounds;
    Sounds() {
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(VOLTRIX_GAME_DIR);
        sounds = std::make_unique<CGameSounds>(&audio);
        std::filesystem::current_path(cwd);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sounds sounds;
    fuzzsupport::Script script(data, size);
    CChaseCamera camera;
    CPlayerTable table(nullptr, &camera);
    for (int i = 0; i < 8; ++i) {
        plat::Matrix m;
        m.m[3][0] = 1000.0f * float(i + 1);
        table.SetSpawnPoint(i, m);
    }
    CBulletSystem bullets(nullptr);
    CMessageLog log;
    CNetClient::Clock::time_point now{};
    {
        CNetClient client;
        client.Init(nullptr, &table, &bullets, sounds.sounds.get(), &log);
        client.SetClock([&] { return now; });
        for (int steps = 0; script.More() && steps < 256; ++steps) {
            switch (script.Byte() % 8) {
                case 0:  // the connection is up: the own player id
                    client.QueueConnected(100 + script.Byte() % 8);
                    break;
                case 1:
                case 2:
                case 3:
                case 4: {  // a record of a known type
                    const auto rec = script.Record();
                    client.QueueReceived(rec.data(), rec.size());
                    break;
                }
                case 5: {  // raw bytes
                    const auto raw = script.Bytes(script.Byte());
                    client.QueueReceived(raw.data(), raw.size());
                    break;
                }
                case 6:  // time passes, up to a quarter of a minute
                    now += std::chrono::milliseconds(60 * script.Byte());
                    break;
                case 7:
                    if (script.Byte() == 0xFF) client.QueueTerminated();
                    break;
            }
            client.DispatchReceived();
        }
        client.Stop();
    }
    return 0;
}
