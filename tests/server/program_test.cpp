// The real VoltrixGameServer in its plain face on port 6000, in a network namespace of its own,
// played by scripted protocol clients.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "platform/net/Frame.h"
#include "server/support/ProtocolClient.h"
#include "server/support/ServerProcess.h"

using namespace testsupport;

namespace {

class ServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip returns from SetUp and the test body does not run, but TearDown still does, with
        // server left null.
        if (!EnterOwnNetworkNamespace(&why))
            GTEST_SKIP() << "needs a network namespace of its own (unshare -n) to use port 6000: " << why;
        server = std::make_unique<ServerProcess>();
        ASSERT_TRUE(server->started());
        // Clients may connect only after this line; the listening line is printed before it.
        ASSERT_TRUE(server->WaitLine("Voltrix Server Ready."));
    }
    void TearDown() override {
        // Destroying the clients closes their sessions before the server is asked to stop.
        clients.clear();
        // Null after a skipped SetUp, or when the test has stopped the server itself and reset the
        // pointer.
        if (server) {
            EXPECT_EQ(server->Stop(), 0);
        }
    }
    // Each client lives behind its own pointer, so a returned reference stays valid while the
    // vector grows with later calls. It ends at TearDown.
    ProtocolClient& Client(const std::string& name) {
        clients.push_back(std::make_unique<ProtocolClient>(name));
        return *clients.back();
    }
    ProtocolClient& Joined(const std::string& name) {
        ProtocolClient& c = Client(name);
        // ASSERT needs a void function, so a failed join is only recorded here and the test goes
        // on with slot -1.
        EXPECT_GE(c.Join(), 0) << name;
        return c;
    }
    // Every honest client still gets every guaranteed record: a respawn request is answered to all.
    void ExpectHonestPlay(std::vector<ProtocolClient*> honest, int rounds) {
        for (int r = 0; r < rounds; ++r) {
            // The asker rotates: two clients over five rounds ask in the order 0, 1, 0, 1, 0.
            ProtocolClient& asker = *honest[r % honest.size()];
            // The asker's count is the yardstick for all, so on entry every honest client must
            // hold the same number of respawn records. Clear their records together, or not at all
            // once respawns have come. With before at 3, each client must show exactly 4.
            size_t before = asker.All<MsgRespawn>().size();
            ASSERT_EQ(asker.Send(MsgRespawnRequest{.slot = static_cast<uint32_t>(asker.slot())}), S_OK);
            for (ProtocolClient* c : honest)
                EXPECT_EQ(c->WaitCount<MsgRespawn>(before + 1, 5000ms).size(), before + 1) << c->nickname();
            for (ProtocolClient* c : honest) EXPECT_FALSE(c->terminated()) << c->nickname();
        }
    }

    // Sends a ship state at the given place and waits until the server has stored it (its relay
    // comes back to the sender).
    void Placed(ProtocolClient& c, float x, float y, float z, float speed = 0) {
        MsgShipState st{.slot = static_cast<uint32_t>(c.slot()), .sequence = ++sequence_, .speed = speed};
        st.world[12] = x, st.world[13] = y, st.world[14] = z;
        ASSERT_EQ(c.Send(st), S_OK);
        uint16_t seq = sequence_;
        ASSERT_TRUE(c.WaitFor<MsgShipState>(
            [&](const MsgShipState& s) { return static_cast<int>(s.slot) == c.slot() && s.sequence == seq; }));
    }
    // A shot along +z from where the shooter was placed, then its hit.
    void Shoot(ProtocolClient& shooter, float x, float y, float z, int victim, uint32_t bullet) {
        uint32_t slot = static_cast<uint32_t>(shooter.slot());
        ASSERT_EQ(
            shooter.Send(MsgShot{.slot = slot, .bullet = bullet, .position = {x, y, z}, .velocity = {0, 0, 1700}}),
            S_OK);
        ASSERT_EQ(shooter.Send(MsgHit{.slot = slot, .victim = static_cast<uint32_t>(victim), .bullet = bullet}), S_OK);
    }

    std::unique_ptr<ServerProcess> server;
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    uint16_t sequence_ = 0;
};

