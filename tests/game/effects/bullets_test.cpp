// The bullet system without a device (the two models stay empty): firing and its interval, the pool,
// spawn geometry, flight and lifetime, remote bullets, the guards against bad records, and the masks
// and steps the collision pass reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>

#include "game/BulletSystem.h"
#include "support/Overlap.h"

namespace {

using plat::Matrix;
using plat::Vec3;

// Matrices here multiply row vectors: rows 0 to 2 are the ship's right, up and forward axes and
// row 3 is its position. The rotation call sets up the whole matrix, so the position has to be
// written after it.
Matrix ShipAt(float yaw, float pitch, float roll, Vec3 at) {
    Matrix m;
    plat::MatrixRotationYawPitchRoll(&m, yaw, pitch, roll);
    m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
    return m;
}

void ExpectNearMatrix(const Matrix& got, const Matrix& want, float tol, const char* what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got.m[r][c], want.m[r][c], tol) << what << " [" << r << "][" << c << "]";
}

Vec3 Row(const Matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

// Each test gets its own system, so no timer or bullet carries over. The ship is turned about all
// three axes and stands off the origin, so a swapped axis or a forgotten translation changes the
// numbers.
struct Bullets : ::testing::Test {
    std::unique_ptr<CBulletSystem> sys = std::make_unique<CBulletSystem>(nullptr);
    Matrix ship = ShipAt(0.7f, 0.3f, 0.2f, {100, 20, 30});
};

// With the fire action held from the start at 64 updates a second: the first shot when 96 x the
// accumulated time reaches 10, then shot i in the first update that sees 10 x (i + 1), the timer
// keeping what it ran past each interval; 12 in flight block further shots until the first expires
// (age exactly 3.0 in update 199), and the timer, never reset by refusals, lets the next one go at
// once; what it gathered meanwhile counts for one update only.
TEST_F(Bullets, FireIntervalAndPoolAsATableOfFireTimes) {
    sys->SetLocalPlayer(3);
    std::map<int, int> shots;
    for (int update = 1; update <= 210; ++update) {
        sys->SetElapsed(1.0f / 64.0f);
        Vec3 start, velocity;
        const int b = sys->Fire(ship, 0.0f, &start, &velocity);
        if (b != -1) shots[update] = b;
        sys->Update();
        if (update == 1) {
            EXPECT_EQ(sys->GetShotTimer(), 1.5f);  // 96 x 1/64
        }
    }
    std::map<int, int> want;
    const int first[12] = {8, 15, 21, 28, 35, 41, 48, 55, 61, 68, 75, 81};
    for (int i = 0; i < 12; ++i) want[first[i]] = i;
    want[200] = 0;
    want[207] = 1;
    EXPECT_EQ(shots, want);
}

// The shot rate is the interval's (9.6 a second) whatever the frame rate: the 12th shot comes 11
// intervals after the first, within one update.
TEST_F(Bullets, FireRateDoesNotDependOnTheFrameRate) {
    for (int rate : {30, 60, 144}) {
        SCOPED_TRACE(rate);
        sys = std::make_unique<CBulletSystem>(nullptr);
        sys->SetLocalPlayer(0);
        std::vector<int> shotUpdates;
        for (int update = 1; update <= 2 * rate && shotUpdates.size() < 12; ++update) {
            sys->SetElapsed(1.0f / static_cast<float>(rate));
            Vec3 start, velocity;
            if (sys->Fire(ship, 0.0f, &start, &velocity) != -1) shotUpdates.push_back(update);
            sys->Update();
        }
        ASSERT_EQ(shotUpdates.size(), 12u);
        const double spanSeconds = static_cast<double>(shotUpdates.back() - shotUpdates.front()) / rate;
        EXPECT_NEAR(spanSeconds, 11 * 10.0 / 96.0, 1.0 / rate);
    }
}

TEST_F(Bullets, BeforeTheOwnJoinNothingFiresOrShows) {
    sys->SetElapsed(1.0f);
    sys->Update();  // timer 96
    Vec3 start(1, 2, 3), velocity(4, 5, 6);
    // The timer is far past 10, so only the missing local slot can cause this refusal. A refused
    // Fire leaves its output arguments alone, while GetBulletStep below overwrites them with
    // zeros.
    EXPECT_EQ(sys->Fire(ship, 0, &start, &velocity), -1);
    EXPECT_EQ(start, Vec3(1, 2, 3));
    sys->SpawnRemote(4, 0, {1, 1, 1}, {0, 0, 100}, ship);
    EXPECT_EQ(sys->GetActiveMask(4), 0u);
    EXPECT_FALSE(sys->GetBullet(4, 0).IsActive());
    Vec3 pos(9, 9, 9), step(9, 9, 9);
    sys->GetBulletStep(0, 4, &pos, &step);
    EXPECT_EQ(pos, Vec3());
    EXPECT_EQ(step, Vec3());
    EXPECT_EQ(sys->GetLocalSlot(), -1);
}

TEST_F(Bullets, SpawnBehindAndAboveATurnedShipAlongItsNose) {
    sys->SetLocalPlayer(0);
    sys->SetElapsed(1.0f);
    sys->Update();
    Vec3 start, velocity;
    // One second has charged the timer to 96. The elapsed time then goes to zero so that the next
    // Update can show a bullet that stays where it was spawned.
    sys->SetElapsed(0.0f);
    ASSERT_EQ(sys->Fire(ship, 50.0f, &start, &velocity), 0);
    const Vec3 up = Row(ship, 1), forward = Row(ship, 2), at = Row(ship, 3);
    const Vec3 wantStart = at + up * 9.0f - forward * 12.0f;
    EXPECT_NEAR(start.x, wantStart.x, 1e-4f);
    EXPECT_NEAR(start.y, wantStart.y, 1e-4f);
    EXPECT_NEAR(start.z, wantStart.z, 1e-4f);
    EXPECT_NEAR(velocity.x, forward.x * 1650.0f, 1e-2f);
    EXPECT_NEAR(velocity.y, forward.y * 1650.0f, 1e-2f);
    EXPECT_NEAR(velocity.z, forward.z * 1650.0f, 1e-2f);

    // The checks after the later updates read this same b, so they rely on it following the live
    // bullet instead of being a snapshot.
    const CBullet& b = sys->GetBullet(0, 0);
    EXPECT_EQ(b.GetPosition(), start);
    Matrix o2 = ship;
    o2.m[3][0] = o2.m[3][1] = o2.m[3][2] = 0;
    Matrix o1 = o2;
    // Only the 3x3 part shrinks. An own bullet's first instance is drawn at 0.6 of the size,
    // whereas a remote one keeps full size.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) o1.m[r][c] *= 0.6f;
    ExpectNearMatrix(b.GetOrientation2(), o2, 1e-6f, "orientation 2");
    ExpectNearMatrix(b.GetOrientation1(), o1, 1e-6f, "orientation 1");
    // The world matrices are set at spawn: a bullet drawn before its first move is in place.
    Matrix t;
    // With row vectors the orientation stands on the left: the model is turned about its own
    // origin first and then moved to the bullet.
    plat::MatrixTranslation(&t, start.x, start.y, start.z);
    ExpectNearMatrix(b.GetWorld1(), o1 * t, 1e-4f, "world 1");
    ExpectNearMatrix(b.GetWorld2(), o2 * t, 1e-4f, "world 2");

    // A zero frame time does not move it; the next update does, and spins both instances.
    sys->Update();
    EXPECT_EQ(sys->GetBullet(0, 0).GetPosition(), start);
    const float dt = 0.125f;
    sys->SetElapsed(dt);
    sys->Update();
    const Vec3 moved = start + velocity * dt;
    EXPECT_NEAR(b.GetPosition().x, moved.x, 1e-3f);
    EXPECT_NEAR(b.GetPosition().z, moved.z, 1e-3f);
    Matrix spin1, spin2;
    // The angles are 3 x 0.125 = 0.375 and 5 x 0.125 = 0.625 radians. With the spin on the left of
    // the old orientation, the bullet turns about its own long axis and not about the world's z
    // axis.
    plat::MatrixRotationZ(&spin1, 3 * dt);
    plat::MatrixRotationZ(&spin2, 5 * dt);
    ExpectNearMatrix(b.GetOrientation1(), spin1 * o1, 1e-5f, "spun orientation 1");
    ExpectNearMatrix(b.GetOrientation2(), spin2 * o2, 1e-5f, "spun orientation 2");
    plat::MatrixTranslation(&t, b.GetPosition().x, b.GetPosition().y, b.GetPosition().z);
    ExpectNearMatrix(b.GetWorld2(), b.GetOrientation2() * t, 1e-3f, "moved world 2");
}

TEST_F(Bullets, LifetimeEndsAtExactlyThreeSeconds) {
    sys->SetLocalPlayer(1);
    sys->SetElapsed(1.0f);
    sys->Update();
    Vec3 start, velocity;
    ASSERT_EQ(sys->Fire(ship, 0, &start, &velocity), 0);
    // Steps of 0.5 are exact in binary, so the ages can be compared for equality: five updates
    // give 2.5 and the sixth reaches 3.0.
    sys->SetElapsed(0.5f);
    for (int i = 0; i < 5; ++i) sys->Update();
    const CBullet& b = sys->GetBullet(1, 0);
    EXPECT_TRUE(b.IsActive());
    EXPECT_EQ(b.GetAge(), 2.5f);
    // Worked out before the last update, because expiry clears the position. The expiring update
    // still moves the bullet first, which is why the world matrices end up here.
    const Vec3 last = b.GetPosition() + velocity * 0.5f;
    sys->Update();
    EXPECT_FALSE(b.IsActive());
    EXPECT_EQ(b.GetAge(), 0.0f);
    EXPECT_EQ(b.GetPosition(), Vec3());
    EXPECT_TRUE(plat::MatrixIsIdentity(&b.GetOrientation1()));
    EXPECT_TRUE(plat::MatrixIsIdentity(&b.GetOrientation2()));
    // The world matrices keep the last place.
    EXPECT_NEAR(b.GetWorld1().m[3][0], last.x, 1e-2f);
    EXPECT_NEAR(b.GetWorld1().m[3][2], last.z, 1e-2f);
}

// Another player's bullet lives as long as an own one, counted from its spawn on this client.
TEST_F(Bullets, ARemoteBulletAlsoLivesThreeSeconds) {
    sys->SetLocalPlayer(2);
    sys->SetElapsed(0.5f);
    sys->Update();  // time before the spawn does not count
    sys->SpawnRemote(5, 7, {10, 20, 30}, {0, 0, 1700}, ship);
    const CBullet& b = sys->GetBullet(5, 7);
    for (int i = 0; i < 5; ++i) sys->Update();
    EXPECT_TRUE(b.IsActive());
    EXPECT_EQ(b.GetAge(), 2.5f);
    sys->Update();
    EXPECT_FALSE(b.IsActive());
}

TEST_F(Bullets, RemoteSpawnAndRemoval) {
    sys->SetLocalPlayer(2);
    const Vec3 p(10, 20, 30), v(0, 0, 1700);
    sys->SpawnRemote(5, 7, p, v, ship);
    const CBullet& b = sys->GetBullet(5, 7);
    ASSERT_TRUE(b.IsActive());
    EXPECT_EQ(b.GetPosition(), p);
    EXPECT_EQ(b.GetVelocity(), v);
    Matrix o = ship;
    o.m[3][0] = o.m[3][1] = o.m[3][2] = 0;
    ExpectNearMatrix(b.GetOrientation1(), o, 0, "remote orientation 1 (full size)");
    ExpectNearMatrix(b.GetOrientation2(), o, 0, "remote orientation 2");
    EXPECT_EQ(b.GetWorld1().m[3][2], 30.0f);
    EXPECT_EQ(sys->GetActiveMask(5), 1u << 7);

    // The echo of an own shot spawns nothing.
    sys->SpawnRemote(2, 0, p, v, ship);
    EXPECT_EQ(sys->GetActiveMask(2), 0u);

    sys->RemoveRemote(5, 7);
    EXPECT_FALSE(b.IsActive());
    // Expiry and ResetBullet clear the position as well, so a zero position is no general sign of
    // an inactive bullet; the active flag is.
    EXPECT_EQ(b.GetPosition(), p);  // only the flag goes

    // Own bullets: RemoveRemote leaves them, RemoveOwn and Remove take them.
    sys->SetElapsed(1.0f);
    sys->Update();
    Vec3 s, vel;
    ASSERT_EQ(sys->Fire(ship, 0, &s, &vel), 0);
    sys->RemoveRemote(2, 0);
    EXPECT_EQ(sys->GetActiveMask(2), 1u);
    sys->RemoveOwn(0);
    EXPECT_EQ(sys->GetActiveMask(2), 0u);
    sys->SpawnRemote(6, 11, p, v, ship);
    sys->Remove(6, 11);
    EXPECT_EQ(sys->GetActiveMask(6), 0u);
    sys->SpawnRemote(6, 3, p, v, ship);
    // Unlike the removals above, this also returns the position to zero.
    sys->ResetBullet(6, 3);
    EXPECT_EQ(sys->GetBullet(6, 3).GetPosition(), Vec3());
}

TEST_F(Bullets, OutOfRangeSlotsAndIndicesAndBadShotsAreIgnored) {
    sys->SetLocalPlayer(0);
    const Vec3 p(10, 20, 30), v(0, 0, 1700);
    const int32_t badSlots[] = {-1, 8, 9, INT_MAX, INT_MIN};
    const int32_t badBullets[] = {-1, 12, 13, 96, INT_MAX, INT_MIN};
    for (int32_t s : badSlots) {
        sys->SpawnRemote(s, 0, p, v, ship);
        sys->RemoveRemote(s, 0);
        sys->Remove(s, 0);
        sys->ResetBullet(s, 0);
        EXPECT_EQ(sys->GetActiveMask(s), 0u);
        Vec3 pos(1, 1, 1), step(1, 1, 1);
        sys->GetBulletStep(0, s, &pos, &step);
        EXPECT_EQ(pos, Vec3());
        EXPECT_EQ(step, Vec3());
        sys->SetLocalPlayer(s);
        EXPECT_EQ(sys->GetLocalSlot(), 0) << s;
    }
    for (int32_t b : badBullets) {
        sys->SpawnRemote(3, b, p, v, ship);
        sys->RemoveRemote(3, b);
        sys->RemoveOwn(b);
        sys->Remove(3, b);
        sys->ResetBullet(3, b);
        Vec3 pos(1, 1, 1), step(1, 1, 1);
        sys->GetBulletStep(b, 3, &pos, &step);
        EXPECT_EQ(pos, Vec3());
    }
    for (int s = 1; s < 8; ++s) EXPECT_EQ(sys->GetActiveMask(s), 0u) << s;

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        Vec3 start, velocity;
        bool kept;
    } shots[] = {
        {{nan, 0, 0}, v, false},        {{0, inf, 0}, v, false},       {{0, 0, -inf}, v, false},
        {p, {0, nan, 0}, false},        {p, {inf, 0, 0}, false},       {p, {0, 0, 10000.5f}, false},
        {p, {6000, 6000, 6000}, false}, {p, {1e30f, 1e30f, 0}, false}, {p, {0, 0, 9999}, true},
        {p, {1800, -300, 200}, true},
    };
    int index = 0;
    for (const auto& shot : shots) {
        sys->SpawnRemote(4, index, shot.start, shot.velocity, ship);
        EXPECT_EQ(sys->GetBullet(4, index).IsActive(), shot.kept) << index;
        ++index;
    }
}

