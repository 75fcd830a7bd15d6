// A whole match, every process real: the server program; two game clients, this test's own
// CGameApp and a second one in a process of its own (the client driver), both played by scripted
// SDL key events; and the server's protocol clients as further players.
#include <cstdlib>
#include <sstream>

#include "MatchHarness.h"

using namespace apptest;

namespace {

// The second game client, in its own process, told what to do on its standard input.
class SecondClient {
public:
    explicit SecondClient(const GameFolder& folder) {
        // A display of its own, so that the two game windows never take each other's focus.
        const std::string mine = getenv("DISPLAY") ? getenv("DISPLAY") : "";
        if (!display_.name().empty()) setenv("DISPLAY", display_.name().c_str(), 1);
        setenv("VOLTRIX_DRIVER_FOLDER", folder.path().c_str(), 1);
        testsupport::ServerProcess::Start start;
        start.keepDisplay = true;
        process_ = std::make_unique<testsupport::ServerProcess>(start, std::string(VOLTRIX_CLIENT_DRIVER));
        setenv("DISPLAY", mine.c_str(), 1);
    }
    ~SecondClient() {
        if (process_->Alive()) {
            process_->WriteLine("quit");
            process_->WaitLine("ended", 5000ms);
        }
        process_->Stop();
    }
    bool Started() { return process_->WaitLine("started", 15000ms); }
    void Key(SDL_Scancode sc, bool down) {
        process_->WriteLine("key " + std::to_string(static_cast<int>(sc)) + (down ? " 1" : " 0"));
    }
    // Asks for a report and returns it once it arrives ("" after the limit).
    std::string Report() {
        size_t before = Reports().size();
        process_->WriteLine("report");
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> r = Reports();
            if (r.size() > before) return r.back();
            std::this_thread::sleep_for(10ms);
        }
        return "";
    }
    bool Shot(const std::string& file) {
        process_->WriteLine("shot " + file);
        return process_->WaitLine("shot " + file, 5000ms);
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const std::string& l : process_->Lines())
            if (l.rfind("box ", 0) == 0) out.push_back(l);
        return out;
    }

private:
    std::vector<std::string> Reports() {
        std::vector<std::string> out;
        for (const std::string& l : process_->Lines())
            if (l.rfind("report", 0) == 0) out.push_back(l);
        return out;
    }
    PrivateDisplay display_;
    std::unique_ptr<testsupport::ServerProcess> process_;
};

// A report's value after "key=".
std::string Field(const std::string& report, const std::string& key) {
    size_t at = report.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    size_t end = key == "log" ? report.size() : report.find(' ', at);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// "slot:frags:suicides:x,y,z" of a slot in a report, or "".
std::string SlotEntry(const std::string& report, int slot) {
    std::istringstream in(report.substr(0, report.find(" log=")));
    std::string word;
    while (in >> word)
        if (word.rfind(std::to_string(slot) + ":", 0) == 0) return word;
    return "";
}
int Score(const std::string& entry, int which) {  // 1 frags, 2 suicides
    std::istringstream in(entry);
    std::string part;
    for (int i = 0; std::getline(in, part, ':'); ++i)
        if (i == which) return std::atoi(part.c_str());
    return -1;
}
std::string Position(const std::string& entry) {
    return entry.substr(entry.rfind(':') + 1);
}

}  // namespace