// A hand-driven TCP peer for hostile bytes.
struct RawPeer {
    int fd = -1;
    // From 127.0.0.1, or from another loopback address (127.0.0.<from>).
    explicit RawPeer(int from = 1) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (from != 1) {
            sockaddr_in src{};
            src.sin_family = AF_INET;
            src.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(from));
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(GAME_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawPeer() { Close(); }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void Write(const std::vector<uint8_t>& b) { (void)!send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
    void Hello(const std::u16string& name = u"Raw") {
        plat::net::ByteWriter w;
        w.bytes(plat::net::kHelloMagic, 4);
        w.u16(plat::net::kLayerVersion);
        w.guid(APP_GUID);
        w.name(name);
        Write(*plat::net::MakeFrame(plat::net::FRAME_HELLO, w.out.data(), w.out.size()));
    }
    // Without waiting: whether the server has closed or refused it.
    bool Dropped() {
        uint8_t buf[256];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
    // Reads until n bytes have come, the server closed, or the limit passed.
    void ReadAtLeast(size_t n, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        uint8_t buf[512];
        for (size_t got = 0; got < n && std::chrono::steady_clock::now() < until;) {
            ssize_t k = recv(fd, buf, sizeof buf, 0);
            if (k == 0 || (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
            if (k > 0) got += static_cast<size_t>(k);
        }
    }
    bool ClosedByPeer(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        uint8_t buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
        }
        return false;
    }
};

// The installed level's spawn points, where the server knows a ship to be until its first state.
std::vector<Vec3f> SpawnPositions() {
    std::ifstream in(std::string(VOLTRIX_GAME_DIR) + "/Ruvido3/Respawns.txt");
    std::vector<float> v;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "\r") v.push_back(std::stof(line));
    std::vector<Vec3f> points;
    for (size_t i = 0; i + 6 <= v.size() && points.size() < 8; i += 6) points.push_back({v[i], v[i + 1], v[i + 2]});
    points.resize(8);
    return points;
}

TEST_F(ServerProgram, StartsWithItsSetUpLinesAndStopsCleanly) {
    auto lines = server->Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "TCP Protocol Initiated");
    EXPECT_EQ(lines[1], "Server Listening...");
    EXPECT_EQ(lines[2], "Voltrix Server Ready.");
    ProtocolClient& ann = Joined("Ann");
    ASSERT_TRUE(server->WaitLine("Ann hooked up to the server."));
    // Stopped here with Ann still connected, so that the next line can check that the server ends
    // her session.
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_TRUE(ann.WaitTerminated(2000ms));  // told, not left hanging
    // Keeps TearDown from stopping the same process a second time.
    server.reset();
}

TEST_F(ServerProgram, EightPlayersGetSlotsAndTheNinthNone) {
    std::vector<ProtocolClient*> eight;
    for (int i = 0; i < 8; ++i) {
        ProtocolClient& c = Joined("Pilot" + std::to_string(i));
        // Slots are handed out in joining order, lowest first.
        EXPECT_EQ(c.slot(), i);
        eight.push_back(&c);
    }
    ProtocolClient& ninth = Client("Ninth");
    // The ninth does get a session; it is refused a slot afterwards, so being connected is not yet
    // being in the game.
    ASSERT_TRUE(ninth.WaitConnected());
    ASSERT_TRUE(server->WaitLine("A player tried to connect, but server is full."));
    EXPECT_FALSE(
        ninth.WaitFor<MsgPlayerJoined>([](const MsgPlayerJoined& j) { return j.name.View() == "Ninth"; }, 300ms));
    // Told why before it is closed, so its client can say so.
    ASSERT_TRUE(ninth.WaitTerminated(3000ms));
    EXPECT_EQ(ninth.terminationReason(), plat::net::DestroyReason::ServerFull);
    // A client sees its own join and the later ones, not the earlier: slot 0 counts 8 records and
    // slot 7 counts 1.
    for (ProtocolClient* c : eight) EXPECT_EQ(c->WaitCount<MsgPlayerJoined>(8 - c->slot()).size(), 8u - c->slot());
    ExpectHonestPlay(eight, 2);
}

// Players behind one router come from one address, and may all join in the same moment.
TEST_F(ServerProgram, EightPlayersBehindOneAddressJoinAtOnce) {
    std::vector<ProtocolClient*> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(&Client("Pilot" + std::to_string(i)));
    std::vector<std::thread> joining;
    std::vector<int> slots(8, -1);
    for (int i = 0; i < 8; ++i) joining.emplace_back([&, i] { slots[i] = eight[i]->Join(10000ms); });
    for (auto& t : joining) t.join();
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    ExpectHonestPlay(eight, 1);
}

TEST_F(ServerProgram, AMatchToTenFragsPausesFortySecondsAndRestarts) {
    ProtocolClient& ann = Joined("Ann");
    ProtocolClient& bob = Joined("Bob");
    ProtocolClient& cyd = Joined("Cyd");
    Placed(ann, 0, 0, 0);
    for (int i = 0; i < 10; ++i) {
        if (i > 0) {
            ASSERT_EQ(bob.Send(MsgRespawnRequest{.slot = 1}), S_OK);
            ASSERT_EQ(cyd.WaitCount<MsgRespawn>(static_cast<size_t>(i)).size(), static_cast<size_t>(i));
        }
        Placed(bob, 0, 0, 300);
        Shoot(ann, 0, 0, 0, 1, static_cast<uint32_t>(i));
        ASSERT_EQ(cyd.WaitCount<MsgExplosion>(static_cast<size_t>(i + 1)).size(), static_cast<size_t>(i + 1));
    }
    auto over = cyd.WaitFor<MsgMatchOver>();
    ASSERT_TRUE(over);
    auto overAt = *cyd.ArrivalOf<MsgMatchOver>([](const MsgMatchOver&) { return true; });
    EXPECT_EQ(over->slot, 0u);
    EXPECT_EQ(over->frags, 10);
    auto scores = cyd.WaitCount<MsgScore>(9, 2000ms);
    ASSERT_EQ(scores.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(scores[i].frags, i + 1);
    auto texts = cyd.WaitCount<MsgKillText>(10, 2000ms);
    ASSERT_EQ(texts.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(texts[i].kind, KILL_BY_BULLET);
        EXPECT_EQ(texts[i].phrase, i);
        EXPECT_EQ(texts[i].nameA, 1u);
        EXPECT_EQ(texts[i].nameB, 0u);
    }
    for (const auto& ex : cyd.All<MsgExplosion>()) EXPECT_EQ(ex.mask, 2u);

    // The pause on the real clock, then one restart record per slot with the scores at zero.
    auto restarts = cyd.WaitCount<MsgMatchRestart>(3, 45000ms);
    ASSERT_EQ(restarts.size(), 3u);
    auto restartAt = *cyd.ArrivalOf<MsgMatchRestart>([](const MsgMatchRestart&) { return true; });
    EXPECT_GE(restartAt - overAt, 39500ms);
    EXPECT_LE(restartAt - overAt, 42000ms);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(restarts[i].slot, i);
        EXPECT_EQ(restarts[i].frags, 0);
        EXPECT_EQ(restarts[i].suicides, 0);
    }
    EXPECT_EQ(ann.WaitCount<MsgMatchRestart>(3).size(), 3u);
    // A new match: the next kill scores 1 again.
    Placed(ann, 0, 0, 0);
    Placed(bob, 0, 0, 300);
    Shoot(ann, 0, 0, 0, 1, 0);
    auto next = cyd.WaitCount<MsgScore>(10);
    ASSERT_EQ(next.size(), 10u);
    EXPECT_EQ(next[9].frags, 1);
}

TEST_F(ServerProgram, APlayerLeavesAndRejoins) {
    ProtocolClient& ann = Joined("Ann");
    // Held outside the clients list so that the test can end this session early and then join
    // under the same name.
    auto bob = std::make_unique<ProtocolClient>("Bob");
    ASSERT_EQ(bob->Join(), 1);
    bob->Close();
    auto left = ann.WaitFor<MsgPlayerLeft>();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->slot, 1u);
    // Together with the leave record above, this makes sure the server is done with the old
    // session before Bob asks for a slot again.
    ASSERT_TRUE(server->WaitLine("Bob disconnected from the server."));
    ProtocolClient& again = Joined("Bob");
    EXPECT_EQ(again.slot(), 1);
    EXPECT_EQ(ann.WaitCount<MsgPlayerJoined>(2).back().frags, 0);
}

TEST_F(ServerProgram, TheAdministratorsLineReachesEveryPlayer) {
    ProtocolClient& ann = Joined("Ann");
    ProtocolClient& bob = Joined("Bob");
    server->WriteLine("Welcome to the station");
    for (ProtocolClient* c : {&ann, &bob}) {
        auto text = c->WaitFor<MsgAdminText>();
        ASSERT_TRUE(text) << c->nickname();
        EXPECT_EQ(text->text.View(), "Server-Admin: Welcome to the station");
    }
    EXPECT_TRUE(server->WaitLine("Server-Admin: Welcome to the station"));
    server->WriteLine(std::string(200, 'z'));
    // Ending in 'z' tells this text from the welcome line, which is still among Ann's records and
    // ends in 'n'.
    auto longText = ann.WaitFor<MsgAdminText>([](const MsgAdminText& m) { return m.text.View().back() == 'z'; });
    ASSERT_TRUE(longText);
    // The limit counts the whole text. With the 14 characters of "Server-Admin: " in front, 113 of
    // the 200 typed letters fit.
    EXPECT_EQ(longText->text.View().size(), 127u);
}

TEST_F(ServerProgram, HostileClientsDoNotDisturbHonestOnes) {
    ProtocolClient& ann = Joined("Ann");
    ProtocolClient& bob = Joined("Bob");
    std::vector<ProtocolClient*> honest = {&ann, &bob};
    // A fixed seed gives the same junk on each run, so a failure can be repeated.
    std::mt19937 rng(7);

    {  // garbage bytes
        RawPeer p;
        std::vector<uint8_t> junk(2000);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        p.Write(junk);
        EXPECT_TRUE(p.ClosedByPeer(3000ms));
    }
    ExpectHonestPlay(honest, 2);
    {  // an oversized frame after a proper hello
        RawPeer p;
        p.Hello();
        // The length comes first, low byte first: 0x00100000 is 1,048,576 bytes. No body follows,
        // so the server has to refuse on the announced length alone.
        p.Write({0x00, 0x00, 0x10, 0x00, plat::net::FRAME_DATA});
        EXPECT_TRUE(p.ClosedByPeer(3000ms));
    }
    ExpectHonestPlay(honest, 2);
    {  // a wrong application id
        ProtocolClient wrong("Wrong", GAME_PORT, GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
        // The wait also ends on termination, so a refusal gives false without using up the two
        // seconds.
        EXPECT_FALSE(wrong.WaitConnected(2000ms));
        EXPECT_TRUE(wrong.WaitTerminated(2000ms));
    }
    {  // a handshake that never finishes is dropped after its time limit
        RawPeer p;
        // Announces 0x40 = 64 bytes, sends two of them after the type byte and then falls silent
        // with the connection open.
        p.Write({0x40, 0x00, 0x00, 0x00, plat::net::FRAME_HELLO, 'V', 'T'});
        // Played while the handshake is still pending, to show that it blocks nobody.
        ExpectHonestPlay(honest, 2);
        EXPECT_TRUE(p.ClosedByPeer(8000ms));
    }
    {  // a disconnect in the middle of a frame
        RawPeer p;
        p.Hello();
        // The player must exist on the server first, or there would be no disconnect line to wait
        // for below.
        ASSERT_TRUE(server->WaitLine("Raw hooked up to the server."));
        // The header promises 116 bytes, but only five follow the type byte before the close.
        p.Write({116, 0, 0, 0, plat::net::FRAME_DATA, 30, 0, 0, 0, 116});
        p.Close();
        ASSERT_TRUE(server->WaitLine("Raw disconnected from the server."));
    }
    ExpectHonestPlay(honest, 2);
    {  // records claiming another slot, and a crash that tries to take everyone down
        ProtocolClient& eve = Joined("Eve");
        // Eve fills in Ann's slot; the sequence number 5 is what identifies her record at Bob's
        // end.
        MsgShipState st{.slot = static_cast<uint32_t>(ann.slot()), .sequence = 5};
        st.world[0] = 1.f;
        ASSERT_EQ(eve.Send(st), S_OK);
        auto relayed = bob.WaitFor<MsgShipState>([](const MsgShipState& s) { return s.sequence == 5; });
        ASSERT_TRUE(relayed);
        // The server puts the sender's own slot in place of the claimed one.
        EXPECT_EQ(relayed->slot, static_cast<uint32_t>(eve.slot()));
        // 0xFF names all eight slots. Just the sender's bit may come through: if Eve holds slot 2,
        // the mask is 1 << 2 = 4.
        ASSERT_EQ(eve.Send(MsgCrash{.slot = 0, .mask = 0xFF, .value = 1}), S_OK);
        auto ex = bob.WaitFor<MsgExplosion>();
        ASSERT_TRUE(ex);
        EXPECT_EQ(ex->mask, 1u << eve.slot());
        ASSERT_EQ(eve.Send(MsgShot{.slot = 0, .bullet = 3}), S_OK);
        auto shot = bob.WaitFor<MsgShot>();
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->slot, static_cast<uint32_t>(eve.slot()));
        // Built by hand and sent with SendBytes: byte 0 holds the record type, byte 4 the record's
        // size of 40, and byte 12 the bullet index.
        std::vector<uint8_t> badShot(40, 0);
        badShot[0] = MSG_SHOT;
        badShot[4] = 40;
        badShot[12] = 200;  // bullet index out of range
        eve.SendBytes(badShot.data(), badShot.size(), SendMode::Unreliable);
        // The honest round gives a wrongly relayed shot time to reach Bob before its absence is
        // checked.
        ExpectHonestPlay(honest, 1);
        // The one shot is the valid one, bullet 3. A bad one passed on but refused by Bob's
        // decoder would show in undecodable instead.
        EXPECT_EQ(bob.All<MsgShot>().size(), 1u);
        EXPECT_EQ(bob.undecodable(), 0u);
        eve.Close();
    }
    {  // a flood of ship states
        ProtocolClient& flood = Joined("Flood");
        MsgShipState st{.slot = static_cast<uint32_t>(flood.slot())};
        auto bytes = Encoded(st);
        std::atomic<bool> stop{false};
        std::thread t([&] {
            for (int i = 0; i < 100000 && !stop; ++i) flood.SendBytes(bytes.data(), bytes.size(), SendMode::Unreliable);
        });
        // A failed ASSERT inside ExpectHonestPlay returns from that helper only, so the thread is
        // still stopped and joined. An ASSERT written directly between the thread's start and its
        // join would leave the block with a joinable thread and end the whole process.
        ExpectHonestPlay(honest, 5);
        stop = true;
        t.join();
    }
    EXPECT_TRUE(server->Alive());
    EXPECT_EQ(ann.slot(), 0);
    EXPECT_EQ(bob.slot(), 1);
    EXPECT_FALSE(ann.terminated());
    EXPECT_FALSE(bob.terminated());
}

// Thirty-two connections that never finish their handshake, from eight addresses and reopened as
// soon as they are dropped, beside eight honest players joining: every honest player gets a slot.
TEST_F(ServerProgram, AConnectionFloodLocksNoPlayerOut) {
    std::atomic<bool> stop{false};
    std::atomic<int> reopened{0};
    std::thread flood([&] {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 32; ++i) peers.push_back(std::make_unique<RawPeer>(2 + i % 8));
        // Bounds the flood even if the main thread is held up in its joins.
        auto until = std::chrono::steady_clock::now() + 20s;
        while (!stop && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 32; ++i)
                if (peers[i]->Dropped()) {
                    peers[i] = std::make_unique<RawPeer>(2 + i % 8);
                    ++reopened;
                }
            std::this_thread::sleep_for(1ms);
        }
    });
    // Stops and joins the flood on each way out of the test. The ASSERT in the join loop can
    // return early, and destroying a thread that is still joinable ends the process.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } joinFlood{stop, flood};
    // Gives the flood time to take its connections before the first honest player tries.
    std::this_thread::sleep_for(200ms);
    std::vector<ProtocolClient*> honest;
    for (int i = 0; i < 8; ++i) {
        ProtocolClient& c = Client("Pilot" + std::to_string(i));
        // Slots still run 0 to 7, so no unfinished handshake may hold one. The doubled limit
        // leaves room for waiting behind the flood.
        ASSERT_EQ(c.Join(10000ms), i) << c.nickname();
        honest.push_back(&c);
    }
    ExpectHonestPlay(honest, 1);
    EXPECT_GT(reopened, 0);  // the flood was turned away and came back
}

