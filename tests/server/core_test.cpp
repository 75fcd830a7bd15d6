// The server core driven through its seams: events in, records and log lines out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "CoreHarness.h"
#include "server/ServerCore.h"

namespace {

using coretest::Harness;
using coretest::Sent;

TEST(ServerCore, EightJoinInOrderAndTheNinthIsRefused) {
    Harness h;
    ASSERT_EQ(h.log, std::vector<std::string>{"Voltrix Server Ready."});
    auto ids = h.Fill();
    auto joins = h.All<MsgPlayerJoined>();
    ASSERT_EQ(joins.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(joins[i].slot, i);
        EXPECT_EQ(joins[i].spawnPoint, i);
        EXPECT_EQ(joins[i].playerId, ids[i]);
        EXPECT_EQ(joins[i].frags, 0);
    }
    EXPECT_EQ(joins[2].name.View(), "P2");
    EXPECT_EQ(h.log[1], "P0 hooked up to the server.");
    for (const auto& s : h.sent) {
        EXPECT_EQ(s.target, 0u);
        EXPECT_EQ(s.mode, SendMode::Guaranteed);
    }
    // A refused player must cause no record at all, so the count is taken before the join and
    // compared after it.
    size_t before = h.sent.size();
    uint32_t ninth = h.Join(u"Late");
    EXPECT_EQ(h.sent.size(), before);
    EXPECT_EQ(h.log.back(), "A player tried to connect, but server is full.");
    EXPECT_EQ(h.disconnected, std::vector<uint32_t>{ninth});
    EXPECT_EQ(h.game.FindSlotByDpnid(ninth), -1);
    // Its records find no slot and are dropped.
    h.Send(ninth, MsgShot{.slot = 0});
    EXPECT_EQ(h.sent.size(), before);
    // One coming back again and again is logged once a second, and counted.
    size_t logs = h.log.size();
    // The clock doesn't move here, so all twenty refusals fall in the same second as the first
    // one, whose line is already logged.
    for (int i = 0; i < 20; ++i) h.Join(u"Again");
    EXPECT_EQ(h.log.size(), logs);
    EXPECT_EQ(h.disconnected.size(), 21u);  // every one of them is still turned away
    h.now += std::chrono::seconds(1);
    h.Join(u"Again");
    EXPECT_EQ(h.log.size(), logs + 1);
    // Of 22 refusals two were logged, the ninth player's and the one a second later; the count
    // matches the 20 in between.
    EXPECT_EQ(h.game.Dropped(DropReason::FullServer), 20u);
}

TEST(ServerCore, ALeaveFreesTheSlotForTheNextJoinWithScoresReset) {
    Harness h;
    auto ids = h.Fill(4);
    h.Hit(ids[0], 3);  // slot 0 scores a frag
    EXPECT_EQ(h.game.Slot(0).frags, 1);
    h.Leave(ids[0]);
    EXPECT_EQ(h.log.back(), "P0 disconnected from the server.");
    ASSERT_EQ(h.All<MsgPlayerLeft>().size(), 1u);
    EXPECT_EQ(h.All<MsgPlayerLeft>()[0].slot, 0u);
    EXPECT_EQ(h.game.Slot(0).frags, 1);  // kept until the next join
    h.sent.clear();
    uint32_t zed = h.Join(u"Zed\x1b[2J");
    auto j = h.All<MsgPlayerJoined>();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].slot, 0u);
    EXPECT_EQ(j[0].spawnPoint, 4u);
    EXPECT_EQ(j[0].name.View(), "Zed\x1b[2J");  // clients compare names byte for byte
    EXPECT_EQ(h.log.back(), "Zed?[2J hooked up to the server.");
    EXPECT_EQ(h.game.Slot(0).frags, 0);
    EXPECT_EQ(h.game.FindSlotByDpnid(zed), 0);
    // A long name keeps 31 characters.
    h.Join(std::u16string(40, u'n'));
    EXPECT_EQ(std::string(h.game.Slot(4).name), std::string(31, 'n'));
    // A player that left before its arrival was handled gets nothing, and no false "ready" line.
    uint32_t ghost = h.nextId++;
    h.game.ServerMessageHandlerCreate(ghost, false);
    size_t logs = h.log.size(), sends = h.sent.size();
    h.Pump();
    EXPECT_EQ(h.log.size(), logs);
    EXPECT_EQ(h.sent.size(), sends);
    // A reused slot starts from a cleared ship state, not the previous holder's.
    Harness r;
    ids = r.Fill(2);
    MsgShipState old{.slot = 1, .sequence = 9, .speed = 150.f};
    old.world[12] = 777.f;
    r.Send(ids[1], old);
    r.Leave(ids[1]);
    uint32_t kim = ids[0];
    uint32_t lou = r.Join(u"Lou");
    ASSERT_EQ(r.game.FindSlotByDpnid(lou), 1);
    r.sent.clear();
    r.Send(kim, MsgInfoRequest{.slot = 0, .askedSlot = 1});
    auto fresh = r.All<MsgPlayerInfo>();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].name.View(), "Lou");
    EXPECT_EQ(fresh[0].world[12], 0.f);  // not the previous holder's position
    EXPECT_EQ(fresh[0].speed, 0.f);
}

// One hit sent by slot 0, with the numbers of bullet-stopped and explosion records it should
// cause.
struct HitCase {
    const char* name;
    uint32_t victim;
    uint32_t bullet;
    bool victimDead;
    size_t bulletStopped, explosions;
};

