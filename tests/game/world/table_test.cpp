// CPlayerTable without a device (its models stay empty): joins, the local slot, neutral values
// without a local ship, slots and spawn indices from the network outside 0..7, kills and respawns,
// the scoreboard and the camera snap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "game/PlayerTable.h"
#include "support/MatrixChecks.h"

using plat::Matrix;
using plat::Vec3;
using testsupport::Pose;

namespace {

bool Same(const Matrix& a, const Matrix& b, float tol = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > tol) return false;
    return true;
}

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        camera.Init(nullptr);
        for (int i = 0; i < 8; ++i) table.SetSpawnPoint(i, Spawn(i));
    }
    static Matrix Spawn(int i) { return Pose(0.3f * float(i + 1), {100.0f * float(i + 1), 0, 0}); }
    std::string Name(int32_t slot) {
        char n[32];
        std::memset(n, 'x', sizeof n);
        table.GetShipName(slot, n);
        return std::string(n, strnlen(n, sizeof n));
    }
    CChaseCamera camera;
    CPlayerTable table{nullptr, &camera};
};

TEST_F(TableTest, JoinsIntoEverySlot) {
    EXPECT_EQ(table.GetSlotCount(), 8);
    EXPECT_EQ(table.GetSpawnPointCount(), 8);
    for (int i = 0; i < 8; ++i) table.JoinShip(i, i, 8 - i, i == 5, ("pilot" + std::to_string(i)).c_str(), 7 - i);
    EXPECT_EQ(table.GetLocalSlot(), 5);
    EXPECT_EQ(table.CountActive(), 8);
    EXPECT_EQ(table.GetActiveMask(), 0xFF);
    EXPECT_EQ(table.TakeSpawnedMask(), 0xFF);
    EXPECT_EQ(table.TakeSpawnedMask(), 0);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Name(i), "pilot" + std::to_string(i));
        Matrix m;
        table.GetShipMatrix(i, &m);
        EXPECT_TRUE(Same(m, Spawn(7 - i)));
        EXPECT_TRUE(table.IsShipAlive(i));
        EXPECT_EQ(table.GetShipRadius(i), 20.0f);
    }
    // The camera was snapped onto the own ship's spawn point only.
    EXPECT_TRUE(Same(camera.GetCameraMatrix(), Spawn(2)));
    Matrix local;
    EXPECT_EQ(table.GetLocalMatrix(&local), &local);
    EXPECT_TRUE(Same(local, Spawn(2)));
    // A leaving player frees the slot; the name stays for the "left" message.
    table.ResetShip(3);
    EXPECT_EQ(table.GetActiveMask(), 0xF7);
    EXPECT_EQ(Name(3), "pilot3");
    EXPECT_TRUE(table.GetShipPosition(3) == Vec3());
    EXPECT_EQ(table.GetShipRadius(3), 1.0f);
}

