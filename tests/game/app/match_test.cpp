// The game application against the real server program on port 6000, in a network namespace of
// the test's own, with the server's scripted protocol clients as the other players: the join, the
// ships seen both ways, a crash, a ship collision, a bullet hit, and a whole match to its end and
// the restart after the server's pause.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "AppHarness.h"
#include "game/MessageLog.h"
#include "server/support/ProtocolClient.h"
#include "server/support/ServerProcess.h"

using namespace apptest;
using namespace std::chrono_literals;
using testsupport::ProtocolClient;

namespace {

class MatchTest : public AppTest {
protected:
    void SetUp() override {
        std::string why;
        if (!testsupport::EnterOwnNetworkNamespace(&why)) {
            GTEST_SKIP() << "needs a network namespace: " << why;
        }
        AppTest::SetUp();
        if (!started_) return;
        server_ = std::make_unique<testsupport::ServerProcess>();
        ASSERT_TRUE(server_->started());
        ASSERT_TRUE(server_->WaitLine("Voltrix Server Ready."));
    }
    void TearDown() override {
        AppTest::TearDown();
        clients_.clear();
        if (server_) {
            EXPECT_EQ(server_->Stop(), 0);
        }
    }
    // Starts the game as "Tester" and runs updates until its own ship has joined.
    void Join() {
        Start(folder_);
        ASSERT_TRUE(Until([&] { return Players().GetLocalSlot() >= 0 && Players().IsShipActive(Players().GetLocalSlot()); }))
            << "no own join";
        EXPECT_TRUE(Boxes().empty());
    }
    ProtocolClient& Client(const std::string& name) {
        clients_.push_back(std::make_unique<ProtocolClient>(name));
        EXPECT_GE(clients_.back()->Join(), 0) << name;
        return *clients_.back();
    }
    // Runs play updates of 20 ms (and every fifth one drawn) until done() or the wall-clock limit.
    template <typename F>
    bool Until(F done, std::chrono::milliseconds limit = 8000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            if (i % 5 == 0)
                Frame(20);
            else
                Update(0.02f);
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void Run(std::chrono::milliseconds span) {
        Until([] { return false; }, span);
    }
    // The observer's ship state: a pose in the station, sent as its client would.
    void Place(ProtocolClient& c, const D3DXMATRIX& world) {
        MsgShipState st;
        st.slot = static_cast<uint32_t>(c.slot());
        st.sequence = ++sequence_;
        std::memcpy(st.world.data(), &world.m[0][0], sizeof(float) * 16);
        st.speed = 0;
        EXPECT_EQ(c.Send(st), S_OK);
    }
    // The local ship's pose moved along its own forward axis.
    D3DXMATRIX AheadOfLocal(float distance) {
        D3DXMATRIX m;
        Players().GetLocalMatrix(&m);
        D3DXVECTOR3 f(m.m[2][0], m.m[2][1], m.m[2][2]);
        m.m[3][0] += f.x * distance;
        m.m[3][1] += f.y * distance;
        m.m[3][2] += f.z * distance;
        return m;
    }
    bool LogHas(const std::string& part) {
        for (int i = 0; i < app_->m_messageLog->GetCapacity(); ++i) {
            char text[256] = "";
            BYTE r, g, b;
            app_->m_messageLog->GetLine(i, text, &r, &g, &b, sizeof text);
            if (std::string(text).find(part) != std::string::npos) return true;
        }
        return false;
    }
    int32_t FragsOf(int slot) {
        Players().SortRanking();
        for (int p = 0; p < 8; ++p) {
            char name[32] = "";
            int32_t frags = -1, suicides = -1;
            Players().GetRankedEntry(p, name, &frags, &suicides);
            if (Players().GetRanking(p) == slot) return frags;
        }
        return -1;
    }

    GameFolder folder_{"127.0.0.1", "Tester"};
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::vector<std::unique_ptr<ProtocolClient>> clients_;
    uint16_t sequence_ = 0;
};

template <typename M>
size_t CountOf(ProtocolClient& c, std::function<bool(const M&)> pred) {
    size_t n = 0;
    for (const M& m : c.All<M>())
        if (pred(m)) ++n;
    return n;
}

}  // namespace

TEST_F(MatchTest, JoinsAndEachSideSeesTheOtherMove) {
    Join();
    const int local = Players().GetLocalSlot();
    ProtocolClient& other = Client("Observer");
    // The own ship's states reach the others, moving.
    Key(SDL_SCANCODE_F5, true);
    Run(1500ms);
    Key(SDL_SCANCODE_F5, false);
    auto states = other.WaitCount<MsgShipState>(3, 3000ms);
    std::vector<MsgShipState> mine;
    for (const MsgShipState& s : states)
        if (static_cast<int>(s.slot) == local) mine.push_back(s);
    ASSERT_GE(mine.size(), 2u);
    EXPECT_NE(mine.front().world[12] + mine.front().world[13] + mine.front().world[14],
              mine.back().world[12] + mine.back().world[13] + mine.back().world[14]);
    // The other player's ship appears where its client put it.
    D3DXMATRIX there = AheadOfLocal(300.0f);
    ASSERT_TRUE(Until([&] {
        Place(other, there);
        return Players().IsShipAlive(other.slot()) != 0;
    }));
    Run(300ms);
    D3DXVECTOR3 p = Players().GetShipPosition(other.slot());
    EXPECT_NEAR(p.x, there.m[3][0], 1.0f);
    EXPECT_NEAR(p.z, there.m[3][2], 1.0f);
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
    EXPECT_TRUE(Until([&] { return Players().IsLocalDead() == 0; }, 8000ms));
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
    Run(500ms);
    EXPECT_EQ(CountOf<MsgExplosion>(other, collided), 1u);
    EXPECT_FALSE(Players().IsShipAlive(other.slot()));  // the server's record blew up the other ship too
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
    Key(SDL_SCANCODE_F6, true);
    ASSERT_TRUE(Until([&] { return !Players().IsShipAlive(other.slot()); }, 5000ms)) << "no hit";
    Key(SDL_SCANCODE_F6, false);
    for (int i = 0; i < 8; ++i) Frame(40);
    SavePicture(*app_, "game_explosion.png");
    auto killed = [&](const MsgExplosion& e) { return static_cast<int>(e.slot) == other.slot(); };
    ASSERT_TRUE(other.WaitFor<MsgExplosion>(killed, 3000ms));
    Run(500ms);
    EXPECT_EQ(CountOf<MsgExplosion>(other, killed), 1u);
    auto score = other.WaitFor<MsgScore>([&](const MsgScore& s) { return static_cast<int>(s.slot) == local; });
    ASSERT_TRUE(score);
    EXPECT_EQ(score->frags, 1);
    EXPECT_TRUE(Until([&] { return FragsOf(local) == 1; }, 2000ms));
    // The shots themselves were relayed to the other player.
    EXPECT_GE(other.All<MsgShot>().size(), 1u);
}

TEST_F(MatchTest, TheTenthFragEndsTheMatchAndTheNextStartsAtZero) {
    Join();
    const int local = Players().GetLocalSlot();
    ProtocolClient& winner = Client("Winner");
    ProtocolClient& victim = Client("Victim");
    D3DXMATRIX away = AheadOfLocal(400.0f);
    for (int k = 0; k < 10; ++k) {
        if (k > 0) {
            ASSERT_EQ(victim.Send(MsgRespawnRequest{.slot = static_cast<uint32_t>(victim.slot())}), S_OK);
            ASSERT_TRUE(victim.WaitCount<MsgRespawn>(static_cast<size_t>(k), 3000ms).size() >= static_cast<size_t>(k));
        }
        ASSERT_EQ(winner.Send(MsgHit{.slot = static_cast<uint32_t>(winner.slot()),
                                     .victim = static_cast<uint32_t>(victim.slot()),
                                     .bullet = 0}),
                  S_OK);
        ASSERT_TRUE(winner.WaitCount<MsgExplosion>(static_cast<size_t>(k + 1), 3000ms).size() >=
                    static_cast<size_t>(k + 1));
        Place(victim, away);
        Run(100ms);
    }
    ASSERT_TRUE(Until([&] { return g_NetClient.IsMatchOver() != 0; }, 5000ms));
    Run(500ms);
    EXPECT_EQ(app_->m_clearColour, 0x00000000u);
    D3DXMATRIX ring = app_->m_firstRing;
    Run(200ms);
    EXPECT_NE(std::memcmp(&ring, &app_->m_firstRing, sizeof ring), 0);  // the idle scene turns
    Frame(20);
    SavePicture(*app_, "game_idle_scene.png");
    EXPECT_EQ(FragsOf(winner.slot()), 10);
    (void)local;
    // The server's pause, then every slot restarts with zero scores.
    ASSERT_TRUE(Until([&] { return g_NetClient.IsMatchOver() == 0; }, 50000ms));
    Run(300ms);
    EXPECT_EQ(app_->m_clearColour, 0x00FFFFFFu);
    EXPECT_EQ(FragsOf(winner.slot()), 0);
}