TEST(ServerCore, HitRules) {
    const HitCase cases[] = {
        {"alive victim dies", 1, 5, false, 1, 1},
        {"dead victim only stops the bullet", 1, 5, true, 1, 0},
        {"self hit dropped, its bullet stopped", 0, 5, false, 1, 0},
        {"free slot dropped, its bullet stopped", 6, 5, false, 1, 0},
        {"victim out of range dropped", 9, 5, false, 0, 0},
        {"bullet 12 dropped", 1, 12, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto ids = h.Fill(3);
        if (c.victimDead) h.Hit(ids[2], 1);
        h.Fire(ids[0], c.bullet);
        h.sent.clear();
        h.Send(ids[0], MsgHit{.slot = 7, .victim = c.victim, .bullet = c.bullet});  // +8 is not trusted
        auto stopped = h.All<MsgBulletStopped>();
        ASSERT_EQ(stopped.size(), c.bulletStopped);
        EXPECT_EQ(h.All<MsgExplosion>().size(), c.explosions);
        if (!stopped.empty()) {
            EXPECT_EQ(stopped[0].slot, 0u);
            EXPECT_EQ(stopped[0].bullet, c.bullet);
        }
        if (c.explosions) {
            EXPECT_EQ(h.Types(), (std::vector<uint32_t>{MSG_BULLET_STOPPED, MSG_EXPLOSION, MSG_KILL_TEXT, MSG_SCORE}));
            auto ex = h.All<MsgExplosion>()[0];
            EXPECT_EQ(ex.mask, 1u << c.victim);
            EXPECT_EQ(ex.slot, c.victim);
            EXPECT_EQ(ex.value, 0);
            auto kt = h.All<MsgKillText>()[0];
            EXPECT_EQ(kt.kind, KILL_BY_BULLET);
            EXPECT_EQ(kt.nameA, c.victim);
            EXPECT_EQ(kt.nameB, 0u);
            EXPECT_EQ(h.All<MsgScore>()[0].frags, 1);
            EXPECT_EQ(h.sent[1].mode, SendMode::Guaranteed);
            EXPECT_EQ(h.sent[2].mode, SendMode::Unreliable);
            EXPECT_EQ(h.game.Slot(c.victim).alive, 0);
        }
    }
    // Two hits on one victim in one batch: the first kills, the second only stops its bullet.
    Harness h;
    auto ids = h.Fill(2);
    h.Fire(ids[0], 1);
    h.Fire(ids[0], 2);
    h.Push(ids[0], MsgHit{.victim = 1, .bullet = 1});
    h.Push(ids[0], MsgHit{.victim = 1, .bullet = 2});
    h.Pump();
    EXPECT_EQ(h.All<MsgBulletStopped>().size(), 2u);
    EXPECT_EQ(h.All<MsgScore>().size(), 1u);
    // A crash leaves the ship alive for the hit rules; a respawn request brings a dead one back.
    h.Send(ids[1], MsgRespawnRequest{.slot = 1});
    EXPECT_EQ(h.game.Slot(1).alive, 1);
    h.Send(ids[1], MsgCrash{.slot = 1, .mask = 2, .value = 1});
    EXPECT_EQ(h.game.Slot(1).alive, 1);
}

// Slot 0 fires bullet 3 along +z from the origin (where it stands, having sent no state) and
// reports it hitting slot 1; only a bullet really fired that can have reached the victim kills.
struct ShotCase {
    const char* name;
    std::function<void(Harness& h, const std::vector<uint32_t>& ids)> play;  // before the hit
    DropReason dropped;                                                      // Count: the hit kills
};

void Place(Harness& h, uint32_t id, uint32_t slot, Vec3f at, float speed = 0) {
    MsgShipState st{.slot = slot, .speed = speed};
    st.world[12] = at.x, st.world[13] = at.y, st.world[14] = at.z;
    h.Send(id, st);
}

TEST(ServerCore, OnlyABulletReallyFiredAndWithinReachKills) {
    auto fire = [](Harness& h, uint32_t id, Vec3f from = {}, Vec3f velocity = {0, 0, 1700}) {
        h.Send(id, MsgShot{.bullet = 3, .position = from, .velocity = velocity});
    };
    const ShotCase cases[] = {
        {"an honest hit half a second after the shot",
         [&](Harness& h, auto& ids) {
             Place(h, ids[1], 1, {0, 0, 1000});
             fire(h, ids[0]);
             h.now += std::chrono::milliseconds(500);
         },
         DropReason::Count},
        {"a victim that just respawned, at its spawn point",
         [&](Harness& h, auto& ids) {
             Place(h, ids[1], 1, {0, 0, 50000});
             h.Send(ids[1], MsgRespawnRequest{});
             fire(h, ids[0]);
         },
         DropReason::Count},
        {"a fast victim off the line by less than it can fly",
         [&](Harness& h, auto& ids) {
             Place(h, ids[1], 1, {1500, 0, 1000}, 2000.f);
             fire(h, ids[0]);
         },
         DropReason::Count},
        {"a victim the bullet passed while the shooter's game was paused",
         [&](Harness& h, auto& ids) {
             Place(h, ids[1], 1, {0, 0, 300});
             fire(h, ids[0]);
             h.now += std::chrono::seconds(2);
         },
         DropReason::Count},
        {"no shot at all", [&](Harness&, auto&) {}, DropReason::HitWithoutShot},
        {"a bullet already spent on another ship",
         [&](Harness& h, auto& ids) {
             fire(h, ids[0]);
             h.Send(ids[0], MsgHit{.victim = 2, .bullet = 3});
         },
         DropReason::HitWithoutShot},
        {"a bullet that hit the station",
         [&](Harness& h, auto& ids) {
             fire(h, ids[0]);
             h.Send(ids[0], MsgBulletHitLevel{.bullet = 3});
         },
         DropReason::HitWithoutShot},
        {"a bullet past its lifetime",
         [&](Harness& h, auto& ids) {
             fire(h, ids[0]);
             h.now += std::chrono::milliseconds(4100);
         },
         DropReason::HitWithoutShot},
        {"a shot that did not start at its shooter",
         [&](Harness& h, auto& ids) {
             fire(h, ids[0], {0, 0, 900});
         },
         DropReason::HitWithoutShot},
        {"a bullet faster than any client shows",
         [&](Harness& h, auto& ids) {
             fire(h, ids[0], {}, {0, 0, 20000});
         },
         DropReason::HitWithoutShot},
        {"a victim far from the line",
         [&](Harness& h, auto& ids) {
             Place(h, ids[1], 1, {3000, 0, 1000});
             fire(h, ids[0]);
         },
         DropReason::HitOutOfReach},
        {"a victim farther than the bullet can have flown",
         [&](Harness& h, auto& ids) {
             Place(h, ids[1], 1, {0, 0, 5000});
             fire(h, ids[0]);
         },
         DropReason::HitOutOfReach},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto ids = h.Fill(3);
        c.play(h, ids);
        h.sent.clear();
        int frags = h.game.Slot(0).frags;
        h.Send(ids[0], MsgHit{.victim = 1, .bullet = 3});
        ASSERT_EQ(h.All<MsgBulletStopped>().size(), 1u);  // whatever follows
        EXPECT_EQ(h.All<MsgExplosion>().size(), c.dropped == DropReason::Count ? 1u : 0u);
        EXPECT_EQ(h.game.Slot(0).frags - frags, c.dropped == DropReason::Count ? 1 : 0);
        if (c.dropped != DropReason::Count) {
            EXPECT_EQ(h.game.Dropped(c.dropped), 1u);
        }
    }
}

TEST(ServerCore, SpawnPositionsAreReadAsTheClientsReadThem) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<float> xs;  // x of each point read
    };
    std::string eight;
    for (int i = 0; i < 10; ++i) eight += std::to_string(i) + "\n0\n0\n0\n0\n0\n";
    const Case cases[] = {
        {"lines ended either way, empty ones skipped",
         "1.5\r\n2\r\n\r\n3\n90\n0\n0\n-4e2\n0\n0\n0\n0\n0",
         {1.5f, -400.f}},
        {"an incomplete last group dropped", "1\n2\n3\n4\n5\n6\n7\n8", {1.f}},
        {"leading blanks, and words read as 0", "  +7 apart\nx\n0\n0\n0\n0\n", {7.f}},
        {"at most eight", eight, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto points = ParseSpawnPositions(c.text);
        ASSERT_EQ(points.size(), c.xs.size());
        for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].x, c.xs[i]);
    }
    EXPECT_EQ(ParseSpawnPositions("1\n2\n3\n0\n0\n0\n")[0].z, 3.f);
}