// Without a local ship every local query gives its neutral value and changes nothing.
TEST_F(TableTest, NeutralValuesWithoutLocalShip) {
    table.JoinShip(1, 3, 0, FALSE, "remote", 0);
    EXPECT_EQ(table.GetLocalSlot(), -1);
    EXPECT_TRUE(Same(camera.GetCameraMatrix(), Matrix())) << "a remote join moved the camera";
    EXPECT_EQ(table.IsLocalDead(), 0);
    EXPECT_EQ(table.GetLocalSpeed(), 0.0f);
    EXPECT_EQ(table.GetLocalRadius(), 1.0f);
    EXPECT_EQ(table.TakeLocalSpawned(), 0);
    EXPECT_EQ(table.TakeRespawnDue(), 0);
    EXPECT_EQ(table.KillLocalShip(), 0);
    Vec3 p(9, 9, 9), fwd, up;
    table.GetLocalPosition(&p);
    EXPECT_TRUE(p == Vec3());
    table.GetLocalAxes(&fwd, &up);
    EXPECT_TRUE(fwd == Vec3(0, 0, 1));
    EXPECT_TRUE(up == Vec3(0, 1, 0));
    Matrix m = Pose(1, {1, 2, 3});
    table.GetLocalMatrix(&m);
    EXPECT_TRUE(plat::MatrixIsIdentity(&m));
    m = Pose(1, {1, 2, 3});
    table.GetLocalRotation(&m);
    EXPECT_TRUE(plat::MatrixIsIdentity(&m));
    // The remote ship is there, but radius queries need a local ship.
    EXPECT_EQ(table.GetShipRadius(1), 1.0f);
    ShipState s;
    s.sequence = 77;
    s.speed = 5;
    s.world = Pose(1, {1, 2, 3});
    s.accelerate = 1;
    s.turnInput = {1, 1, 1};
    table.GetOutgoingState(&s);
    EXPECT_EQ(s.accelerate, 0u);
    EXPECT_TRUE(s.turnInput == Vec3());
    EXPECT_EQ(s.sequence, 77) << "the sequence output is left unwritten";
    EXPECT_TRUE(plat::MatrixIsIdentity(&s.world));
    EXPECT_EQ(s.speed, 0.0f);
    int32_t slot = 5, frags = 42;
    char name[32] = "keep";
    float speed = 1, throttle = 2, tx = 3, ty = 4, tz = 5;
    Vec3 av(6, 6, 6);
    DWORD accel = 7;
    table.GetLocalInfo(&slot, name, &frags, &m, &speed, &av, &throttle, &tx, &ty, &tz, &accel);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(frags, 42);
    EXPECT_STREQ(name, "keep");
    // Outputs left untouched.
    Vec3 a(1, 1, 1), b(2, 2, 2);
    table.GetNosePoints(1, &a, &b);
    EXPECT_TRUE(a == Vec3(1, 1, 1));
    EXPECT_TRUE(b == Vec3(2, 2, 2));
    int32_t f = 11, u = 12;
    table.GetRankedEntry(0, name, &f, &u);
    EXPECT_EQ(f, 11);
    EXPECT_STREQ(name, "keep");
    // Steering without a ship does nothing.
    table.SetFrameTime(0.5f);
    table.SteerLocalShip({8, 8, 8}, 160, 1);
    table.UpdateShips();
    EXPECT_EQ(table.GetShipPosition(1).x, Spawn(0).m[3][0]);
}

// Slot numbers and spawn indices that reach the table from records are checked.
TEST_F(TableTest, OutOfRangeSlotsAndSpawnIndices) {
    for (int32_t bad : {-1, 8, 9, 1000, INT32_MIN}) {
        SCOPED_TRACE(bad);
        table.JoinShip(bad, 1, 1, TRUE, "ghost", 0);
        EXPECT_EQ(table.GetLocalSlot(), -1);
        table.RespawnShip(bad, 0);
        EXPECT_EQ(table.KillShip(bad), 0);
        table.ResetShip(bad);
        table.SetFrags(bad, 3);
        table.SetSuicides(bad, 3);
        table.SetShipInfo(bad, Matrix(), 1, {}, "ghost", 1, 1, 0, {}, 0);
        table.ApplyRemoteState(bad, ShipState{});
        EXPECT_EQ(Name(bad), "");
        EXPECT_TRUE(table.GetShipPosition(bad) == Vec3());
        EXPECT_EQ(table.IsShipActive(bad), 0);
        EXPECT_EQ(table.IsShipAlive(bad), 0);
        EXPECT_EQ(table.TakeDeathStart(bad), 0);
        EXPECT_EQ(table.GetShipRadius(bad), 1.0f);
        Matrix m = Pose(1, {1, 1, 1});
        table.GetShipMatrix(bad, &m);
        EXPECT_TRUE(plat::MatrixIsIdentity(&m));
        Vec3 p(1, 1, 1);
        float r = 0;
        table.GetShipSphere(bad, &p, &r);
        table.GetDeathPosition(bad, &p);
        EXPECT_TRUE(p == Vec3());
        table.SetSpawnPoint(bad, Pose(1, {5, 5, 5}));
    }
    EXPECT_EQ(table.CountActive(), 0);
    // Undefined spawn points: the origin, facing +z, for the ship and the camera alike.
    table.SetSpawnPoint(0, Pose(1, {1, 2, 3}));
    for (int32_t bad : {8, -1, 0x7FFFFFFF, -2147483647 - 1}) {
        SCOPED_TRACE(bad);
        table.JoinShip(4, 0, 0, TRUE, "me", 0);
        EXPECT_TRUE(Same(camera.GetCameraMatrix(), Pose(1, {1, 2, 3})));
        table.JoinShip(4, 0, 0, TRUE, "me", bad);
        Matrix m;
        table.GetShipMatrix(4, &m);
        EXPECT_TRUE(plat::MatrixIsIdentity(&m));
        const Matrix cam = camera.GetCameraMatrix();
        EXPECT_TRUE(plat::MatrixIsIdentity(&cam));
        table.RespawnShip(4, 0);
        table.RespawnShip(4, bad);
        table.GetShipMatrix(4, &m);
        EXPECT_TRUE(plat::MatrixIsIdentity(&m));
    }
    // A level that defines fewer points leaves the others identity.
    CPlayerTable fresh(nullptr, &camera);
    fresh.JoinShip(2, 0, 0, FALSE, "x", 6);
    Matrix m;
    fresh.GetShipMatrix(2, &m);
    EXPECT_TRUE(plat::MatrixIsIdentity(&m));
}