// One client flooding texts and the administrator typing beside it while nobody reads the
// server's standard output: the log never holds up the match, and client texts are capped and
// logged with the sender's name.
TEST_F(ServerProgram, ALogFloodWithAStalledOutputHoldsUpNoOne) {
    ProtocolClient& ann = Joined("Ann");
    ProtocolClient& bob = Joined("Bob");
    ProtocolClient& eve = Joined("Eve");
    ASSERT_TRUE(server->WaitLine("Eve hooked up to the server."));
    server->HoldOutput(true);
    MsgAdminText spam;
    spam.text.Set("Server-Admin: " + std::string(100, 's'));
    for (int i = 0; i < 2000; ++i) eve.Send(spam);
    for (int i = 0; i < 100; ++i) server->WriteLine("notice " + std::to_string(i) + " " + std::string(100, 'n'));
    ExpectHonestPlay({&ann, &bob}, 5);
    // One player's records are handled in order, but in no order with the typed lines: Eve's
    // answered request says that all of her texts were handled, and a line typed after that answer
    // is written after them.
    ASSERT_EQ(eve.Send(MsgRespawnRequest{.slot = static_cast<uint32_t>(eve.slot())}), S_OK);
    ASSERT_TRUE(
        eve.WaitFor<MsgRespawn>([&](const MsgRespawn& m) { return m.slot == static_cast<uint32_t>(eve.slot()); }));
    server->HoldOutput(false);
    ASSERT_TRUE(server->WaitLine("Server-Admin: notice 99 " + std::string(100, 'n')));
    server->WriteLine("notice end");
    ASSERT_TRUE(server->WaitLine("Server-Admin: notice end"));
    auto lines = server->Lines();
    size_t fromEve = std::count(lines.begin(), lines.end(), "Eve: Server-Admin: " + std::string(100, 's'));
    EXPECT_GE(fromEve, 1u);
    EXPECT_LE(fromEve, 10u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), spam.text.View()), 0);  // never as the server's own
}

