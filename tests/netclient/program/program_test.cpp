// The network client against the real VoltrixGameServer on port 6000, in a network namespace of
// the test's own, with a scripted second player.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "netclient/support/GameWorld.h"
#include "protocol/KillPhrases.h"
#include "server/support/ProtocolClient.h"
#include "server/support/ServerProcess.h"

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a real client against a separate server process, with the test thread standing in for the
// game thread. Each test calls StartServer and Join itself, so it chooses which side comes up
// first. Records the client receives reach the world only through DispatchReceived, so a test
// waits for an effect with PumpUntil, which keeps dispatching. The client holds raw pointers into
// the world, so it is stopped and destroyed before the world goes.
class AgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // The skip returns from SetUp with world and client still null, and TearDown runs all the
        // same, hence its null checks.
        if (!EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << "needs a network namespace of its own: " << why;
        world = std::make_unique<GameWorld>();
        client = std::make_unique<CNetClient>();
        world->Attach(client.get());
        // Host on the first line, nickname on the second. The temporary stream closes at the end
        // of the statement, so the file is complete before Join reads it.
        std::ofstream(dir.file("Voltrix.cfg"), std::ios::binary) << "127.0.0.1\r\nAnn\r\n";
    }
    void TearDown() override {
        if (client) client->Stop();
        bob.reset();
        client.reset();
        if (server) {
            EXPECT_EQ(server->Stop(), 0);
        }
    }
    void StartServer() {
        server = std::make_unique<ServerProcess>();
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(server->WaitLine("Voltrix Server Ready."));
    }
    // The configuration is looked up in the working directory, so that is switched to the
    // temporary one for the call. NET_PENDING only means the attempt has begun; the outcome shows
    // up later while pumping.
    HRESULT Join() {
        ScopedCwd cwd(dir.path());
        return client->hrJoinGame(nullptr);
    }
    // Runs the game thread's drain until pred holds; false after the limit.
    template <typename Pred>
    bool PumpUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // The condition is tested before the clock, so one that already holds succeeds without a
        // dispatch. A condition that is never true turns this into a pump of fixed length.
        auto until = Clock::now() + limit;
        while (!pred()) {
            if (Clock::now() > until) return false;
            client->DispatchReceived();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // ColourOf compares whole lines and gives -1 when none matches; a found colour is never
    // negative.
    bool HasLine(const std::string& line) { return world->ColourOf(line) >= 0; }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<GameWorld> world;
    std::unique_ptr<CNetClient> client;
    std::unique_ptr<ProtocolClient> bob;
};

TEST_F(AgainstServer, JoinsSendsStatesFiresHitsAndSeesTheKill) {
    StartServer();
    ASSERT_EQ(Join(), plat::net::NET_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return world->table->GetLocalSlot() != -1; }));
    const int own = world->table->GetLocalSlot();
    EXPECT_EQ(own, 0);
    EXPECT_EQ(world->table->GetShipPosition(own), SpawnPosition(0));  // the server's first spawn point
    ASSERT_TRUE(server->WaitLine("Ann hooked up to the server."));

    bob = std::make_unique<ProtocolClient>("Bob");
    const int bobSlot = bob->Join();
    ASSERT_EQ(bobSlot, 1);
    ASSERT_TRUE(PumpUntil([&] { return HasLine("Bob entered the game"); }));
    EXPECT_TRUE(world->table->IsShipActive(bobSlot));

    // The server relays every state it stores: Bob counts ours, about five a second.
    bob->ClearReceived();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    size_t states = 0;
    for (const auto& s : bob->All<MsgShipState>())
        if (s.slot == static_cast<uint32_t>(own)) ++states;
    EXPECT_GE(states, 3u) << "in " << std::chrono::duration<double>(Clock::now() - t0).count() << " s";
    EXPECT_LE(states, 7u);

    // A shot at Bob, 300 units ahead of our ship, reaches him; the hit kills Bob and scores for us.
    const plat::Vec3 at = world->table->GetShipPosition(own);
    MsgShipState ahead;
    ahead.slot = static_cast<uint32_t>(bobSlot);
    ahead.sequence = 1;
    ahead.world[12] = at.x, ahead.world[13] = at.y, ahead.world[14] = at.z + 300.0f;
    ASSERT_EQ(bob->Send(ahead), S_OK);
    ASSERT_TRUE(bob->WaitFor<MsgShipState>([&](const MsgShipState& s) { return s.slot == ahead.slot; }));
    client->SendShot(own, 3, at.x, at.y, at.z, 0, 0, 1700);
    auto shot = bob->WaitFor<MsgShot>([&](const MsgShot& s) { return s.slot == static_cast<uint32_t>(own); });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->bullet, 3u);
    client->SendHit(bobSlot, 3);
    const std::string kill = std::string("Bob") + kKillByBulletPhrases[0] + "Ann";
    ASSERT_TRUE(PumpUntil([&] { return HasLine(kill); }));
    EXPECT_TRUE(PumpUntil([&] { return world->table->GetShip(bobSlot)->IsDead(); }));
    int32_t frags = 0, suicides = 0;
    EXPECT_TRUE(PumpUntil([&] {
        world->table->GetShip(own)->GetScore(&frags, &suicides);
        return frags == 1;
    }));

    // Bob's crash is told to us as his suicide and a crash text naming him alone.
    bob->Send(MsgCrash{.slot = static_cast<uint32_t>(bobSlot), .mask = 1u << bobSlot, .value = 1});
    const std::string crash = std::string("Bob") + kKillCrashPhrases[0];
    EXPECT_TRUE(PumpUntil([&] { return HasLine(crash); }));
    EXPECT_TRUE(PumpUntil([&] {
        world->table->GetShip(bobSlot)->GetScore(&frags, &suicides);
        return suicides == 1;
    }));

    // The server going away is noticed; the game runs on.
    EXPECT_EQ(server->Stop(), 0);
    server.reset();
    EXPECT_TRUE(PumpUntil([&] { return HasLine("Lost the connection to the server"); }));
}