TEST_F(Bullets, MasksAndStepsAsTheCollisionPassReadsThem) {
    sys->SetLocalPlayer(1);
    const Vec3 v(100, -200, 300);
    for (int b : {0, 5, 11}) sys->SpawnRemote(3, b, {float(b), 0, 0}, v, ship);
    sys->SpawnRemote(3, 7, {1000, 2000, 3000}, {8, 16, 32}, ship);
    EXPECT_EQ(sys->GetActiveMask(3), (1u << 0) | (1u << 5) | (1u << 7) | (1u << 11));
    EXPECT_EQ(sys->GetActiveMask(7), 0u);
    EXPECT_EQ(sys->GetBulletsPerPlayer(), 12);

    sys->SetElapsed(0.25f);
    Vec3 pos, step;
    sys->GetBulletStep(7, 3, &pos, &step);  // bullet 7 of slot 3, not bullet 3 of slot 7
    EXPECT_EQ(pos, Vec3(1000, 2000, 3000));
    // The step is velocity x elapsed time: 8, 16, 32 times 0.25 gives 2, 4, 8. All of these are
    // exact in binary, so equality is fair.
    EXPECT_EQ(step, Vec3(2, 4, 8));
    // The step is what this update's move applies.
    sys->Update();
    sys->GetBulletStep(7, 3, &pos, &step);
    EXPECT_EQ(pos, Vec3(1002, 2004, 3008));
}