TEST(ServerCore, KillTextsTakeTheirPhrasesInTurn) {
    Harness h;
    auto ids = h.Fill(2);
    for (int i = 0; i < 15; ++i) {
        h.now += std::chrono::seconds(1);  // a life at a time, as honest players live them
        h.Send(ids[1], MsgRespawnRequest{.slot = 1});
        h.Hit(ids[0], 1);
        if (h.game.Slot(0).frags >= 9) {  // keep the match running
            h.Leave(ids[0]);
            ids[0] = h.Join(u"P0");
        }
    }
    auto kt = h.All<MsgKillText>();
    ASSERT_EQ(kt.size(), 15u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(kt[i].phrase, static_cast<uint32_t>(i % 14));
    h.sent.clear();
    for (int i = 0; i < 12; ++i) {
        h.now += std::chrono::seconds(1);
        h.Send(ids[1], MsgCrash{.slot = 1, .mask = 0xFF, .value = 1});
    }
    auto crashes = h.All<MsgKillText>();
    auto ex = h.All<MsgExplosion>();
    ASSERT_EQ(crashes.size(), 12u);
    EXPECT_EQ(crashes[10].phrase, 10u);
    EXPECT_EQ(crashes[11].phrase, 0u);
    EXPECT_EQ(crashes[0].kind, KILL_CRASH);
    EXPECT_EQ(crashes[0].slot, 1u);
    EXPECT_EQ(crashes[0].nameA, 1u);
    EXPECT_EQ(crashes[0].nameB, 1u);
    EXPECT_EQ(ex[0].mask, 2u);  // the sender's own bit, not the 0xFF it claimed
    EXPECT_EQ(ex[0].slot, 1u);
    EXPECT_EQ(ex[11].value, 12);  // the new suicide count
    EXPECT_EQ(h.game.Slot(1).suicides, 12);
}

// Ships of slots 0..5 placed on the x axis by their last states: 0, 30, 60, 2000 (far away),
// 90; slot 5 has sent none.
struct CollisionCase {
    const char* name;
    uint32_t mask;
    bool relayed;
};

TEST(ServerCore, CollisionReportsNameTheSenderAndShipsNearIt) {
    const CollisionCase cases[] = {
        {"two ships touching", 0b11, true},
        {"several ships at once", 0b10111, true},
        {"without the sender's own ship", 0b110, false},
        {"a ship far away", 0b1001, false},
        {"a ship that sent no state since it spawned", 0b100001, true},
        {"a free slot", 0b1000001, false},
        {"bits past the eight ships", 0b11 | 0xF00u, false},
        {"every ship", 0xFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto ids = h.Fill(6);
        const float x[] = {0, 30, 60, 2000, 90};
        for (int i = 0; i < 5; ++i) {
            MsgShipState st{.slot = static_cast<uint32_t>(i)};
            st.world[12] = x[i];
            h.Send(ids[i], st);
        }
        h.sent.clear();
        h.Send(ids[0], MsgExplosion{.slot = 7, .mask = c.mask, .value = 99});
        auto ex = h.All<MsgExplosion>();
        ASSERT_EQ(ex.size(), c.relayed ? 1u : 0u);
        EXPECT_EQ(h.game.Dropped(DropReason::ForgedCollision), c.relayed ? 0u : 1u);
        if (!c.relayed) {
            EXPECT_TRUE(h.sent.empty());
            continue;
        }
        EXPECT_EQ(ex[0].slot, 0u);
        EXPECT_EQ(ex[0].mask, c.mask);
        EXPECT_EQ(ex[0].value, 0);  // not the reporter's count
        auto kt = h.All<MsgKillText>();
        ASSERT_EQ(kt.size(), 1u);
        EXPECT_EQ(kt[0].kind, KILL_COLLISION);
        EXPECT_EQ(kt[0].nameA, 0u);
        uint32_t highest = 0;
        for (uint32_t b = 1; b < 8; ++b)
            if (c.mask & (1u << b)) highest = b;
        EXPECT_EQ(kt[0].nameB, highest);
        EXPECT_EQ(kt[0].phrase, 0u);
        EXPECT_EQ(h.game.Slot(0).suicides, 0);
    }
    // A ship that respawned is no longer where its last state put it: its contact is taken on trust
    // until its next state.
    {
        Harness h;
        auto ids = h.Fill(4);
        for (int i = 0; i < 4; ++i) {
            MsgShipState st{.slot = static_cast<uint32_t>(i)};
            st.world[12] = i == 3 ? 2000.0f : 0.0f;
            h.Send(ids[i], st);
        }
        h.Send(ids[0], MsgExplosion{.slot = 7, .mask = 0b1001, .value = 99});
        EXPECT_TRUE(h.All<MsgExplosion>().empty()) << "far away by its last state";
        h.Send(ids[3], MsgRespawnRequest{.slot = 3});
        h.sent.clear();
        h.Send(ids[0], MsgExplosion{.slot = 7, .mask = 0b1001, .value = 99});
        EXPECT_EQ(h.All<MsgExplosion>().size(), 1u) << "just respawned";
    }
    // Ships that have sent no state since they were placed are at their spawn points.
    {
        const std::vector<Vec3f> spawns = {{0, 0, -500}, {0, 0, 500}, {5000, 0, 0}, {0, 0, -470}};
        Harness h(spawns);
        auto ids = h.Fill(3);  // at spawn points 0, 1 and 2
        h.Send(ids[0], MsgExplosion{.mask = 0b11});
        EXPECT_EQ(h.game.Dropped(DropReason::ForgedCollision), 1u) << "spawn points 1000 apart";
        h.Send(ids[2], MsgRespawnRequest{});  // to spawn point 3, beside slot 0
        h.sent.clear();
        h.Send(ids[0], MsgExplosion{.mask = 0b101});
        EXPECT_EQ(h.All<MsgExplosion>().size(), 1u) << "a collision right after a respawn";
        // Others far away by their states, the sender just respawned: not by the sender's spawn point.
        Place(h, ids[0], 0, {0, 0, 5000});
        Place(h, ids[1], 1, {0, 0, 5000});
        h.now += std::chrono::seconds(10);
        h.Send(ids[2], MsgRespawnRequest{});
        h.sent.clear();
        h.Send(ids[2], MsgExplosion{.mask = 0b111});
        EXPECT_TRUE(h.All<MsgExplosion>().empty());
        EXPECT_EQ(h.game.Dropped(DropReason::ForgedCollision), 2u);
        // A fast ship may have come a long way since its last state.
        Place(h, ids[0], 0, {0, 0, 0}, 2000.f);
        Place(h, ids[1], 1, {0, 0, 2000});
        h.Send(ids[1], MsgExplosion{.slot = 1, .mask = 0b11});
        EXPECT_EQ(h.All<MsgExplosion>().size(), 1u);
    }
    // A new match puts every ship at the spawn point its restart gave it.
    {
        std::vector<Vec3f> spawns(8);
        spawns[2] = {0, 0, 5000};
        Harness h(spawns);
        auto ids = h.Fill(2);  // spawn points 0 and 1; the restart hands out 2 and 3
        Place(h, ids[0], 0, {});
        Place(h, ids[1], 1, {});
        h.game.RestartStep();
        h.sent.clear();
        h.Send(ids[1], MsgExplosion{.slot = 1, .mask = 0b11});
        EXPECT_TRUE(h.All<MsgExplosion>().empty()) << "slot 0 is at spawn point 2 now";
    }
    // Without the level's spawn points such a ship has no known place: its report is dropped.
    {
        Harness h({}, false);
        auto ids = h.Fill(2);
        Place(h, ids[0], 0, {});
        h.Send(ids[0], MsgExplosion{.mask = 0b11});
        EXPECT_EQ(h.game.Dropped(DropReason::UnplacedCollision), 1u);
        EXPECT_TRUE(h.All<MsgExplosion>().empty());
    }
    // A report naming no other ship is relayed but has no text.
    Harness h;
    auto ids = h.Fill(2);
    h.Send(ids[1], MsgExplosion{.slot = 1, .mask = 1u << 1});
    EXPECT_EQ(h.Types().back(), MSG_EXPLOSION);
}

// Each player's relayed records are capped far above honest play, the excess dropped and counted;
// client texts are capped too and logged with the sender's name.
TEST(ServerCore, FloodsAreCappedPerPlayer) {
    Harness h;
    auto ids = h.Fill(2);
    h.sent.clear();
    // Ten seconds of honest play: five states and nine shots a second.
    for (int tick = 0; tick < 1000; ++tick) {
        h.now += std::chrono::milliseconds(10);
        if (tick % 20 == 0) h.Push(ids[0], MsgShipState{.slot = 0, .sequence = static_cast<uint16_t>(tick)});
        if (tick % 11 == 0) h.Push(ids[0], MsgShot{.slot = 0, .bullet = static_cast<uint32_t>(tick % 12)});
        h.Pump();
    }
    EXPECT_EQ(h.All<MsgShipState>().size(), 50u);
    EXPECT_EQ(h.All<MsgShot>().size(), 91u);
    EXPECT_EQ(h.game.DroppedRecords(), 0u);
    // A flooder: 100 states and 100 shots within one second pass only the cap.
    h.sent.clear();
    for (int i = 0; i < 100; ++i) {
        h.now += std::chrono::milliseconds(10);
        h.Send(ids[1], MsgShipState{.slot = 1});
        h.Send(ids[1], MsgShot{.slot = 1});
    }
    size_t states = h.All<MsgShipState>().size(), shots = h.All<MsgShot>().size();
    EXPECT_GE(states, 25u);
    EXPECT_LE(states, 51u);  // the burst plus one second at the rate
    EXPECT_LE(shots, 51u);
    EXPECT_EQ(h.game.Dropped(DropReason::ShipStateRate), 100u - states);
    EXPECT_EQ(h.game.Dropped(DropReason::ShotRate), 100u - shots);
    // The honest player's own cap is untouched by the flooder's.
    h.Send(ids[0], MsgShipState{.slot = 0, .sequence = 4242});
    EXPECT_EQ(h.All<MsgShipState>().back().sequence, 4242);
    // Every record that reaches everyone has its cap; within one second a flood of each passes
    // only its burst.
    struct Capped {
        const char* name;
        std::function<void()> send;
        DropReason reason;
        uint64_t passed;
    };
    const Capped capped[] = {
        {"respawn requests", [&] { h.Push(ids[1], MsgRespawnRequest{.slot = 1}); }, DropReason::LifeEventRate, 10},
        {"crashes", [&] { h.Push(ids[1], MsgCrash{.slot = 1, .mask = 2}); }, DropReason::LifeEventRate, 10},
        {"hits", [&] { h.Push(ids[1], MsgHit{.slot = 1, .victim = 0, .bullet = 1}); }, DropReason::HitRate, 25},
        {"information requests", [&] { h.Push(ids[1], MsgInfoRequest{.slot = 1, .askedSlot = 0}); },
         DropReason::InfoRate, 25},
    };
    for (const auto& c : capped) {
        SCOPED_TRACE(c.name);
        h.now += std::chrono::seconds(10);  // every allowance full again
        uint64_t before = h.game.Dropped(c.reason);
        for (int i = 0; i < 100; ++i) {
            c.send();
            h.Pump();
        }
        EXPECT_EQ(h.game.Dropped(c.reason) - before, 100u - c.passed);
    }
    // Texts: a few, then one a second.
    size_t logs = h.log.size();
    MsgAdminText text;
    text.text.Set("spam");
    for (int i = 0; i < 50; ++i) h.Send(ids[1], text);
    EXPECT_EQ(h.log.size() - logs, 5u);
    EXPECT_EQ(h.log.back(), "P1: spam");
    h.now += std::chrono::seconds(1);
    h.Send(ids[1], text);
    EXPECT_EQ(h.log.size() - logs, 6u);
    EXPECT_EQ(h.game.Dropped(DropReason::TextRate), 45u);
    // The drops are summed up in the log now and then, and only when there is something new.
    h.game.LoopStep();
    h.now += std::chrono::seconds(11);
    h.game.LoopStep();
    ASSERT_EQ(h.log.back().rfind("Dropped records: ", 0), 0u) << h.log.back();
    EXPECT_NE(h.log.back().find(" over the ship-state rate"), std::string::npos);
    EXPECT_NE(h.log.back().find("45 over the text rate"), std::string::npos);
    logs = h.log.size();
    h.now += std::chrono::seconds(11);
    h.game.LoopStep();
    EXPECT_EQ(h.log.size(), logs);
}

TEST(ServerCore, RelaysCarryTheSenderAndTheTypesSize) {
    Harness h;
    auto ids = h.Fill(3);
    auto shot = Encoded(MsgShot{.slot = 6, .bullet = 11, .position = {1, 2, 3}});
    // 0xA0 + 0x0F * 256 = 4000, far more than a shot holds. The server goes by the bytes it got,
    // and All checks that the relayed shot has its type's own size.
    shot[4] = 0xA0;  // size field 4000
    shot[5] = 0x0F;
    h.game.ServerMessageHandlerReceive(ids[1], shot.data(), shot.size());
    MsgBulletHitLevel wall{.slot = 0, .position = {4, 5, 6}, .bullet = 3};
    h.Push(ids[2], wall);
    MsgShipState st{.slot = 0, .sequence = 77, .speed = 12.5f, .accelerate = 1};
    st.world[12] = 100.f;
    h.Push(ids[2], st);
    h.Pump();
    // The three joins from Fill are still in the list, which leaves one relayed record for each of
    // the three pushed.
    ASSERT_EQ(h.sent.size() - 3, 3u);
    auto shots = h.All<MsgShot>();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].slot, 1u);
    EXPECT_EQ(shots[0].position.y, 2.f);
    EXPECT_EQ(h.All<MsgBulletHitLevel>()[0].slot, 2u);
    auto states = h.All<MsgShipState>();
    EXPECT_EQ(states[0].slot, 2u);
    EXPECT_EQ(states[0].sequence, 77);
    EXPECT_EQ(states[0].world[12], 100.f);
    EXPECT_EQ(h.sent.back().mode, SendMode::Unreliable);
    // The answer to an info request goes to the requester only, from the stored state.
    h.sent.clear();
    h.Send(ids[0], MsgInfoRequest{.slot = 0, .askedSlot = 2});
    h.Send(ids[0], MsgInfoRequest{.slot = 0, .askedSlot = 5});  // a free slot: no answer
    ASSERT_EQ(h.sent.size(), 1u);
    // This is the one kind of record here that goes to a single id, so the target is checked as
    // well as the content.
    EXPECT_EQ(h.sent[0].target, ids[0]);
    auto info = h.All<MsgPlayerInfo>()[0];
    EXPECT_EQ(info.slot, 2u);
    EXPECT_EQ(info.name.View(), "P2");
    EXPECT_EQ(info.speed, 12.5f);
    EXPECT_EQ(info.world[12], 100.f);
    // Hostile and foreign records change nothing.
    h.sent.clear();
    auto nan = Encoded(st);
    // These four bytes are 0x7FC0FFFF in little-endian order, a NaN. It must not be relayed or
    // stored, since comparisons with a NaN are false and would upset later distance checks.
    nan[20] = 0xFF;
    nan[21] = 0xFF;
    nan[22] = 0xC0;
    nan[23] = 0x7F;
    h.game.ServerMessageHandlerReceive(ids[2], nan.data(), nan.size());
    // A state cut off after 100 bytes. The temporary from Encoded lives until the end of the
    // statement, so the pointer holds for the call.
    h.game.ServerMessageHandlerReceive(ids[2], Encoded(st).data(), 100);
    // Joins travel through the same queue under this type number, so a client sending it must not
    // be able to raise a join of its own.
    uint8_t create[16] = {QUEUE_CREATE_PLAYER, 0, 0, 0, 16};
    h.game.ServerMessageHandlerReceive(ids[2], create, sizeof create);
    // Three bytes can't hold the type and size fields, so the length has to be checked before
    // either is read.
    h.game.ServerMessageHandlerReceive(ids[2], create, 3);
    h.Push(ids[2], MsgShot{.slot = 2, .bullet = 12});
    h.Push(ids[2], MsgOwnInfo{});
    // The server's own player holds no slot, so a record from its id has no sender to relay it
    // under.
    h.Push(Harness::kLocal, MsgShot{});
    h.Pump();
    EXPECT_TRUE(h.sent.empty());
}

