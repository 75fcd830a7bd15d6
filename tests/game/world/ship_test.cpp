// CPlayerShip without a device: the sequence rule, kills, the respawn countdown, the flight model and
// which fields join, respawn, reset, ship information and incoming states set or keep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "game/PlayerShip.h"
#include "support/MatrixChecks.h"

using plat::Matrix;
using plat::Vec3;
using testsupport::Pose;

namespace {

// Row 3 of a world matrix is the position and row 2 the forward axis. The tests below read poses
// this way, for example row 2 of an unturned ship is (0, 0, 1).
Vec3 Row(const Matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}
void ExpectVec(const Vec3& got, const Vec3& want, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// One ship with the table's pieces around it.
struct Rig {
    // The ship gets pointers to the rig's own members, so a test can change local, dt or a spawn
    // point after construction and the ship sees it on its next call. Spawn i is turned by 0.5 * i
    // and stands at x = 100 * i, so spawn 2 is Pose(1.0, {200, 10, -50}).
    explicit Rig(int32_t slot = 3, bool own = false) : ship(nullptr, slot, &local, &dt, nullptr, nullptr, spawns) {
        for (int i = 0; i < 8; ++i) spawns[i] = Pose(0.5f * float(i), {100.0f * float(i), 10.0f, -50.0f});
        if (own) local = slot;
    }
    // The slot of the own ship. With -1 no slot matches and the ship counts as remote; setting it
    // to the ship's slot makes it the own one, even in the middle of a test.
    std::atomic<int32_t> local{-1};
    float dt = 0.0f;
    Matrix spawns[8];
    // Must stay the last member: members are built in declaration order and destroyed in reverse,
    // so what the ship points to exists before it and outlives it.
    CPlayerShip ship;
};

// A state with a distinct non-zero value in nearly every field, so a value that was applied can be
// told from a default. The matrix is a pure translation, so the ship faces +z.
ShipState State(uint16_t seq, Vec3 at = {1, 2, 3}) {
    ShipState s;
    s.sequence = seq;
    plat::MatrixTranslation(&s.world, at.x, at.y, at.z);
    s.speed = 42.0f;
    s.angularVelocity = {0.1f, 0.2f, 0.3f};
    s.throttle = 5.0f;
    s.turnInput = {1, 2, 3};
    s.accelerate = 1;
    return s;
}

TEST(PlayerShip, SequenceRule) {
    const struct {
        int stored;
        int incoming;
        bool applied;
        int after;
    } cases[] = {
        {1200, 500, false, 1200},     // lower, no wrap
        {1200, 1200, false, 1200},    // equal
        {1200, 1201, true, 1201},     // higher
        {60000, 5, false, 60000},     // 60000 is not above 60000
        {60001, 999, false, 999},     // wrapped: the number is taken, the values dropped
        {999, 1000, true, 1000},      // ... and the next state applies
        {60001, 1000, false, 60001},  // 1000 is not below 1000
        {65535, 0, false, 0},         // the wrap at 65535
        {0, 1, true, 1},
        {65534, 65535, true, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " <- " + std::to_string(c.incoming));
        Rig rig;
        rig.ship.Join(0, 0, "remote", 0);
        // Join leaves the number at 0, so a stored 0 needs no state. Any other stored number is
        // above 0 and is therefore accepted by the same rule that is under test.
        if (c.stored > 0) rig.ship.ApplyRemoteState(State(uint16_t(c.stored), {7, 7, 7}));
        ASSERT_EQ(rig.ship.GetSequence(), c.stored);
        rig.ship.Update();  // clears the fresh flag
        rig.ship.ApplyRemoteState(State(uint16_t(c.incoming), {9, 9, 9}));
        EXPECT_EQ(rig.ship.GetSequence(), c.after);
        // The first state put the ship at (7, 7, 7) and dt is 0, so only an applied second state
        // can bring it to (9, 9, 9). In the wrapped cases the number changes while position and
        // flag do not.
        EXPECT_EQ(rig.ship.GetPosition() == Vec3(9, 9, 9), c.applied);
        EXPECT_EQ(rig.ship.IsFresh() != 0, c.applied);
        if (c.applied) {
            EXPECT_EQ(rig.ship.GetSpeed(), 42.0f);
        }
    }
    // The own ship ignores incoming states whatever their number.
    Rig own(3, true);
    own.ship.Join(0, 0, "me", 0);
    own.ship.ApplyRemoteState(State(500));
    EXPECT_EQ(own.ship.GetSequence(), 0);
    // The ship still stands at spawn 0, which is (0, 10, -50).
    EXPECT_FALSE(own.ship.GetPosition() == Vec3(1, 2, 3));
}

TEST(PlayerShip, OutgoingSequenceWrapsAndRestartsAtReset) {
    Rig rig(2, true);
    rig.ship.Join(0, 0, "me", 1);
    ShipState s;
    rig.ship.GetOutgoingState(&s);
    // The number is raised before it is written, so the first state sent after a join carries 1
    // and passes a receiver that still holds 0.
    EXPECT_EQ(s.sequence, 1);
    Matrix m;
    rig.ship.GetMatrix(&m);
    EXPECT_EQ(std::memcmp(&s.world, &m, sizeof m), 0);
    // 65534 more calls after the first one bring the number to 65535, the last value before the
    // wrap to 0.
    for (int i = 1; i < 65535; ++i) rig.ship.GetOutgoingState(&s);
    EXPECT_EQ(s.sequence, 65535);
    rig.ship.GetOutgoingState(&s);
    EXPECT_EQ(s.sequence, 0);
    rig.ship.Reset();
    rig.ship.GetOutgoingState(&s);
    EXPECT_EQ(s.sequence, 1);
}

TEST(PlayerShip, KillOfOwnAndRemoteShip) {
    // Own ship facing +z at (0, 0, 100): its previous nose point is (0, 0, 96).
    Rig own(1, true);
    // Replaced before Join, because Join takes the ship's pose and both nose points from the spawn
    // point named by its last argument.
    own.spawns[0] = Pose(0, {0, 0, 100});
    own.ship.Join(0, 0, "me", 0);
    EXPECT_EQ(own.ship.Kill(), 1);
    Matrix m;
    own.ship.GetMatrix(&m);
    // The nose point lies 4 units behind the position along the forward axis: 100 - 4 = 96. An own
    // ship is put there and then 15 units further back, 96 - 15 = 81. The death position is the
    // nose point itself, without the 15.
    ExpectVec(Row(m, 3), {0, 0, 81});
    ExpectVec(Row(m, 2), {0, 0, 1});
    Vec3 death;
    own.ship.GetDeathPosition(&death);
    ExpectVec(death, {0, 0, 96});
    EXPECT_EQ(own.ship.GetSpeed(), 0.0f);
    EXPECT_EQ(own.ship.GetRespawnCountdown(), 3.0f);
    // Reading the marker clears it, so whoever asks first handles the death and a second call gets
    // 0.
    EXPECT_EQ(own.ship.TakeDeathStart(), 1);
    EXPECT_EQ(own.ship.TakeDeathStart(), 0);
    // A second kill changes nothing.
    own.dt = 0.5f;
    own.ship.Update();
    EXPECT_EQ(own.ship.Kill(), 0);
    // One update of 0.5 s took the countdown from 3 to 2.5. A second kill that was not refused
    // would set it back to 3 and push the ship another 15 units away.
    EXPECT_EQ(own.ship.GetRespawnCountdown(), 2.5f);
    own.ship.GetDeathPosition(&death);
    ExpectVec(death, {0, 0, 96});
    Matrix after;
    own.ship.GetMatrix(&after);
    EXPECT_EQ(std::memcmp(&after, &m, sizeof m), 0);

    // Facing +x the ship ends 15 units behind along -x, with its turn stopped.
    Rig turned(1, true);
    turned.spawns[0] = Pose(plat::kPi / 2, {50, 0, 0});
    turned.ship.Join(0, 0, "me", 0);
    // SetState gives the ship a turn rate, so the zero expected after the kill proves that Kill
    // cleared it. It takes pose, speed, rates, name, frags, suicides, throttle, turn input and
    // accelerate flag, in that order.
    turned.ship.SetState(Pose(plat::kPi / 2, {50, 0, 0}), 10, {1, 1, 1}, "me", 0, 0, 0, {}, 0);
    turned.ship.Kill();
    turned.ship.GetMatrix(&m);
    ExpectVec(Row(m, 3), {50 - 4 - 15, 0, 0});
    ExpectVec(turned.ship.GetAngularVelocity(), {0, 0, 0});
    // The pose goes back to the previous nose point in every coordinate: joined facing -z at
    // (30, 40, 100), then moved elsewhere without a refresh of the nose points.
    Rig anywhere(1, true);
    anywhere.spawns[0] = Pose(plat::kPi, {30, 40, 100});
    anywhere.ship.Join(0, 0, "me", 0);
    // SetState changes the pose but leaves the nose points from the join. Those are at z = 100 + 4
    // = 104, since the ship faces -z, and 15 further back gives 119. Nothing of (-500, -600, -700)
    // may show up in the result.
    anywhere.ship.SetState(Pose(plat::kPi, {-500, -600, -700}), 0, {}, "me", 0, 0, 0, {}, 0);
    anywhere.ship.Kill();
    anywhere.ship.GetMatrix(&m);
    ExpectVec(Row(m, 3), {30, 40, 100 + 4 + 15});
    ExpectVec(Row(m, 2), {0, 0, -1});

    // A remote ship keeps its pose and its rates.
    Rig remote(4);
    remote.spawns[0] = Pose(0, {0, 0, 100});
    remote.ship.Join(0, 0, "other", 0);
    remote.ship.SetState(Pose(0, {0, 0, 100}), 10, {1, 1, 1}, "other", 0, 0, 0, {}, 0);
    EXPECT_EQ(remote.ship.Kill(), 1);
    remote.ship.GetMatrix(&m);
    // Only the own ship is moved back by a kill. The death position is still taken from the
    // previous nose point, here 96, so for a remote ship it differs from the pose.
    ExpectVec(Row(m, 3), {0, 0, 100});
    ExpectVec(remote.ship.GetAngularVelocity(), {1, 1, 1});
    remote.ship.GetDeathPosition(&death);
    ExpectVec(death, {0, 0, 96});
    EXPECT_FALSE(remote.ship.IsAlive());
    EXPECT_TRUE(remote.ship.IsActive());
}

TEST(PlayerShip, RespawnCountdownAtHalfSeconds) {
    Rig rig(0, true);
    rig.ship.Join(0, 0, "me", 0);
    rig.ship.Kill();
    rig.dt = 0.5f;
    // Steps of 0.5 are exact in binary, so the values can be compared for equality. At exactly 0
    // the respawn is not yet due; the countdown has to fall below 0 first.
    const float want[] = {2.5f, 2.0f, 1.5f, 1.0f, 0.5f, 0.0f};
    for (float w : want) {
        rig.ship.Update();
        EXPECT_EQ(rig.ship.GetRespawnCountdown(), w);
        EXPECT_EQ(rig.ship.TakeRespawnDue(), 0);
    }
    rig.ship.Update();
    // The seventh update goes below 0, raises the due marker and parks the countdown at -50000.
    // The parked value is not counted down further, so the marker is raised once per death.
    EXPECT_EQ(rig.ship.GetRespawnCountdown(), -50000.0f);
    EXPECT_EQ(rig.ship.TakeRespawnDue(), 1);
    EXPECT_EQ(rig.ship.TakeRespawnDue(), 0);
    for (int i = 0; i < 3; ++i) rig.ship.Update();
    EXPECT_EQ(rig.ship.GetRespawnCountdown(), -50000.0f);
    EXPECT_EQ(rig.ship.TakeRespawnDue(), 0);

    // A remote ship never counts down.
    Rig remote(5);
    remote.ship.Join(0, 0, "other", 0);
    remote.ship.Kill();
    remote.dt = 0.5f;
    for (int i = 0; i < 10; ++i) remote.ship.Update();
    // Kill sets the countdown to 3 for a remote ship too, but updates leave it there, so such a
    // ship never reports a respawn as due by itself.
    EXPECT_EQ(remote.ship.GetRespawnCountdown(), 3.0f);
    EXPECT_EQ(remote.ship.TakeRespawnDue(), 0);
}

// Speed after one steering call of the own ship.
TEST(PlayerShip, FlightSpeeds) {
    // Speed gains throttle * dt. Without the accelerate flag a ship below cruise also gains 220
    // per second: 100 - 200 * 0.1 + 220 * 0.1 = 102. That gain is not clamped, so 199 ends at 221
    // after one step; from 300 only the throttle counts, 300 - 20 = 280. A dead ship's inputs
    // count as zero, and without the flag its speed drops to 0.
    const struct {
        const char* name;
        float speed;
        bool dead;
        float throttle;
        DWORD accelerate;
        float dt;
        float want;
    } cases[] = {
        {"accelerating", 100, false, 160, 1, 0.5f, 180},
        {"accelerating past cruise", 250, false, 160, 1, 0.5f, 330},
        {"coasting above cruise", 300, false, -200, 0, 0.1f, 280},
        {"coasting below cruise", 100, false, -200, 0, 0.1f, 102},
        {"automatic stops at cruise", 199, false, 0, 0, 0.1f, 221},
        {"dt 0", 100, false, 160, 0, 0.0f, 100},
        {"dead without accelerate", 50, true, 160, 0, 0.1f, 0},
        {"dead with accelerate", 50, true, 160, 1, 0.1f, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(2, true);
        rig.ship.Join(0, 0, "me", 0);
        if (c.dead) rig.ship.Kill();
        // Set after the kill, because Kill zeroes an own ship's speed. SetState does not revive
        // the ship, so the dead cases stay dead.
        rig.ship.SetState(Pose(0, {}), c.speed, {}, "me", 0, 0, 0, {}, 0);
        rig.dt = c.dt;
        rig.ship.ApplyControls({8, -8, 8}, c.throttle, c.accelerate);
        EXPECT_NEAR(rig.ship.GetSpeed(), c.want, 1e-3f);
        if (c.dead) ExpectVec(rig.ship.GetAngularVelocity(), {0, 0, 0});
        // The inputs stored are the ones applied (zero while dead); the flag is the caller's.
        char name[32];
        int32_t frags;
        Matrix w;
        float speed, throttle;
        Vec3 av, turn;
        DWORD accel;
        rig.ship.GetInfo(name, &frags, &w, &speed, &av, &throttle, &turn, &accel);
        EXPECT_EQ(throttle, c.dead ? 0.0f : c.throttle);
        ExpectVec(turn, c.dead ? Vec3() : Vec3(8, -8, 8));
        EXPECT_EQ(accel, c.accelerate);
    }
    // Angular velocity: += dt * input, then 5 % survives per second.
    Rig rig(2, true);
    rig.ship.Join(0, 0, "me", 0);
    rig.dt = 0.5f;
    rig.ship.ApplyControls({8, 0, -4}, 0, 1);
    // The input is added first and then damped along with the rest: 8 * 0.5 = 4, times 0.05^0.5 =
    // 0.2236, gives about 0.894. Damping by a power of dt makes the decay independent of the frame
    // rate.
    const float k = std::pow(0.05f, 0.5f);
    ExpectVec(rig.ship.GetAngularVelocity(), {4 * k, 0, -2 * k});
}

// The ship turns about its own axes and then moves along its new forward direction.
TEST(PlayerShip, MovesAlongNewForwardAxis) {
    // The rates are yaw, pitch and roll in that order, in radians per second; positive yaw turns
    // right and positive pitch points down. Speed 10 for one second moves the ship 10 units.
    // Turning comes first: after a quarter turn right from +z it ends at (10, 0, 100), while
    // moving first would give (0, 0, 110).
    const struct {
        const char* name;
        float startYaw;
        Vec3 rates;
        Vec3 forward;
        Vec3 position;
    } cases[] = {
        {"straight", 0, {0, 0, 0}, {0, 0, 1}, {0, 0, 110}},
        {"yaw right", 0, {plat::kPi / 2, 0, 0}, {1, 0, 0}, {10, 0, 100}},
        {"yaw right from facing +x", plat::kPi / 2, {plat::kPi / 2, 0, 0}, {0, 0, -1}, {0, 0, 90}},
        {"pitch down", 0, {0, plat::kPi / 2, 0}, {0, -1, 0}, {0, -10, 100}},
        {"roll keeps forward", 0, {0, 0, plat::kPi / 2}, {0, 0, 1}, {0, 0, 110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(6, true);
        rig.ship.Join(0, 0, "me", 0);
        rig.ship.SetState(Pose(c.startYaw, {0, 0, 100}), 10, c.rates, "me", 0, 0, 0, {}, 1);
        rig.dt = 1.0f;
        rig.ship.Update();
        Matrix m;
        rig.ship.GetMatrix(&m);
        ExpectVec(Row(m, 2), c.forward);
        ExpectVec(Row(m, 3), c.position);
    }
    // dt = 0 leaves pose, rates and speed as they are.
    Rig still(6, true);
    still.ship.Join(0, 0, "me", 0);
    const Matrix start = Pose(0.3f, {5, 6, 7});
    still.ship.SetState(start, 10, {1, 2, 3}, "me", 0, 0, 0, {}, 0);
    // Every input is scaled by dt and the damping factor 0.05^0 is 1, so even full controls must
    // leave no trace in a frame of zero length.
    still.ship.ApplyControls({8, 8, 8}, 160, 0);
    still.ship.Update();
    Matrix m;
    still.ship.GetMatrix(&m);
    for (int r = 0; r < 4; ++r) ExpectVec(Row(m, r), Row(start, r), 1e-5f);
    ExpectVec(still.ship.GetAngularVelocity(), {1, 2, 3});
    EXPECT_EQ(still.ship.GetSpeed(), 10.0f);
}

// A remote ship moves by its last state's rates and inputs; the frame after a state only clears the flag.
TEST(PlayerShip, RemoteDeadReckoning) {
    Rig rig(4);
    rig.ship.Join(0, 0, "other", 0);
    ShipState s = State(1, {0, 0, 0});
    s.speed = 250;
    s.throttle = -200;
    s.accelerate = 0;
    s.angularVelocity = {};
    s.turnInput = {};
    rig.ship.ApplyRemoteState(s);
    rig.dt = 0.1f;
    rig.ship.Update();
    EXPECT_FLOAT_EQ(rig.ship.GetSpeed(), 250);  // fresh: kept as received
    EXPECT_FALSE(rig.ship.IsFresh());
    rig.ship.Update();
    EXPECT_FLOAT_EQ(rig.ship.GetSpeed(), 230);  // dead reckoning with the stored throttle
    Matrix m;
    rig.ship.GetMatrix(&m);
    // The ship moves in both updates, and the second uses the speed already changed in that same
    // update: 250 * 0.1 = 25, then (250 - 200 * 0.1) * 0.1 = 23.
    EXPECT_NEAR(m.m[3][2], 25 + 23, 1e-3f);

    // Dead: the stored throttle becomes -0.5, felt only while the accelerate flag is set.
    for (DWORD accel : {1u, 0u}) {
        Rig dead(4);
        dead.ship.Join(0, 0, "other", 0);
        ShipState d = State(1);
        d.speed = 0;
        d.accelerate = accel;
        dead.ship.ApplyRemoteState(d);
        dead.ship.Kill();
        dead.dt = 1.0f;
        dead.ship.Update();
        // Two updates are needed: the first only clears the fresh flag set by the state, the
        // second applies the stored inputs.
        dead.ship.Update();
        EXPECT_FLOAT_EQ(dead.ship.GetSpeed(), accel ? -0.5f : 0.0f) << "accelerate " << accel;
        // With 5 % left after a second, the largest rate of 0.3 falls to 0.015, inside the
        // tolerance. A turn input of 3 that still counted while dead would leave about 0.165 and
        // fail.
        ExpectVec(dead.ship.GetAngularVelocity(), {0, 0, 0}, 0.02f);
    }
}

TEST(PlayerShip, InactiveQueriesAndFirstState) {
    Rig rig(3);
    char name[32];
    std::memset(name, 'x', sizeof name);
    rig.ship.GetName(name);
    EXPECT_STREQ(name, "");
    Matrix m;
    // Spoiled on purpose, so that the identity must be written by GetMatrix and cannot be left
    // over from before the call.
    m.m[0][1] = 5;
    rig.ship.GetMatrix(&m);
    EXPECT_TRUE(plat::MatrixIsIdentity(&m));
    EXPECT_EQ(rig.ship.GetRadius(), 1.0f);
    EXPECT_TRUE(rig.ship.GetPosition() == Vec3());
    rig.ship.SetState(Pose(0, {5, 6, 7}), 0, {}, "x", 0, 0, 0, {}, 0);
    // SetState made the ship active; Reset makes it inactive again but keeps the stored pose.
    // GetPosition then answers with the origin, while GetSphere still gives the stored position
    // and the real radius of 20.
    rig.ship.Reset();
    EXPECT_TRUE(rig.ship.GetPosition() == Vec3());
    Vec3 pos;
    float radius = 0;
    rig.ship.GetSphere(&pos, &radius);
    EXPECT_EQ(radius, 20.0f);
    ExpectVec(pos, {5, 6, 7});
    // Inactive ships are not updated.
    rig.dt = 1;
    rig.ship.Update();
    rig.ship.GetSphere(&pos, &radius);
    ExpectVec(pos, {5, 6, 7});
    // A name is cut to 31 characters, even from a field without a terminating NUL.
    char field[32];
    // All 32 bytes are filled, leaving no terminator to stop at. The ship keeps 31 characters, and
    // with the closing NUL they just fit the 32-byte buffers that GetName writes to.
    std::memset(field, 'n', sizeof field);
    rig.ship.Join(0, 0, field, 0);
    rig.ship.GetName(name);
    EXPECT_EQ(std::string(name), std::string(31, 'n'));
    EXPECT_EQ(rig.ship.GetRadius(), 20.0f);
}

// Everything a test can see of a ship; taking it consumes the one-shot markers.
struct Snapshot {
    int active, alive, spawned, due, deathStart;
    float countdown, speed, throttle;
    int sequence, frags, suicides, fresh;
    Vec3 angular, turn, prevNose, curNose, death;
    DWORD accelerate;
    std::string name;
    Matrix world;

    // Name and world are read through GetInfo because it returns the stored values of an inactive
    // ship too; GetName and GetMatrix would give an empty name and the identity, hiding that Reset
    // keeps both. The three Take calls clear their markers, so a ship can be captured faithfully
    // only once.
    static Snapshot Take(CPlayerShip& s) {
        Snapshot o{};
        char name[32];
        int32_t frags;
        s.GetInfo(name, &frags, &o.world, &o.speed, &o.angular, &o.throttle, &o.turn, &o.accelerate);
        o.name = name;
        int32_t f, u;
        s.GetScore(&f, &u);
        o.frags = f;
        o.suicides = u;
        o.active = s.IsActive();
        o.alive = s.IsAlive();
        o.countdown = s.GetRespawnCountdown();
        o.sequence = s.GetSequence();
        o.fresh = s.IsFresh();
        s.GetNosePoints(&o.prevNose, &o.curNose);
        s.GetDeathPosition(&o.death);
        o.spawned = s.TakeSpawned();
        o.due = s.TakeRespawnDue();
        o.deathStart = s.TakeDeathStart();
        return o;
    }
};

// Compares each field under its own label, so a failure names the field that an operation wrongly
// changed or kept. Vectors and matrix rows get a tolerance because they come out of trigonometry;
// counters and flags must match exactly.
void ExpectSame(const Snapshot& got, const Snapshot& want) {
    EXPECT_EQ(got.active, want.active) << "active";
    EXPECT_EQ(got.alive, want.alive) << "alive";
    EXPECT_EQ(got.spawned, want.spawned) << "just spawned";
    EXPECT_EQ(got.due, want.due) << "respawn due";
    EXPECT_EQ(got.deathStart, want.deathStart) << "death not yet handled";
    EXPECT_EQ(got.countdown, want.countdown) << "countdown";
    EXPECT_NEAR(got.speed, want.speed, 1e-4f) << "speed";
    EXPECT_EQ(got.throttle, want.throttle) << "throttle";
    EXPECT_EQ(got.sequence, want.sequence) << "sequence";
    EXPECT_EQ(got.frags, want.frags) << "frags";
    EXPECT_EQ(got.suicides, want.suicides) << "suicides";
    EXPECT_EQ(got.fresh, want.fresh) << "fresh";
    EXPECT_EQ(got.accelerate, want.accelerate) << "accelerate";
    EXPECT_EQ(got.name, want.name) << "name";
    for (const auto& [g, w, what] : {std::tuple{got.angular, want.angular, "angular velocity"},
                                     std::tuple{got.turn, want.turn, "turn input"},
                                     std::tuple{got.prevNose, want.prevNose, "previous nose"},
                                     std::tuple{got.curNose, want.curNose, "current nose"},
                                     std::tuple{got.death, want.death, "death position"}}) {
        SCOPED_TRACE(what);
        ExpectVec(g, w);
    }
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE("world row " + std::to_string(r));
        ExpectVec(Row(got.world, r), Row(want.world, r));
    }
}

// An own ship with every field away from its default: dead, respawn due, sequence 5, states set.
void MakeDirty(Rig& rig) {
    // Needs a rig whose ship is the own one, since a remote ship would not count down and its
    // respawn would never be due.
    rig.ship.Join(5, 2, "Before", 1);
    ShipState s;
    for (int i = 0; i < 5; ++i) rig.ship.GetOutgoingState(&s);
    rig.ship.Kill();
    // One step of 4 s takes the countdown from 3 below 0 at once, which raises the due marker and
    // parks the countdown.
    rig.dt = 4.0f;
    rig.ship.Update();
    // Comes last, because Kill clears speed and rates and the update could change the pose. It
    // fills those fields again and sets the fresh flag, while the ship stays dead.
    rig.ship.SetState(Pose(0.2f, {40, 50, 60}), 50, {1, 2, 3}, "Before", 5, 2, 7, {4, 5, 6}, 1);
}

TEST(PlayerShip, FieldsSetAndKept) {
    // The nose point of spawn 2: its position minus 4 times its forward axis. Join and Respawn
    // must set both nose points to it.
    const Vec3 spawnNose = Row(Pose(1.0f, {200, 10, -50}), 3) - Row(Pose(1.0f, {}), 2) * 4.0f;
    const Matrix w3 = Pose(2.0f, {7, 8, 9});
    // Each case runs op on a dirty ship and lets change edit a snapshot of an identical one. A
    // field that change does not mention is thereby expected to keep its old value, so a new field
    // in CPlayerShip needs a decision in all five cases.
    const struct {
        const char* name;
        std::function<void(Rig&)> op;
        std::function<void(Snapshot&)> change;
    } cases[] = {
        {"join", [](Rig& r) { r.ship.Join(9, 4, "After", 2); },
         [&](Snapshot& s) {
             // Join leaves the angular velocity, sequence number, countdown, due marker and death
             // position as they were; a clean start needs a Reset before it.
             s.active = 1, s.alive = 1, s.deathStart = 0, s.name = "After", s.frags = 9, s.suicides = 4, s.fresh = 1;
             s.world = Pose(1.0f, {200, 10, -50});
             s.spawned = 1, s.prevNose = s.curNose = spawnNose;
             s.speed = 0, s.turn = {}, s.throttle = 0, s.accelerate = 0;
         }},
        {"respawn", [](Rig& r) { r.ship.Respawn(2); },
         [&](Snapshot& s) {
             s.world = Pose(1.0f, {200, 10, -50});
             s.spawned = 1, s.prevNose = s.curNose = spawnNose;
             // Unlike Join, Respawn also stops the turn. Name, scores and sequence number stay, so
             // a respawned remote ship goes on comparing incoming numbers with the last one it
             // took.
             s.speed = 0, s.angular = {}, s.alive = 1, s.deathStart = 0, s.turn = {}, s.throttle = 0, s.accelerate = 0;
         }},
        {"reset", [](Rig& r) { r.ship.Reset(); },
         [&](Snapshot& s) {
             // Name and world are missing here because Reset keeps them; the sequence number goes
             // back to 0, so numbering starts over.
             s.active = s.alive = s.fresh = s.due = s.spawned = 0;
             s.deathStart = 0;
             s.frags = s.suicides = s.sequence = 0;
             s.speed = s.countdown = s.throttle = 0;
             s.accelerate = 0;
             s.angular = s.turn = s.prevNose = s.curNose = s.death = {};
         }},
        {"ship information",
         [&](Rig& r) { r.ship.SetState(w3, 77, {9, 8, 7}, "Info", 3, 1, 11, {1, 1, 1}, 0); },
         [&](Snapshot& s) {
             // Ship information activates the ship but does not bring it back to life, and it
             // leaves the sequence number, nose points and death markers alone.
             s.world = w3, s.speed = 77, s.angular = {9, 8, 7}, s.name = "Info", s.frags = 3, s.suicides = 1;
             s.throttle = 11, s.turn = {1, 1, 1}, s.accelerate = 0, s.active = 1, s.fresh = 1;
         }},
        {"incoming state (as a remote ship)",
         [&](Rig& r) {
             // The own ship ignores incoming states, so the rig is switched to remote first.
             // Number 6 is just above the 5 left by MakeDirty and is therefore applied.
             r.local = -1;
             ShipState st;
             st.sequence = 6;
             st.world = w3;
             st.speed = 33;
             st.angularVelocity = {3, 3, 3};
             st.throttle = 12;
             st.turnInput = {2, 2, 2};
             st.accelerate = 0;
             r.ship.ApplyRemoteState(st);
         },
         [&](Snapshot& s) {
             // The state carries no name, score or life: a dead ship stays dead through it, and
             // its nose points are not refreshed either.
             s.sequence = 6, s.world = w3, s.speed = 33, s.angular = {3, 3, 3}, s.throttle = 12;
             s.turn = {2, 2, 2}, s.accelerate = 0, s.fresh = 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two identical rigs are needed because taking a snapshot uses up the markers; with one
        // ship, op would start from markers already cleared.
        Rig before(3, true), rig(3, true);
        MakeDirty(before);
        MakeDirty(rig);
        Snapshot want = Snapshot::Take(before.ship);
        // Guards the starting point: if MakeDirty no longer reached these values, a case that
        // expects a field to be cleared or kept could pass without proving anything.
        ASSERT_EQ(want.due, 1);
        ASSERT_EQ(want.deathStart, 1);
        ASSERT_EQ(want.alive, 0);
        ASSERT_EQ(want.sequence, 5);
        // Taking the snapshot consumed the markers of `before` only; `rig` still has them.
        c.change(want);
        c.op(rig);
        ExpectSame(Snapshot::Take(rig.ship), want);
    }
}

}  // namespace
