// The real game objects the network client applies records to, without a device (nothing is
// drawn here): player table, bullet system, sound set on OpenAL Soft's loopback device, message log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/AudioManager.h"
#include "game/BulletSystem.h"
#include "game/ChaseCamera.h"
#include "game/GameSounds.h"
#include "game/MessageLog.h"
#include "game/PlayerTable.h"
#include "netclient/NetClient.h"
#include "protocol/Protocol.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace testsupport {

// Spawn point i sits at (1000 * (i + 1), 0, 0).
inline plat::Vec3 SpawnPosition(int i) {
    return {1000.0f * static_cast<float>(i + 1), 0.0f, 0.0f};
}

class GameWorld {
public:
    GameWorld() {
        ScopedCwd cwd(VOLTRIX_GAME_DIR);  // sounds and models load from the installed layout
        audioOk = audio.Init() == S_OK;
        sounds = std::make_unique<CGameSounds>(&audio);
        table = std::make_unique<CPlayerTable>(nullptr, &camera);
        bullets = std::make_unique<CBulletSystem>(nullptr);
        log = std::make_unique<CMessageLog>();
        for (int i = 0; i < 8; ++i) {
            plat::Matrix m;
            plat::Vec3 p = SpawnPosition(i);
            m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
            table->SetSpawnPoint(i, m);
        }
    }
    ~GameWorld() {
        log.reset();
        bullets.reset();
        table.reset();
        sounds.reset();
    }

    void Attach(CNetClient* client) { client->Init(nullptr, table.get(), bullets.get(), sounds.get(), log.get()); }

    // The log's active lines, oldest first.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (int i = 0; i < log->GetCapacity(); ++i) {
            char text[256] = {};
            BYTE r = 0, g = 0, b = 0;
            log->GetLine(i, text, &r, &g, &b);
            if (std::strcmp(text, " ") != 0 && text[0]) out.emplace_back(text);  // " " is a line not shown
        }
        return out;
    }
    // The colour of the newest line whose text is given, as 0xRRGGBB, or -1.
    long ColourOf(const std::string& line) {
        long found = -1;
        for (int i = 0; i < log->GetCapacity(); ++i) {
            char text[256] = {};
            BYTE r = 0, g = 0, b = 0;
            log->GetLine(i, text, &r, &g, &b);
            if (line == text) found = (long(r) << 16) | (long(g) << 8) | long(b);
        }
        return found;
    }
    bool BulletActive(int slot, int bullet) { return bullets->GetBullet(slot, bullet).IsActive(); }
    bool EnginePlaying(int slot) { return sounds->GetLoop(0)->IsVoicePlaying(static_cast<DWORD>(slot)); }
    // Plays of an effect so far, as the round robin has moved (each play advances it by one).
    bool EffectPlaying(int effect) {
        CSoundSegment* s = sounds->GetEffect(effect);
        for (DWORD v = 0; v < s->GetVoiceCount(); ++v)
            if (s->IsVoicePlaying(v)) return true;
        return false;
    }

    Loopback out;  // the process's sound output, before the manager opens it
    CAudioManager audio;
    bool audioOk = false;
    std::unique_ptr<CGameSounds> sounds;
    CChaseCamera camera;
    std::unique_ptr<CPlayerTable> table;
    std::unique_ptr<CBulletSystem> bullets;
    std::unique_ptr<CMessageLog> log;
};

// Encoded bytes of a record.
template <typename M>
std::vector<uint8_t> Bytes(const M& m) {
    auto a = Encoded(m);
    return {a.begin(), a.end()};
}

inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace testsupport