TEST(ServerCore, AdminLinesAndClientTexts) {
    Harness h;
    h.Fill(1);
    h.game.SubmitAdminLine("hello all");
    // No Pump is needed: an admin line is logged and sent at once and doesn't pass through the
    // inbound queue.
    EXPECT_EQ(h.log.back(), "Server-Admin: hello all");
    auto a = h.All<MsgAdminText>();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].text.View(), "Server-Admin: hello all");
    EXPECT_EQ(h.sent.back().mode, SendMode::Unreliable);
    h.game.SubmitAdminLine(std::string(300, 'x'));
    // The prefix takes 14 characters and 113 of the 300 fit after it. The record must carry the
    // same cut text as the log.
    EXPECT_EQ(h.log.back().size(), 127u);
    EXPECT_EQ(h.All<MsgAdminText>()[1].text.View(), h.log.back());
    size_t n = h.sent.size();
    h.game.SubmitAdminLine("");
    EXPECT_EQ(h.sent.size(), n);
    // A client's text is logged with its control characters replaced, and sent nowhere.
    MsgAdminText fake;
    fake.text.Set("Server-Admin: \x1b]0;pwned\x07\nX");
    // Fill joined one player, so nextId - 1 is that player's id.
    h.Send(h.nextId - 1, fake);
    EXPECT_EQ(h.log.back(), "P0: Server-Admin: ?]0;pwned??X");  // never mistaken for the server's own
    EXPECT_EQ(h.sent.size(), n);
    h.game.SendServerTextToAll("note", 7);
    auto st = h.All<MsgServerText>();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].text.View(), "[SERVER] note");
    EXPECT_EQ(st[0].value, 7u);
}