TEST_F(MatchTest, AWholeMatchWithTwoGameClients) {
    Join();
    const int tester = Players().GetLocalSlot();
    const std::string picture = std::string(VOLTRIX_BINARY_DIR) + "/test-output/";
    std::filesystem::create_directories(picture);

    GameFolder secondFolder{"127.0.0.1", "Second"};
    SecondClient second(secondFolder);
    ASSERT_TRUE(second.Started());
    // However long the second client takes to start, the tester has not moved meanwhile: the shot
    // below flies through the same part of the station on every machine.
    int secondSlot = -1;
    ASSERT_TRUE(Await([&] {
        secondSlot = std::atoi(Field(second.Report(), "slot").c_str());
        return secondSlot >= 0 && Players().IsShipAlive(secondSlot);
    }));
    EXPECT_TRUE(second.Boxes().empty());

    // The third player puts its ship in front of the tester's guns: a kill for the tester, seen
    // by both game clients with the kill text and the score.
    ProtocolClient& target = Client("Target");
    D3DXMATRIX front = AheadOfLocal(250.0f);
    ASSERT_TRUE(Await([&] {
        Place(target, front);
        return Players().IsShipAlive(target.slot()) != 0;
    }));
    ASSERT_TRUE(ShootOnce());
    ASSERT_TRUE(Until([&] { return !Players().IsShipAlive(target.slot()); })) << "no hit";
    for (int i = 0; i < 6; ++i) Frame(40);
    SavePicture(*app_, "e2e_explosion.png");
    EXPECT_TRUE(Await([&] { return FragsOf(tester) == 1 && LogHas("Target"); }));
    std::string report;
    ASSERT_TRUE(Await([&] {
        report = second.Report();
        return Score(SlotEntry(report, tester), 1) == 1;
    })) << report;
    EXPECT_NE(Field(report, "log").find("Target"), std::string::npos) << report;

    // Each client sees the other's ship move.
    D3DXVECTOR3 a = Players().GetShipPosition(secondSlot);
    std::string seenBefore;
    ASSERT_TRUE(Until([&] {  // the second client learns of the tester from its ship states
        seenBefore = Position(SlotEntry(second.Report(), tester));
        return !seenBefore.empty();
    }));
    std::string seenAfter;
    EXPECT_TRUE(Until([&] {
        seenAfter = Position(SlotEntry(second.Report(), tester));
        return seenAfter != seenBefore;
    })) << seenBefore;
    Run(1500ms);
    D3DXVECTOR3 b = Players().GetShipPosition(secondSlot);
    EXPECT_GT(plat::Vec3Length(b - a), 1.0f);

    // The second client flies into the station: a suicide on both clients.
    second.Key(SDL_SCANCODE_F5, true);
    ASSERT_TRUE(Until([&] {
        report = second.Report();
        return Score(SlotEntry(report, secondSlot), 2) == 1;
    }, 30000ms)) << "second never crashed: " << report;
    second.Key(SDL_SCANCODE_F5, false);
    EXPECT_TRUE(Until(
        [&] {
            Players().SortRanking();
            for (int p = 0; p < 8; ++p) {
                if (Players().GetRanking(p) != secondSlot) continue;
                char name[32];
                int32_t f = 0, s = 0;
                Players().GetRankedEntry(p, name, &f, &s);
                return s == 1;
            }
            return false;
        },
        3000ms));

    // The scoreboard on the tester's screen.
    Key(SDL_SCANCODE_F1, true);
    Run(100ms);
    Key(SDL_SCANCODE_F1, false);
    Frame(20);
    SavePicture(*app_, "e2e_scoreboard.png");

    // Two more players: the tenth frag ends the match on every client.
    ProtocolClient& winner = Client("Winner");
    ProtocolClient& victim = Client("Victim");
    auto ofVictim = [&](const auto& m) { return static_cast<int>(m.slot) == victim.slot(); };
    // The winner really fires at the victim, both out of everyone's way: the server counts a hit
    // only for a bullet fired that can have reached its victim.
    D3DXMATRIX spot, ahead;
    spot.m[3][0] = 90000.0f;
    spot.m[3][1] = 20000.0f;
    ahead = spot;
    ahead.m[3][2] += 300.0f;
    auto placed = [&](ProtocolClient& c, const D3DXMATRIX& m) {
        Place(c, m);
        return c
            .WaitFor<MsgShipState>(
                [&](const MsgShipState& s) {
                    return static_cast<int>(s.slot) == c.slot() && s.world[12] == m.m[3][0] && s.world[14] == m.m[3][2];
                },
                3000ms)
            .has_value();
    };
    ASSERT_TRUE(placed(winner, spot));
    for (int k = 0; k < 10; ++k) {
        victim.ClearReceived();
        if (k > 0) {
            ASSERT_EQ(victim.Send(MsgRespawnRequest{.slot = static_cast<uint32_t>(victim.slot())}), S_OK);
            ASSERT_TRUE(victim.WaitFor<MsgRespawn>(ofVictim, 3000ms));
        }
        ASSERT_TRUE(placed(victim, ahead));
        ASSERT_EQ(winner.Send(MsgShot{.slot = static_cast<uint32_t>(winner.slot()),
                                      .bullet = 0,
                                      .position = {spot.m[3][0], spot.m[3][1], spot.m[3][2]},
                                      .velocity = {0, 0, 1700}}),
                  S_OK);
        ASSERT_EQ(winner.Send(MsgHit{.slot = static_cast<uint32_t>(winner.slot()),
                                     .victim = static_cast<uint32_t>(victim.slot()),
                                     .bullet = 0}),
                  S_OK);
        ASSERT_TRUE(victim.WaitFor<MsgExplosion>(ofVictim, 3000ms)) << k;
        Run(50ms);
    }
    ASSERT_TRUE(Until([&] { return g_NetClient.IsMatchOver() != 0; }));
    EXPECT_TRUE(Until([&] { return Field(second.Report(), "over") == "1"; }));
    Run(1000ms);
    EXPECT_EQ(app_->m_clearColour, 0x00000000u);
    EXPECT_EQ(FragsOf(winner.slot()), 10);
    Frame(20);
    SavePicture(*app_, "e2e_idle_scene.png");
    EXPECT_TRUE(second.Shot(picture + "e2e_idle_scene_second.png"));

    // After the server's pause the next match starts with every score at zero.
    // The pause is the server's real time; the updates here run several times faster than that.
    ASSERT_TRUE(Until([&] { return g_NetClient.IsMatchOver() == 0; }, 3600s, 120s));
    EXPECT_TRUE(Until([&] { return Field(second.Report(), "over") == "0"; }));
    Run(300ms);
    EXPECT_EQ(app_->m_clearColour, 0x00FFFFFFu);
    EXPECT_EQ(FragsOf(winner.slot()), 0);
    EXPECT_EQ(FragsOf(tester), 0);
    report = second.Report();
    EXPECT_EQ(Score(SlotEntry(report, tester), 1), 0) << report;
    EXPECT_EQ(Score(SlotEntry(report, secondSlot), 2), 0) << report;
}