TEST_F(TableTest, KillAndRespawnThroughTheTable) {
    table.JoinShip(2, 0, 0, TRUE, "me", 1);
    table.JoinShip(6, 0, 0, FALSE, "other", 3);
    table.SetFrameTime(0.1f);
    table.UpdateShips();  // nose points one move behind
    // Own ship: killed by a crash, then by the server's record: only the first counts.
    EXPECT_EQ(table.KillLocalShip(), 1);
    EXPECT_EQ(table.KillShip(2), 0);
    EXPECT_EQ(table.IsLocalDead(), 1);
    EXPECT_EQ(table.TakeDeathStart(2), 1);
    EXPECT_EQ(table.TakeDeathStart(2), 0);
    EXPECT_EQ(table.IsShipAlive(2), 0);
    EXPECT_EQ(table.IsShipActive(2), 1);
    // The own ship's countdown runs through the table's frame time.
    table.SetFrameTime(1.0f);
    for (int i = 0; i < 3; ++i) {
        table.UpdateShips();
        EXPECT_EQ(table.TakeRespawnDue(), 0);
    }
    table.UpdateShips();
    EXPECT_EQ(table.TakeRespawnDue(), 1);
    // Respawn of the own ship aims the camera at the spawn point.
    camera.SetTarget(Pose(0, {-1, -1, -1}));
    table.RespawnShip(2, 5);
    EXPECT_TRUE(Same(camera.GetCameraMatrix(), Spawn(5)));
    EXPECT_EQ(table.IsLocalDead(), 0);
    EXPECT_EQ(table.TakeLocalSpawned(), 1);
    Matrix m;
    table.GetLocalMatrix(&m);
    EXPECT_TRUE(Same(m, Spawn(5)));
    Vec3 pos;
    table.GetLocalPosition(&pos);
    EXPECT_TRUE(pos == Vec3(Spawn(5).m[3][0], Spawn(5).m[3][1], Spawn(5).m[3][2]));
    Vec3 fwd, up;
    table.GetLocalAxes(&fwd, &up);
    EXPECT_TRUE(fwd == Vec3(Spawn(5).m[2][0], Spawn(5).m[2][1], Spawn(5).m[2][2]));
    Matrix rot;
    table.GetLocalRotation(&rot);
    EXPECT_EQ(rot.m[3][0], 0.0f);
    EXPECT_EQ(rot.m[3][3], 1.0f);
    EXPECT_EQ(rot.m[2][0], Spawn(5).m[2][0]);
    // Remote kill and respawn leave the camera alone.
    Vec3 before;
    table.GetNosePoints(6, &before, &pos);
    EXPECT_EQ(table.KillShip(6), 1);
    Vec3 death;
    table.GetDeathPosition(6, &death);
    EXPECT_TRUE(death == before);
    table.RespawnShip(6, 0);
    EXPECT_TRUE(Same(camera.GetCameraMatrix(), Spawn(5)));
    EXPECT_EQ(table.IsShipAlive(6), 1);
    // StopLocalShip stops a living own ship.
    table.SetFrameTime(0.5f);
    table.SteerLocalShip({}, 160, 1);
    EXPECT_EQ(table.GetLocalSpeed(), 80.0f);
    table.StopLocalShip();
    EXPECT_EQ(table.GetLocalSpeed(), 0.0f);
}