TEST(ServerCore, TheTenthFragEndsTheMatchAndThePauseRestartsIt) {
    Harness h;
    auto ids = h.Fill(3);
    for (int i = 0; i < 10; ++i) {
        h.Send(ids[1], MsgRespawnRequest{.slot = 1});
        h.Hit(ids[0], 1);
    }
    ASSERT_FALSE(h.game.MatchRunning());
    auto scores = h.All<MsgScore>();
    ASSERT_EQ(scores.size(), 9u);
    EXPECT_EQ(scores[8].frags, 9);
    auto over = h.All<MsgMatchOver>();
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].slot, 0u);
    EXPECT_EQ(over[0].frags, 10);
    EXPECT_EQ(h.sent.back().type(), MSG_MATCH_OVER);
    EXPECT_EQ(h.sent.back().mode, SendMode::Guaranteed);

    // During the pause: records are not taken, a player leaves and another arrives.
    h.sent.clear();
    h.game.LoopStep();  // starts the pause
    h.Push(ids[2], MsgShot{});
    h.names.erase(ids[1]);
    h.game.ServerMessageHandlerDestroy(ids[1]);
    uint32_t newcomer = h.nextId++;
    h.names[newcomer] = u"New";
    h.game.ServerMessageHandlerCreate(newcomer, false);
    h.now += std::chrono::milliseconds(MATCH_PAUSE_MS - 1);
    h.game.LoopStep();
    EXPECT_TRUE(h.sent.empty());
    EXPECT_FALSE(h.game.MatchRunning());
    h.now += std::chrono::milliseconds(1);
    h.game.LoopStep();
    EXPECT_TRUE(h.game.MatchRunning());
    EXPECT_EQ(h.Types(), (std::vector<uint32_t>{MSG_PLAYER_LEFT, MSG_PLAYER_JOINED, MSG_MATCH_RESTART,
                                                MSG_MATCH_RESTART, MSG_MATCH_RESTART}));
    EXPECT_EQ(h.All<MsgPlayerJoined>()[0].slot, 1u);  // the freed slot, not a ghost
    auto restarts = h.All<MsgMatchRestart>();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(restarts[i].slot, i);
        EXPECT_EQ(restarts[i].frags, 0);
        EXPECT_EQ(h.game.Slot(static_cast<int>(i)).frags, 0);
        EXPECT_EQ(h.game.Slot(static_cast<int>(i)).alive, 1);
    }
    // Spawn points went 0, 1, 2 (joins), ten respawns (3..7, 0..4), the newcomer 5, then 6, 7, 0.
    EXPECT_EQ(h.All<MsgPlayerJoined>()[0].spawnPoint, 5u);
    EXPECT_EQ(restarts[0].spawnPoint, 6u);
    EXPECT_EQ(restarts[2].spawnPoint, 0u);
    EXPECT_EQ(h.game.FindSlotByDpnid(newcomer), 1);
    h.sent.clear();
    h.Send(ids[2], MsgShot{});  // records flow again
    EXPECT_EQ(h.All<MsgShot>().size(), 1u);
}