// The network side spawns and removes while the game thread fires, moves, queries and draws.
TEST_F(Bullets, RemoteCallsFromAnotherThreadWhileTheGameThreadRuns) {
    sys->SetLocalPlayer(0);
    constexpr int kCalls = 20000, kMeetEvery = 2000;
    testsupport::Overlap overlap;
    std::atomic<bool> networkDone{false};
    std::thread network([&] {
        overlap.Start();
        for (int i = 0; i < kCalls; ++i) {
            if (i % kMeetEvery == kMeetEvery - 1) overlap.Meet();  // game frames run in between
            const int slot = 1 + i % 7, b = i % 12;
            if (i % 3 == 2)
                sys->RemoveRemote(slot, b);
            else
                sys->SpawnRemote(slot, b, {float(i), 0, 0}, {0, 0, 1600}, ship);
        }
        networkDone = true;
    });
    overlap.Start();
    int fired = 0;
    for (int frame = 0; !networkDone && frame < 1000000 && !overlap.Late(); ++frame) {
        sys->SetElapsed(0.01f);
        Vec3 s, v;
        if (sys->Fire(ship, 10, &s, &v) != -1) ++fired;
        for (int p = 0; p < 8; ++p) {
            const DWORD mask = sys->GetActiveMask(p);
            for (int b = 0; b < 12; ++b)
                if (mask & (1u << b)) {
                    Vec3 pos, step;
                    sys->GetBulletStep(b, p, &pos, &step);
                    if (p == 0 && b == 3) sys->RemoveOwn(b);
                }
        }
        sys->Update();
        sys->Draw();
        overlap.Step();
    }
    overlap.Done();
    network.join();
    EXPECT_TRUE(networkDone);
    EXPECT_EQ(overlap.meetings(), kCalls / kMeetEvery);
    EXPECT_GT(fired, 0);
}

}  // namespace