TEST_F(TableTest, RemoteStatesAndShipInformation) {
    table.JoinShip(0, 0, 0, TRUE, "me", 0);
    table.JoinShip(3, 0, 0, FALSE, "other", 2);
    table.ApplyRemoteState(3, 10, Pose(0, {5, 5, 5}), 12, {1, 0, 0}, 3, {0, 1, 0}, 1);
    EXPECT_TRUE(table.GetShipPosition(3) == Vec3(5, 5, 5));
    // A dead ship neither takes the state nor records its number: 11 still applies after respawn.
    table.KillShip(3);
    table.ApplyRemoteState(3, 11, Pose(0, {6, 6, 6}), 12, {}, 3, {}, 1);
    EXPECT_TRUE(table.GetShipPosition(3) == Vec3(5, 5, 5));
    table.RespawnShip(3, 1);
    table.ApplyRemoteState(3, 11, Pose(0, {7, 7, 7}), 12, {}, 3, {}, 1);
    EXPECT_TRUE(table.GetShipPosition(3) == Vec3(7, 7, 7));
    // Ship information makes a slot active with its state, but a dead one stays dead.
    table.KillShip(3);
    table.SetShipInfo(3, Pose(0, {8, 8, 8}), 1, {}, "renamed", 4, 2, 0, {}, 0);
    EXPECT_EQ(table.IsShipActive(3), 1);
    EXPECT_EQ(table.IsShipAlive(3), 0);
    EXPECT_EQ(Name(3), "renamed");
    table.SetShipInfo(5, Pose(0, {9, 9, 9}), 1, {}, "late", 1, 0, 0, {}, 0);
    EXPECT_EQ(table.IsShipAlive(5), 1);
    EXPECT_TRUE(table.GetShipPosition(5) == Vec3(9, 9, 9));
    // The own ship's complete state, as the own-info record needs it.
    table.SetShipInfo(0, Pose(0, {1, 2, 3}), 33, {0.5f, 0, 0}, "me", 7, 1, 2, {4, 5, 6}, 1);
    int32_t slot, frags;
    char name[32];
    Matrix m;
    float speed, throttle, tx, ty, tz;
    Vec3 av;
    DWORD accel;
    table.GetLocalInfo(&slot, name, &frags, &m, &speed, &av, &throttle, &tx, &ty, &tz, &accel);
    EXPECT_EQ(slot, 0);
    EXPECT_STREQ(name, "me");
    EXPECT_EQ(frags, 7);
    EXPECT_EQ(speed, 33.0f);
    EXPECT_EQ(av.x, 0.5f);
    EXPECT_EQ(throttle, 2.0f);
    EXPECT_EQ(tx, 4.0f);
    EXPECT_EQ(ty, 5.0f);
    EXPECT_EQ(tz, 6.0f);
    EXPECT_EQ(accel, 1u);
    ShipState out;
    table.GetOutgoingState(&out);
    EXPECT_EQ(out.sequence, 1);
    EXPECT_EQ(out.speed, 33.0f);
    Vec3 all[8];
    table.GetAllPositions(all);
    EXPECT_TRUE(all[0] == Vec3(1, 2, 3));
    EXPECT_TRUE(all[1] == Vec3());
    EXPECT_TRUE(all[5] == Vec3(9, 9, 9));
}

TEST_F(TableTest, Scoreboard) {
    table.JoinShip(0, 0, 0, TRUE, "me", 0);
    table.ResetShip(0);  // the local slot stays set; the slot itself is free
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table.GetRanking(i), i);
    const struct {
        int slot, frags, suicides;
    } players[] = {{2, 3, 1}, {5, 3, 0}, {6, 4, 2}, {7, 3, 0}};
    for (const auto& p : players) {
        table.JoinShip(p.slot, 0, 0, FALSE, ("p" + std::to_string(p.slot)).c_str(), 0);
        table.SetFrags(p.slot, p.frags);
        table.SetSuicides(p.slot, p.suicides);
    }
    table.SortRanking();
    const int want[] = {6, 5, 7, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table.GetRanking(i), want[i]) << "position " << i;
    // Positions past the active slots keep what they held.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(table.GetRanking(i), i);
    char name[32];
    int32_t f = -1, u = -1;
    table.GetRankedEntry(1, name, &f, &u);
    EXPECT_STREQ(name, "p5");
    EXPECT_EQ(f, 3);
    EXPECT_EQ(u, 0);
    f = -1;
    table.GetRankedEntry(8, name, &f, &u);
    table.GetRankedEntry(-1, name, &f, &u);
    EXPECT_EQ(f, -1);
}

}  // namespace