TEST(ServerCore, RecordsTurnedAwayInAPauseAreSummedUpOnceWhenItEnds) {
    Harness h;
    auto ids = h.Fill(2);
    for (int i = 0; i < FRAG_LIMIT; ++i) {
        h.Send(ids[1], MsgRespawnRequest{.slot = 1});
        h.Hit(ids[0], 1);
        h.now += std::chrono::seconds(1);
    }
    ASSERT_FALSE(h.game.MatchRunning());
    const auto pauseLines = [&] {
        return std::count_if(h.log.begin(), h.log.end(),
                             [](const std::string& l) { return l.find("during the pause") != std::string::npos; });
    };
    // A state every second through the whole pause, with the loop's periodic reports due meanwhile.
    int pushed = 0;
    for (int ms = 0; h.game.MatchRunning() == false && ms <= MATCH_PAUSE_MS + 1000; ms += 1000) {
        h.Push(ids[1], MsgShipState{.slot = 1});
        ++pushed;
        h.game.LoopStep();
        h.now += std::chrono::seconds(1);
    }
    ASSERT_TRUE(h.game.MatchRunning());
    EXPECT_EQ(pauseLines(), 1);
    EXPECT_NE(std::find(h.log.begin(), h.log.end(), "Dropped records: " + std::to_string(pushed) + " during the pause"),
              h.log.end());
    for (int i = 0; i < 3; ++i) {
        h.now += std::chrono::milliseconds(DROP_REPORT_MS + 1);
        h.game.LoopStep();
    }
    EXPECT_EQ(pauseLines(), 1);
}