TEST_F(AgainstServer, AClientStartedBeforeTheServerStillJoins) {
    ASSERT_EQ(Join(), plat::net::NET_PENDING);
    // Twenty rounds of 50 ms keep the client trying for about a second with nobody on the port.
    for (int i = 0; i < 20; ++i) {  // the launcher starts both at once; the server takes a while
        client->DispatchReceived();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    StartServer();
    EXPECT_TRUE(PumpUntil([&] { return world->table->GetLocalSlot() == 0; }, std::chrono::seconds(10)));
    EXPECT_FALSE(HasLine("Could not connect to the server"));
}

// The next game object in the same process sets the stopped client up again: it joins as a new
// player on a new connection, and the new player's ship state reaches the others.
TEST_F(AgainstServer, AStoppedClientSetUpAgainJoinsAfresh) {
    StartServer();
    ASSERT_EQ(Join(), plat::net::NET_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return world->table->GetLocalSlot() == 0; }));
    ASSERT_TRUE(server->WaitLine("Ann hooked up to the server."));
    client->Stop();
    world.reset();  // one sound output at a time
    world = std::make_unique<GameWorld>();
    world->Attach(client.get());
    ASSERT_EQ(Join(), plat::net::NET_PENDING);
    EXPECT_TRUE(server->WaitLine("Ann disconnected from the server."));
    ASSERT_TRUE(PumpUntil([&] { return world->table->GetLocalSlot() != -1; })) << "no own join";
    const int own = world->table->GetLocalSlot();
    bob = std::make_unique<ProtocolClient>("Bob");
    ASSERT_GE(bob->Join(), 0);
    EXPECT_TRUE(bob->WaitFor<MsgShipState>([&](const MsgShipState& s) { return s.slot == static_cast<uint32_t>(own); }));
}

TEST_F(AgainstServer, AnEarlierPlayerBecomesKnownThroughAnInformationRequest) {
    StartServer();
    bob = std::make_unique<ProtocolClient>("Bob");
    // Bob comes first and takes slot 0, so the client gets slot 1 below.
    ASSERT_EQ(bob->Join(), 0);
    MsgShipState s;
    s.slot = 0;
    s.sequence = 1;
    // An identity rotation with the translation in elements 12 to 14, which gives the position
    // (11, 22, 33) checked at the end.
    s.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 11, 22, 33, 1};
    bob->Send(s);
    ASSERT_EQ(Join(), plat::net::NET_PENDING);
    ASSERT_TRUE(PumpUntil([&] { return world->table->GetLocalSlot() == 1; }));
    // Bob's states arrive for a slot this client does not know: it asks, the server answers.
    for (uint16_t seq = 2; seq < 40 && !world->table->IsShipActive(0); ++seq) {
        // Sequence numbers carry on from the 1 already sent, so each state is newer than the last.
        // From 2 to 39 that is at most 38 tries of about 50 ms, just under two seconds.
        s.sequence = seq;
        bob->Send(s);
        PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(world->table->IsShipActive(0));
    char name[32] = {};
    world->table->GetShipName(0, name);
    EXPECT_STREQ(name, "Bob");
    EXPECT_TRUE(PumpUntil([&] { return world->table->GetShipPosition(0) == plat::Vec3(11, 22, 33); }));
}

TEST_F(AgainstServer, ANinthPlayerIsSentAwayAndRunsOnWithoutAShip) {
    StartServer();
    std::vector<std::unique_ptr<ProtocolClient>> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back(std::make_unique<ProtocolClient>("Pilot" + std::to_string(i)));
        // Slots are handed out in order, so the eight pilots fill 0 to 7.
        ASSERT_EQ(eight.back()->Join(), i);
    }
    // The join still starts normally; being turned away shows only afterwards, as a lost
    // connection.
    ASSERT_EQ(Join(), plat::net::NET_PENDING);
    EXPECT_TRUE(PumpUntil([&] { return HasLine("Lost the connection to the server"); }));
    EXPECT_EQ(world->table->GetLocalSlot(), -1);
    client->SendShot(0, 1, 0, 0, 0, 0, 0, 1);  // sending into a closed connection is harmless
    for (auto& c : eight) EXPECT_FALSE(c->terminated());
}

TEST_F(AgainstServer, NoConfigurationFileOrNoHostMeansNoServer) {
    testsupport::TempDir empty;
    {
        ScopedCwd cwd(empty.path());
        EXPECT_EQ(client->hrJoinGame(nullptr), -1);
    }
    // Opening the stream truncates the file from SetUp. The nickname stays and only the host line
    // is empty, so the missing host alone makes the join fail.
    std::ofstream(dir.file("Voltrix.cfg"), std::ios::binary) << "\r\nAnn\r\n";
    EXPECT_EQ(Join(), -1);
    // Init is never called on this client, so it has no world to apply records to.
    CNetClient notSetUp;
    EXPECT_EQ(notSetUp.hrJoinGame(nullptr), -1);
}

}  // namespace