// One player flooding ship states and shots beside honest players sending at the game's rates:
// what everyone receives from the flooder stays under the cap, and the honest relays come through.
TEST_F(ServerProgram, AFloodingPlayerIsCappedForEveryoneElse) {
    std::vector<ProtocolClient*> honest;
    for (int i = 0; i < 3; ++i) honest.push_back(&Joined("Pilot" + std::to_string(i)));
    ProtocolClient& flood = Joined("Flood");
    ProtocolClient& watch = *honest[0];
    // Drops what came in during the joins, so that the counts below cover the flood alone.
    watch.ClearReceived();
    std::atomic<bool> stop{false};
    // Nothing between here and the join may leave the test early, so this stretch uses no ASSERT.
    std::thread flooder([&] {
        MsgShipState st{.slot = static_cast<uint32_t>(flood.slot())};
        for (int i = 0; i < 200000 && !stop; ++i) {
            flood.Send(st);
            // One shot goes out for every four states, with bullet indexes cycling through 0 to
            // 11.
            if (i % 4 == 0) flood.Send(MsgShot{.slot = 0, .bullet = static_cast<uint32_t>(i % 12)});
            if (i % 64 == 0) std::this_thread::sleep_for(100us);
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 10; ++tick) {  // two seconds at one state per 200 ms each
        for (ProtocolClient* c : honest)
            c->Send(MsgShipState{.slot = static_cast<uint32_t>(c->slot()), .sequence = static_cast<uint16_t>(tick)});
        std::this_thread::sleep_for(200ms);
    }
    stop = true;
    flooder.join();
    // Lets records still under way arrive before the counting.
    std::this_thread::sleep_for(300ms);
    // Measured rather than taken as two seconds, because a slow machine stretches the sleeps and
    // the cap grows with the time.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto states = watch.All<MsgShipState>();
    size_t fromFlood = std::count_if(states.begin(), states.end(), [&](const MsgShipState& s) {
        return s.slot == static_cast<uint32_t>(flood.slot());
    });
    auto shots = watch.All<MsgShot>();
    // 25 a second plus 25 of slack: over 2.3 seconds that is 82.5, cut to 82.
    EXPECT_LE(fromFlood, static_cast<size_t>(25 * seconds + 25));
    // Needs no filter by slot, since the flooder is the only one here who shoots.
    EXPECT_LE(shots.size(), static_cast<size_t>(25 * seconds + 25));
    EXPECT_GT(fromFlood, 0u);
    // The watcher's own states are counted as well, so the server relays a state back to its
    // sender too.
    for (ProtocolClient* c : honest) {
        size_t n = std::count_if(states.begin(), states.end(),
                                 [&](const MsgShipState& s) { return s.slot == static_cast<uint32_t>(c->slot()); });
        EXPECT_GE(n, 8u) << c->nickname();  // ten sent; unreliable, but on loopback they come
    }
    ExpectHonestPlay(honest, 1);
}

// Hostile records against the match rules, each beside honest play.
struct ForgedCase {
    const char* name;
    // Sends the forged records; the checks wait until an honest round has given their effects time
    // to arrive.
    std::function<void(ProtocolClient& eve, ProtocolClient& bob)> act;
    std::function<void(ProtocolClient& eve, ProtocolClient& bob)> check;  // after an honest round trip
};

TEST_F(ServerProgram, ForgedRecordsChangeNoOneElsesScreen) {
    ProtocolClient& ann = Joined("Ann");
    ProtocolClient& bob = Joined("Bob");
    ProtocolClient& eve = Joined("Eve");
    const auto spawns = SpawnPositions();
    auto bit = [](ProtocolClient& c) { return 1u << c.slot(); };
    auto respawned = [&](ProtocolClient& c) {  // where the server put it, once everyone has heard
        std::vector<ProtocolClient*> all = {&ann, &bob, &eve};
        std::vector<size_t> before;
        for (ProtocolClient* p : all) before.push_back(p->All<MsgRespawn>().size());
        EXPECT_EQ(c.Send(MsgRespawnRequest{.slot = static_cast<uint32_t>(c.slot())}), S_OK);
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_GT(all[i]->WaitCount<MsgRespawn>(before[i] + 1).size(), before[i]);
        auto r = c.All<MsgRespawn>();
        return r.empty() ? Vec3f{} : spawns[r.back().spawnPoint];
    };
    std::unique_ptr<RawPeer> half;
    const ForgedCase cases[] = {
        {"honest: a collision right after a respawn, before any state",
         [&](ProtocolClient&, ProtocolClient& b) {
             Vec3f at = respawned(b);
             Placed(ann, at.x + 30, at.y, at.z);
             ann.Send(MsgExplosion{.slot = 0, .mask = bit(ann) | bit(b)});
         },
         [&](ProtocolClient&, ProtocolClient& b) {
             EXPECT_TRUE(
                 b.WaitFor<MsgExplosion>([&](const MsgExplosion& e) { return e.mask == (bit(ann) | bit(b)); }, 2000ms));
         }},
        {"honest: a hit on a ship that has just respawned",
         [&](ProtocolClient&, ProtocolClient& b) {
             Vec3f at = respawned(b);
             Placed(ann, at.x, at.y, at.z - 300);
             Shoot(ann, at.x, at.y, at.z - 300, b.slot(), 7);
         },
         [&](ProtocolClient&, ProtocolClient& b) {
             EXPECT_TRUE(b.WaitFor<MsgExplosion>([&](const MsgExplosion& e) { return e.mask == bit(b); }, 2000ms));
             respawned(b);
         }},
        {"a collision right after a respawn naming ships far away",
         [&](ProtocolClient& e, ProtocolClient& b) {
             Placed(ann, 0, 0, 5000);
             Placed(b, 0, 0, 5000);
             respawned(e);
             for (int i = 0; i < 12; ++i) e.Send(MsgExplosion{.slot = 0, .mask = bit(ann) | bit(b) | bit(e)});
         },
         [](ProtocolClient&, ProtocolClient& b) { EXPECT_TRUE(b.All<MsgExplosion>().empty()); }},
        {"ten hits without a shot",
         [&](ProtocolClient& e, ProtocolClient& b) {
             for (uint32_t i = 0; i < 10; ++i)
                 e.Send(MsgHit{.slot = 0, .victim = static_cast<uint32_t>(b.slot()), .bullet = i});
         },
         [](ProtocolClient&, ProtocolClient& b) {
             EXPECT_EQ(b.WaitCount<MsgBulletStopped>(10, 2000ms).size(), 10u);  // gone from every screen
             EXPECT_TRUE(b.All<MsgExplosion>().empty());
             EXPECT_TRUE(b.All<MsgScore>().empty());
         }},
        {"a shot from where the shooter is not",
         [&](ProtocolClient& e, ProtocolClient& b) {
             respawned(b);
             Placed(e, 0, 0, -3000);
             Placed(b, 0, 0, 300);
             Shoot(e, 0, 0, 0, b.slot(), 2);
         },
         [](ProtocolClient&, ProtocolClient& b) {
             EXPECT_TRUE(b.WaitFor<MsgBulletStopped>({}, 2000ms));
             EXPECT_TRUE(b.All<MsgExplosion>().empty());
         }},
        {"information requests without end",
         [&](ProtocolClient& e, ProtocolClient&) {
             // Fewer than the ring holds for one player, so the respawn request behind them is not lost.
             for (int i = 0; i < 100; ++i) e.Send(MsgInfoRequest{.slot = 0, .askedSlot = 0});
             respawned(e);  // after every answer, on the same connection
         },
         [](ProtocolClient& e, ProtocolClient&) { EXPECT_LE(e.All<MsgPlayerInfo>().size(), 60u); }},
        {"join-and-leave churn from several addresses",
         [&](ProtocolClient&, ProtocolClient&) {
             std::vector<std::thread> churn;
             for (int a = 0; a < 4; ++a)
                 churn.emplace_back([a] {
                     auto until = std::chrono::steady_clock::now() + 5s;
                     for (int i = 0; i < 150 && std::chrono::steady_clock::now() < until; ++i) {
                         RawPeer p(10 + a);
                         p.Hello(u"Churn");
                         p.ReadAtLeast(73 + 65, 500ms);  // the welcome and its own join, unless refused
                     }
                 });
             for (auto& t : churn) t.join();
         },
         [](ProtocolClient&, ProtocolClient& b) {
             auto joined = b.All<MsgPlayerJoined>();
             EXPECT_LE(joined.size(), 40u);  // of 600: the burst of 8 per address and a few more
             EXPECT_LE(b.All<MsgPlayerLeft>().size(), joined.size());
         }},
        {"half a frame, then only keepalives",
         [&](ProtocolClient&, ProtocolClient&) {
             half = std::make_unique<RawPeer>();
             half->Hello(u"Half");
             ASSERT_TRUE(server->WaitLine("Half hooked up to the server."));
             half->Write({0xE8, 0x03, 0x00, 0x00, plat::net::FRAME_DATA, 30, 0, 0, 0});  // 1000 announced
         },
         [&](ProtocolClient&, ProtocolClient&) {
             auto ping = plat::net::MakeFrame(plat::net::FRAME_PING, nullptr, 0);
             bool gone = false;
             for (int i = 0; i < 60 && !gone; ++i) {  // 300 bytes at most: the frame stays unfinished
                 half->Write(*ping);
                 gone = server->WaitLine("Half disconnected from the server.", 200ms);
             }
             EXPECT_TRUE(gone);
         }},
        {"a collision that blows up every ship",
         [](ProtocolClient& e, ProtocolClient&) { e.Send(MsgExplosion{.slot = 0, .mask = 0xFF}); },
         [](ProtocolClient&, ProtocolClient& b) { EXPECT_TRUE(b.All<MsgExplosion>().empty()); }},
        {"a collision with a ship far away",
         [](ProtocolClient& e, ProtocolClient& b) {
             MsgShipState far{.slot = static_cast<uint32_t>(b.slot())};
             far.world[12] = 5000.f;
             b.Send(far);
             e.Send(MsgShipState{.slot = static_cast<uint32_t>(e.slot())});
             std::this_thread::sleep_for(50ms);
             e.Send(MsgExplosion{.slot = 2, .mask = (1u << e.slot()) | (1u << b.slot())});
         },
         [](ProtocolClient&, ProtocolClient& b) { EXPECT_TRUE(b.All<MsgExplosion>().empty()); }},
        {"a hit on a free slot still stops the bullet everywhere",
         [](ProtocolClient& e, ProtocolClient&) { e.Send(MsgHit{.slot = 2, .victim = 6, .bullet = 4}); },
         [](ProtocolClient& e, ProtocolClient& b) {
             auto stopped = b.WaitFor<MsgBulletStopped>({}, 2000ms);
             ASSERT_TRUE(stopped);
             EXPECT_EQ(stopped->slot, static_cast<uint32_t>(e.slot()));
             EXPECT_EQ(stopped->bullet, 4u);
             EXPECT_TRUE(b.All<MsgExplosion>().empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann.ClearReceived();
        bob.ClearReceived();
        c.act(eve, bob);
        ExpectHonestPlay({&ann, &bob}, 1);
        c.check(eve, bob);
    }
    // The frame limit is exactly the record limit.
    RawPeer p;
    p.Hello();
    ASSERT_TRUE(server->WaitLine("Raw hooked up to the server."));
    std::vector<uint8_t> record(4096, 0);
    record[0] = 0xEE;  // no record type: ignored
    p.Write(*plat::net::MakeFrame(plat::net::FRAME_DATA, record.data(), record.size()));
    EXPECT_FALSE(p.ClosedByPeer(300ms));
    record.push_back(0);
    p.Write(*plat::net::MakeFrame(plat::net::FRAME_DATA, record.data(), record.size()));
    EXPECT_TRUE(p.ClosedByPeer(3000ms));
    ExpectHonestPlay({&ann, &bob}, 1);
}

TEST_F(ServerProgram, ASecondServerOnTheSamePortFailsToHost) {
    auto t0 = std::chrono::steady_clock::now();
    // The fixture's server already holds port 6000 in this namespace.
    ServerProcess second;
    ASSERT_TRUE(second.WaitLine("TCP Protocol Initiated"));
    ASSERT_TRUE(second.WaitErrorLine(
        "DirectPlay Error: Failed to Host. Close Application and try again in a few seconds", 10000ms));
    // Timed from before the start, with 100 ms allowed for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 4900ms);  // the retry came 5 seconds later
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(second.Alive());  // the window stays open, without a session
    auto lines = second.Lines();
    // The listening line never appears, so neither attempt opened a session.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Server Listening..."), 0);
    EXPECT_EQ(second.Stop(), 0);
    // The first one still serves.
    ProtocolClient& ann = Joined("Ann");
    EXPECT_EQ(ann.slot(), 0);
}

}  // namespace

namespace {

// The other faces of the window, each started the way it would be.
class ServerFaces : public ::testing::Test {
protected:
    // Only the namespace is prepared here; each test starts the server with its own options.
    void SetUp() override {
        std::string why;
        if (!EnterOwnNetworkNamespace(&why))
            GTEST_SKIP() << "needs a network namespace of its own (unshare -n) to use port 6000: " << why;
    }
};

TEST_F(ServerFaces, TheTerminalFaceShowsTheLogAndTakesTheAdministratorsLine) {
    ServerProcess term(ServerProcess::Start{.terminal = true});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.WaitOutput("Voltrix Game Server"));
    ASSERT_TRUE(term.WaitOutput("Voltrix Server Ready."));
    ProtocolClient ann("Ann");
    ASSERT_EQ(ann.Join(), 0);
    ASSERT_TRUE(term.WaitOutput("Ann hooked up to the server."));
    term.WriteLine("Ahoy");
    auto text = ann.WaitFor<MsgAdminText>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.View(), "Server-Admin: Ahoy");
    EXPECT_TRUE(term.WaitOutput("Server-Admin: Ahoy"));
    // Ann is still connected here, so the stop has to end her session as well.
    EXPECT_EQ(term.Stop(), 0);
    EXPECT_TRUE(ann.WaitTerminated(2000ms));
}

// A terminal that stops taking output (a paused pager, a lost link) while the log moves: the match
// goes on, and the screen catches up once the terminal moves again.
TEST_F(ServerFaces, AStalledTerminalHoldsUpNoOne) {
    ServerProcess term(ServerProcess::Start{.terminal = true, .rows = 400, .cols = 250});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.WaitOutput("Voltrix Server Ready."));
    ProtocolClient ann("Ann"), bob("Bob");
    ASSERT_EQ(ann.Join(), 0);
    ASSERT_EQ(bob.Join(), 1);
    auto said = [&](const std::string& text) {
        return ann
            .WaitFor<MsgAdminText>([&](const MsgAdminText& m) { return m.text.View() == "Server-Admin: " + text; },
                                   10000ms)
            .has_value();
    };
    // A full pane of long lines: every redraw of the whole window is more than the terminal holds.
    std::string filler(100, 'n');
    for (int i = 0; i < 400; ++i) term.WriteLine(std::to_string(i) + filler);
    ASSERT_TRUE(said("399" + filler));
    term.WriteLine("Marker");
    ASSERT_TRUE(term.WaitOutput("Marker"));  // drawn: the terminal has taken everything so far
    term.HoldOutput(true);
    for (int k = 0; k < 4; ++k) term.Resize(static_cast<unsigned short>(400 - k % 2), 250);  // full redraws
    for (int round = 0; round < 5; ++round) {
        size_t before = bob.All<MsgRespawn>().size();
        ASSERT_EQ(ann.Send(MsgRespawnRequest{.slot = 0}), S_OK);
        EXPECT_EQ(bob.WaitCount<MsgRespawn>(before + 1, 3000ms).size(), before + 1) << round;
    }
    term.HoldOutput(false);
    term.WriteLine("Resumed");
    EXPECT_TRUE(term.WaitOutput("Resumed"));
    EXPECT_EQ(term.Stop(), 0);
}

TEST_F(ServerFaces, TheDesktopFaceHostsFromAWindow) {
    // Without a display there is no window to open, so the test is skipped rather than failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (ctest runs under xvfb-run)";
    ServerProcess desk(ServerProcess::Start{.keepDisplay = true});
    ASSERT_TRUE(desk.started());
    ProtocolClient ann("Ann");
    // This face prints no ready line to wait for, so the longer limit has to cover the window's
    // start as well as the join.
    ASSERT_EQ(ann.Join(15000ms), 0);
    EXPECT_TRUE(desk.Lines().empty());  // the log is in the window, not on standard output
    EXPECT_EQ(desk.Stop(), 0);
    EXPECT_TRUE(ann.WaitTerminated(2000ms));
}

}  // namespace