TEST(ServerCore, AClientAnsweringTheRestartAtOnceIsHeard) {
    Harness h;
    auto ids = h.Fill(2);
    for (int i = 0; i < 10; ++i) {
        h.Send(ids[1], MsgRespawnRequest{});
        h.Hit(ids[0], 1);
    }
    ASSERT_FALSE(h.game.MatchRunning());
    h.game.LoopStep();  // the pause begins
    h.onSend = [&](const Sent& s) {
        if (s.type() == MSG_MATCH_RESTART) h.Push(ids[1], MsgRespawnRequest{});
    };
    h.now += std::chrono::milliseconds(MATCH_PAUSE_MS);
    h.sent.clear();
    h.game.LoopStep();
    h.onSend = {};
    h.Pump();
    EXPECT_EQ(h.All<MsgRespawn>().size(), 2u);
    EXPECT_EQ(h.game.Dropped(DropReason::Paused), 0u);
}

TEST(ServerCore, RestartHandsSpawnPointsOnFromTheCounter) {
    Harness h;
    auto ids = h.Fill(5);
    h.Leave(ids[0]);
    h.Leave(ids[2]);
    h.Leave(ids[3]);
    // The five joins took spawn points 0 to 4 and these two requests take 5 and 6. With slots 0, 2
    // and 3 empty, the restart gives 7 to slot 1 and wraps to 0 for slot 4.
    h.Send(ids[1], MsgRespawnRequest{});
    h.Send(ids[1], MsgRespawnRequest{});  // the counter is at 7 now
    h.sent.clear();
    h.game.RestartStep();
    auto r = h.All<MsgMatchRestart>();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].slot, 1u);
    EXPECT_EQ(r[0].spawnPoint, 7u);
    EXPECT_EQ(r[1].slot, 4u);
    EXPECT_EQ(r[1].spawnPoint, 0u);
}

TEST(ServerCore, RecordsAndArrivalsAreHandledInTheOrderTheyCame) {
    Harness h;
    auto ids = h.Fill(1);
    h.Push(ids[0], MsgShot{});
    h.names.erase(ids[0]);
    h.game.ServerMessageHandlerDestroy(ids[0]);
    uint32_t b = h.nextId++;
    h.names[b] = u"B";
    h.game.ServerMessageHandlerCreate(b, false);
    // The sender's slot is looked up when the record comes in, not when it is taken from the
    // queue. Otherwise this shot would be relayed, since the join ahead of it is handled first.
    h.Push(b, MsgShot{});  // before its arrival is handled it holds no slot: dropped
    h.sent.clear();
    h.Pump();
    EXPECT_EQ(h.Types(), (std::vector<uint32_t>{MSG_SHOT, MSG_PLAYER_LEFT, MSG_PLAYER_JOINED}));
    EXPECT_EQ(h.All<MsgShot>()[0].slot, 0u);
}

