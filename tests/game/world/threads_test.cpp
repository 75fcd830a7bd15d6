// The player table, the chase camera and the sound set used by a network-side thread while the game
// thread runs its frames; meant for the thread sanitizer, with invariants checked on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "game/GameSounds.h"
#include "game/PlayerTable.h"
#include "support/Loopback.h"
#include "support/Overlap.h"
#include "support/TempDir.h"

using plat::Matrix;
using plat::Vec3;

namespace {

constexpr int kRounds = 400;
// The rounds that meet are 49, 99 and so on up to 399, so 400 rounds give the 8 meetings checked
// at the end.
constexpr int kCatchUpRounds = 50;  // the network side meets a game frame every this many rounds
constexpr auto kTimeLimit = std::chrono::seconds(20);

Matrix Spawn(int i) {
    Matrix r, t;
    plat::MatrixRotationY(&r, 0.7f * float(i));
    plat::MatrixTranslation(&t, 100.0f * float(i), 0, 0);
    return r * t;
}

TEST(WorldThreads, NetworkSideAgainstGameThread) {
    testsupport::Loopback out;
    ASSERT_TRUE(out.ok());
    testsupport::ScopedCwd cwd(VOLTRIX_GAME_DIR);
    // Locals are destroyed in reverse order, so the sound set goes before the manager it was
    // given, and the table before the camera it points to.
    CAudioManager audio;
    ASSERT_EQ(audio.Init(), S_OK);
    CGameSounds sounds(&audio);
    CChaseCamera camera;
    camera.Init(nullptr);
    CPlayerTable table(nullptr, &camera);
    // The level sets its spawn points before the network starts.
    for (int i = 0; i < 8; ++i) table.SetSpawnPoint(i, Spawn(i));

    std::atomic<bool> stop{false};
    std::atomic<int> netRounds{0};
    testsupport::Overlap overlap(kTimeLimit);
    // The lambda captures the locals by reference, so the thread must be joined before they go.
    // From here on only EXPECT is used: an ASSERT that returned early would destroy a joinable
    // std::thread, which ends the process.
    std::thread network([&] {
        overlap.Start();
        for (int round = 0; round < kRounds && !stop && !overlap.Late(); ++round) {
            // However the threads are scheduled, game frames run between the network's rounds.
            if (round % kCatchUpRounds == kCatchUpRounds - 1) overlap.Meet();
            const int slot = round % 8;
            // Only slot 2 ever joins as the local ship. The spawn index runs to 9 on purpose, past
            // the eight defined points: round 18 joins the own ship with index 8.
            table.JoinShip(slot, round, 0, slot == 2 ? TRUE : FALSE, "pilot", round % 10);
            sounds.StartEngine(0, 0, 0, 0, 0, 0, 0, DWORD(slot));
            sounds.PlayAt(1, 2, 3, 2);
            ShipState s;
            s.sequence = uint16_t(round + 1);
            s.world = Spawn((round + 3) % 8);
            s.speed = 150;
            s.angularVelocity = {0.5f, 0.1f, 0};
            // The calls of one round hit different slots. In round 8 slot 0 joins, 1 takes a
            // state, 4 gets ship information, 2 is killed and 5 respawns.
            table.ApplyRemoteState((slot + 1) % 8, s);
            table.SetShipInfo((slot + 4) % 8, Spawn(slot), 120, {}, "info", 1, 2, 0, {}, 0);
            if (table.KillShip((slot + 2) % 8)) sounds.StopEngine(0, DWORD((slot + 2) % 8));
            table.RespawnShip((slot + 5) % 8, round % 8);
            table.SetFrags(slot, round);
            ShipState outgoing;
            table.GetOutgoingState(&outgoing);
            table.TakeRespawnDue();
            char name[32];
            table.GetShipName((slot + 3) % 8, name);
            // strnlen gives the full 32 when it finds no terminator, so this fails on an
            // unterminated name.
            EXPECT_LT(strnlen(name, sizeof name), sizeof name);
            if (round % 50 == 49) table.ResetShip((slot + 6) % 8);
            // Stored after the round's work, so the game loop sees 400 only when the last round is
            // complete.
            netRounds = round + 1;
        }
    });

    const Matrix ownView = Spawn(0), normal = Spawn(1);
    overlap.Start();
    int frames = 0;
    while (netRounds < kRounds && !overlap.Late()) {
        table.SetFrameTime(1.0f / 60);
        camera.SetFrameTime(1.0f / 60);
        Vec3 before[8];
        table.GetAllPositions(before);
        table.SteerLocalShip({1, 0, 0}, 160, 1);
        table.UpdateShips();
        table.TakeSpawnedMask();
        for (int i = 0; i < 8; ++i) {
            if (table.TakeDeathStart(i)) {
                Vec3 at;
                table.GetDeathPosition(i, &at);
                sounds.PlayAt(at.x, at.y, at.z, 0);
            }
            sounds.MoveEngine(before[i].x, before[i].y, before[i].z, 0, 0, 0, 0, DWORD(i));
        }
        Matrix m;
        table.GetLocalMatrix(&m);
        camera.Update(m);
        Matrix rot;
        camera.GetRotation(&rot);
        Vec3 fwd, up;
        table.GetLocalAxes(&fwd, &up);
        table.IsLocalDead();
        table.GetLocalRadius();
        // Kills the own ship from this side in each frame, while the network side respawns slot 2
        // in rounds 5, 13, 21 and so on.
        table.KillLocalShip();
        table.CountActive();
        table.SortRanking();
        char name[32];
        int32_t f, u;
        table.GetRankedEntry(0, name, &f, &u);
        table.RenderShips(ownView, normal);
        const int32_t local = table.GetLocalSlot();
        // The value is -1 until round 2 joins slot 2.
        EXPECT_TRUE(local == -1 || local == 2);
        ++frames;
        overlap.Step();
        std::this_thread::yield();
    }
    overlap.Done();
    // Matters when the time limit ended the loop: the network thread tests the flag before its
    // next round.
    stop = true;
    network.join();
    EXPECT_EQ(netRounds.load(), kRounds) << "the network side did not finish in time";
    EXPECT_EQ(overlap.meetings(), kRounds / kCatchUpRounds) << "too little overlap in " << frames << " frames";
    EXPECT_EQ(table.GetLocalSlot(), 2);
}

}  // namespace
