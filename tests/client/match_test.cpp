// The game application against the real server, the protocol clients as the other players: the
// join, the ships seen both ways, a crash, a ship collision and a bullet hit.
#include "MatchHarness.h"

using namespace apptest;

TEST_F(MatchTest, JoinsAndEachSideSeesTheOtherMove) {
    Join();
    const int local = Players().GetLocalSlot();
    ProtocolClient& other = Client("Observer");
    // The own ship's states reach the others, moving.
    auto mine = [&] {
        std::vector<MsgShipState> m;
        for (const MsgShipState& s : other.All<MsgShipState>())
            if (static_cast<int>(s.slot) == local) m.push_back(s);
        return m;
    };
    auto moved = [&] {
        std::vector<MsgShipState> m = mine();
        return m.size() >= 2 && m.front().world[12] + m.front().world[13] + m.front().world[14] !=
                                    m.back().world[12] + m.back().world[13] + m.back().world[14];
    };
    Key(SDL_SCANCODE_F5, true);
    EXPECT_TRUE(Until(moved, 8000ms)) << mine().size() << " own states seen";
    Key(SDL_SCANCODE_F5, false);
    // The other player's ship appears where its client put it.
    D3DXMATRIX there = AheadOfLocal(300.0f);
    ASSERT_TRUE(Until([&] {
        Place(other, there);
        return Players().IsShipAlive(other.slot()) != 0;
    }));
    Run(300ms);  // the records still on their way land meanwhile
    D3DXVECTOR3 p = Players().GetShipPosition(other.slot());
    // Between two states the other ship flies on by itself.
    EXPECT_LT(plat::Vec3Length(p - D3DXVECTOR3(there.m[3][0], there.m[3][1], there.m[3][2])), 100.0f);
    EXPECT_TRUE(LogHas("Observer entered the game"));
    Frame(20);
    SavePicture(*app_, "game_remote_ship.png");
}

TEST_F(MatchTest, ACrashIntoTheStationIsOneSuicide) {
    Join();
    const int local = Players().GetLocalSlot();
    ProtocolClient& other = Client("Observer");
    Key(SDL_SCANCODE_F5, true);
    ASSERT_TRUE(Until([&] { return Players().IsLocalDead() != 0; }, 20000ms)) << "never reached a wall";
    Key(SDL_SCANCODE_F5, false);
    auto crashed = [&](const MsgExplosion& e) { return static_cast<int>(e.slot) == local; };
    ASSERT_TRUE(other.WaitFor<MsgExplosion>(crashed, 3000ms));
    Run(1000ms);
    EXPECT_EQ(CountOf<MsgExplosion>(other, crashed), 1u);
    auto e = other.WaitFor<MsgExplosion>(crashed);
    EXPECT_EQ(e->mask, 1u << local);
    EXPECT_EQ(e->value, 1);  // the first suicide
    // The dead own ship shows the scoreboard; the death's explosion and the fog follow.
    Frame(20);
    SavePicture(*app_, "game_crash_scoreboard.png");
    // After the countdown the client asks for a respawn and flies again.
    EXPECT_TRUE(Until([&] { return Players().IsLocalDead() == 0; }));
}

TEST_F(MatchTest, TwoShipsThatMeetBothExplode) {
    Join();
    const int local = Players().GetLocalSlot();
    ProtocolClient& other = Client("Observer");
    ASSERT_EQ((local + other.slot()) % 2, 1) << "the lower slot tests a pair of mixed parity";
    ASSERT_LT(local, other.slot());
    D3DXMATRIX close = AheadOfLocal(25.0f);
    ASSERT_TRUE(Until([&] {
        Place(other, close);
        return Players().IsLocalDead() != 0;
    }));
    auto collided = [&](const MsgExplosion& e) { return static_cast<int>(e.slot) == local; };
    auto e = other.WaitFor<MsgExplosion>(collided, 3000ms);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->mask, (1u << local) | (1u << other.slot()));
    EXPECT_EQ(e->value, 0);
    // The server's record blows up the other ship too.
    EXPECT_TRUE(Until([&] { return !Players().IsShipAlive(other.slot()); }));
    Run(500ms);
    EXPECT_EQ(CountOf<MsgExplosion>(other, collided), 1u);
}