TEST(InboundRing, DrainsInBatchesInOrderAndWraps) {
    CInboundQueue q;
    // Each record carries its number at byte 8, behind the header. Senders rotate over the eight
    // slots, so 600 records make 75 from each and stay inside the quota per sender.
    auto push = [&](uint32_t n) {
        uint8_t rec[12] = {};
        std::memcpy(rec + 8, &n, 4);
        return q.EnqueueMessage(rec, sizeof rec, MSG_SHOT, n % 8, 1000 + n % 8);
    };
    for (uint32_t i = 0; i < 600; ++i) ASSERT_TRUE(push(i));
    uint32_t expect = 0;
    std::vector<int> batches;
    for (int pass = 0; pass < 4; ++pass) {
        int taken = 0;
        CInboundQueue::Taken t;
        // The limit is tested before the call because DequeueMessage removes what it returns; the
        // other way round, each full batch would lose an entry.
        while (taken < QUEUE_DRAIN_LIMIT && q.DequeueMessage(&t)) {
            uint32_t v;
            std::memcpy(&v, t.entry->buffer.get() + 8, 4);
            EXPECT_EQ(v, expect++);
            ++taken;
        }
        batches.push_back(taken);
    }
    EXPECT_EQ(batches, (std::vector<int>{250, 250, 100, 0}));
    // Round and round the ring: every entry taken once, in order.
    uint32_t next = 600;
    // Thirty rounds of 70 push 2100 more entries and empty the ring each time, so the numbers run
    // on from 600 to 2700.
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 70; ++i) ASSERT_TRUE(push(next++));
        CInboundQueue::Taken t;
        while (q.DequeueMessage(&t)) {
            uint32_t v;
            std::memcpy(&v, t.entry->buffer.get() + 8, 4);
            ASSERT_EQ(v, expect++);
        }
    }
    EXPECT_EQ(expect, next);
}

TEST(InboundRing, AFullRingDropsRecordsButNeverPlayerEvents) {
    CInboundQueue q;
    uint8_t rec[12] = {};
    int accepted = 0;
    // Each of the eight senders tries 250 times, more than its quota allows, so the excess is
    // refused while the others still get their share.
    for (int i = 0; i < 2000; ++i) accepted += q.EnqueueMessage(rec, sizeof rec, MSG_SHOT, i % 8, 1) ? 1 : 0;
    EXPECT_EQ(accepted, 8 * QUEUE_SLOT_QUOTA);  // each sender is held to its quota
    EXPECT_GT(q.dropped(), 0u);
    // Player events are taken although every sender's quota is used up. A lost join or leave would
    // leave the slots out of step with who is connected.
    for (int i = 0; i < 50; ++i) q.EnqueuePlayerEvent(QUEUE_CREATE_PLAYER, 500 + i);
    EXPECT_EQ(q.waiting(), 8u * QUEUE_SLOT_QUOTA + 50);
    // Only the records go; the 50 events stay in order, which is why the first one out is id 500.
    q.ClearRecords();
    EXPECT_EQ(q.waiting(), 50u);
    CInboundQueue::Taken t;
    ASSERT_TRUE(q.DequeueMessage(&t));
    EXPECT_TRUE(t.playerEvent);
    EXPECT_EQ(t.playerId, 500u);
}

// Four threads push while this one takes. Each has its own sender slot and numbers its records, so
// a lost, doubled or swapped entry shows as a wrong number.
TEST(InboundRing, ConcurrentPushersLoseNothingBelowCapacity) {
    CInboundQueue q;
    constexpr int kPerThread = 5000;
    std::atomic<int> done{0};
    std::vector<std::thread> pushers;
    for (int th = 0; th < 4; ++th)
        pushers.emplace_back([&, th] {
            uint8_t rec[12] = {};
            for (int i = 0; i < kPerThread; ++i) {
                std::memcpy(rec + 8, &i, 4);
                // A push is refused while the sender's quota is full, so it is tried again until
                // the reader has made room, for at most five seconds per record.
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (
                    !q.EnqueueMessage(rec, sizeof rec, MSG_SHOT, static_cast<uint32_t>(th), static_cast<uint32_t>(th)))
                    if (std::chrono::steady_clock::now() > until) return;  // bounded
            }
            // A thread that gave up at its deadline has returned before this line, so done stays
            // below 4 and the check at the end fails.
            ++done;
        });
    // Order is promised within one sender only; how the four threads mix is up to the scheduler,
    // so each has its own expected number.
    std::array<int, 4> nextOf{};
    int taken = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken < 4 * kPerThread && std::chrono::steady_clock::now() < until) {
        CInboundQueue::Taken t;
        if (!q.DequeueMessage(&t)) continue;
        int v;
        std::memcpy(&v, t.entry->buffer.get() + 8, 4);
        // This has to be an EXPECT: a failing ASSERT would return from the test with threads still
        // running, and destroying an unjoined std::thread ends the program.
        EXPECT_EQ(v, nextOf[t.entry->senderSlot]++);
        ++taken;
    }
    // The threads use q and done by reference, so they must finish before the results are read and
    // before those locals go away.
    for (auto& p : pushers) p.join();
    EXPECT_EQ(done, 4);
    EXPECT_EQ(taken, 4 * kPerThread);
}

}  // namespace