TEST_F(MatchTest, AnOwnBulletThatReachesAShipSendsOneHit) {
    Join();
    const int local = Players().GetLocalSlot();
    ProtocolClient& other = Client("Observer");
    D3DXMATRIX target = AheadOfLocal(250.0f);
    ASSERT_TRUE(Until([&] {
        Place(other, target);
        return Players().IsShipAlive(other.slot()) != 0;
    }));
    Frame(20);
    SavePicture(*app_, "game_flight_view.png");
    ASSERT_TRUE(ShootOnce());
    ASSERT_TRUE(Until([&] { return !Players().IsShipAlive(other.slot()); })) << "no hit";
    for (int i = 0; i < 8; ++i) Frame(40);
    SavePicture(*app_, "game_explosion.png");
    auto killed = [&](const MsgExplosion& e) { return static_cast<int>(e.slot) == other.slot(); };
    ASSERT_TRUE(other.WaitFor<MsgExplosion>(killed, 3000ms));
    Run(500ms);
    EXPECT_EQ(CountOf<MsgExplosion>(other, killed), 1u);
    auto score = other.WaitFor<MsgScore>([&](const MsgScore& s) { return static_cast<int>(s.slot) == local; });
    ASSERT_TRUE(score);
    EXPECT_EQ(score->frags, 1);
    EXPECT_TRUE(Until([&] { return FragsOf(local) == 1; }));
    // The shot itself was relayed to the other player.
    EXPECT_TRUE(other.WaitFor<MsgShot>());
}


TEST_F(MatchTest, HeldFireShootsAtTheIntervalAndEachShotIsRelayed) {
    Join();
    const int local = Players().GetLocalSlot();
    ProtocolClient& other = Client("Observer");
    Run(200ms);
    Key(SDL_SCANCODE_F6, true);
    // One second of game time in updates of 20 ms: the shot timer grows by 96 x 0.02 per update and
    // fires at 10, so every sixth update shoots.
    for (int i = 0; i < 50; ++i) Update(0.02f);
    Key(SDL_SCANCODE_F6, false);
    auto mine = [&] {
        size_t n = 0;
        for (const MsgShot& s : other.All<MsgShot>())
            if (static_cast<int>(s.slot) == local) ++n;
        return n;
    };
    EXPECT_TRUE(Until([&] { return mine() >= 8; }));
    Run(300ms);
    EXPECT_GE(mine(), 8u);
    EXPECT_LE(mine(), 10u);
}

TEST_F(MatchTest, WhenTheServerGoesTheOthersGoTooAndADeadPlayerIsToldWhy) {
    Join();
    ProtocolClient& other = Client("Observer");
    ASSERT_TRUE(Until([&] { return Players().IsShipActive(other.slot()) != 0; })) << "the other player never showed";
    Players().KillLocalShip();
    Frame(20);
    // The band above the scoreboard where the reason goes: cleared before, written after.
    auto reasonPixels = [&] {
        std::vector<uint32_t> px;
        UINT w = 0, h = 0;
        if (!app_->m_device->ReadBackBuffer(&px, &w, &h)) return -1;
        const int top = static_cast<int>(h) / 2 - 10 * Players().CountActive() - 60;
        int n = 0;
        for (int y = std::max(0, top); y < std::min<int>(static_cast<int>(h), top + 20); ++y)
            for (UINT x = w / 4; x < 3 * w / 4; ++x) {
                const uint32_t c = px[static_cast<size_t>(y) * w + x];
                const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
                if (r > 200 && g > 60 && g < 150 && b < 80) ++n;
            }
        return n;
    };
    const int before = reasonPixels();

    EXPECT_EQ(server_->Stop(), 0);
    ASSERT_TRUE(Until([&] { return LogHas("Lost the connection to the server"); })) << "the end went unnoticed";
    EXPECT_FALSE(Players().IsShipActive(other.slot()));
    EXPECT_EQ(Players().CountActive(), 1);
    EXPECT_TRUE(Players().IsLocalDead());
    // The game runs on, and the scoreboard of the dead player says why nothing happens.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Frame(20), S_OK);
    EXPECT_GT(reasonPixels(), before + 20);
    SavePicture(*app_, "game_connection_lost.png");
}
