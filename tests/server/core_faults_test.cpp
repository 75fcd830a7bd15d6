// The server core's quieter rules through its seams, on a clock the test drives: every match end
// pauses, a restart frees the ring for everyone, collisions name any slot, drops are counted apart.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "CoreHarness.h"
#include "server/ServerCore.h"

namespace {

using Core = coretest::Harness;

// Ten lives of the victim, a second apart, each ended by the shooter's bullet.
void TenFrags(Core& c, uint32_t shooter, uint32_t victim, uint32_t victimSlot) {
    for (int i = 0; i < FRAG_LIMIT; ++i) {
        c.now += std::chrono::seconds(1);
        c.Send(victim, MsgRespawnRequest{.slot = victimSlot});
        c.Hit(shooter, victimSlot);
    }
}

TEST(CoreFaults, EveryMatchEndPausesForTheWholePause) {
    Core c;
    auto ids = c.Fill(2);
    for (int match = 0; match < 3; ++match) {
        SCOPED_TRACE(match);
        TenFrags(c, ids[0], ids[1], 1);
        ASSERT_FALSE(c.game.MatchRunning());
        c.game.LoopStep();
        c.now += std::chrono::milliseconds(MATCH_PAUSE_MS - 1);
        c.game.LoopStep();
        EXPECT_FALSE(c.game.MatchRunning());
        c.now += std::chrono::milliseconds(1);
        c.game.LoopStep();
        ASSERT_TRUE(c.game.MatchRunning());
    }
    EXPECT_EQ(c.All<MsgMatchOver>().size(), 3u);
}

// Records cleared at a restart no longer count against their sender's share of the ring.
TEST(CoreFaults, ARestartGivesTheClearedRecordsShareBack) {
    CInboundQueue q;
    uint8_t rec[MsgShot::kSize] = {};
    for (int i = 0; i < QUEUE_SLOT_QUOTA; ++i) ASSERT_TRUE(q.EnqueueMessage(rec, sizeof rec, MSG_SHOT, 3, 7));
    EXPECT_FALSE(q.EnqueueMessage(rec, sizeof rec, MSG_SHOT, 3, 7));
    q.ClearRecords();
    EXPECT_TRUE(q.EnqueueMessage(rec, sizeof rec, MSG_SHOT, 3, 7));
    EXPECT_EQ(q.waiting(), 1u);
}

// Any slot may report a collision with any other, slot 0 included.
TEST(CoreFaults, ACollisionWithSlotZeroReportedFromAnotherSlot) {
    Core c;
    auto ids = c.Fill(3);
    c.Send(ids[1], MsgExplosion{.slot = 1, .mask = 0b11});
    ASSERT_EQ(c.All<MsgExplosion>().size(), 1u);
    auto kt = c.All<MsgKillText>();
    ASSERT_EQ(kt.size(), 1u);
    EXPECT_EQ(kt[0].kind, KILL_COLLISION);
    EXPECT_EQ(kt[0].slot, 1u);
    EXPECT_EQ(kt[0].nameA, 1u);
    EXPECT_EQ(kt[0].nameB, 0u);
}

// A player with an empty nickname is announced with an empty name, which its client compares
// against its own.
TEST(CoreFaults, AnEmptyNicknameJoinsAsAnEmptyName) {
    Core c;
    uint32_t id = c.Join(u"");
    auto joins = c.All<MsgPlayerJoined>();
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].playerId, id);
    EXPECT_EQ(joins[0].name.View(), "");
    EXPECT_EQ(std::string(joins[0].name.View()), std::string(c.game.Slot(0).name));
}

struct DropCase {
    DropReason reason;
    int players;
    std::function<void(Core&, const std::vector<uint32_t>&)> act;
    bool spawnsKnown = true;  // the server read its level's spawn points
};

// Each way a record is turned away is counted under its own reason and under no other.
TEST(CoreFaults, EachDropIsCountedUnderItsReason) {
    auto times = [](int n, auto f) {
        for (int i = 0; i < n; ++i) f();
    };
    const DropCase cases[] = {
        {DropReason::RingFull, 2,
         [&](Core& c, auto& ids) { times(QUEUE_SLOT_QUOTA + 1, [&] { c.Push(ids[0], MsgShot{}); }); }},
        {DropReason::Paused, 2,
         [](Core& c, auto& ids) {
             TenFrags(c, ids[0], ids[1], 1);
             c.Push(ids[0], MsgShot{});
         }},
        {DropReason::NoSlot, 2, [](Core& c, auto&) { c.Send(999, MsgShot{}); }},
        {DropReason::Malformed, 2, [](Core& c, auto& ids) { c.Send(ids[0], MsgScore{}); }},
        {DropReason::ShipStateRate, 2, [&](Core& c, auto& ids) { times(26, [&] { c.Send(ids[0], MsgShipState{}); }); }},
        {DropReason::ShotRate, 2, [&](Core& c, auto& ids) { times(26, [&] { c.Send(ids[0], MsgShot{}); }); }},
        {DropReason::ShotRate, 2, [&](Core& c, auto& ids) { times(26, [&] { c.Send(ids[0], MsgBulletHitLevel{}); }); }},
        {DropReason::HitRate, 2,
         [&](Core& c, auto& ids) {
             for (uint32_t i = 0; i < 25; ++i) c.Hit(ids[0], 1, i % 12);
             c.Send(ids[0], MsgHit{.victim = 1});
         }},
        {DropReason::HitWithoutShot, 2, [](Core& c, auto& ids) { c.Send(ids[0], MsgHit{.victim = 1}); }},
        {DropReason::LifeEventRate, 2,
         [&](Core& c, auto& ids) { times(11, [&] { c.Send(ids[0], MsgRespawnRequest{}); }); }},
        {DropReason::TextRate, 2,
         [&](Core& c, auto& ids) {
             MsgAdminText t;
             t.text.Set("hi");
             times(6, [&] { c.Send(ids[0], t); });
         }},
        {DropReason::ForgedCollision, 2, [](Core& c, auto& ids) { c.Send(ids[0], MsgExplosion{.mask = 0b10}); }},
        {DropReason::UnplacedCollision, 2,
         [](Core& c, auto& ids) { c.Send(ids[1], MsgExplosion{.slot = 1, .mask = 0b11}); }, false},
        {DropReason::BadHit, 2, [](Core& c, auto& ids) { c.Send(ids[0], MsgHit{.victim = 0}); }},
        {DropReason::FullServer, 8,
         [](Core& c, auto&) {
             c.Join(u"Late");
             c.Join(u"Later");
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(DropReasonName(row.reason));
        Core c({}, row.spawnsKnown);
        auto ids = c.Fill(row.players);
        row.act(c, ids);
        std::array<uint64_t, static_cast<int>(DropReason::Count)> counted{}, expected{};
        for (int r = 0; r < static_cast<int>(DropReason::Count); ++r) counted[r] = c.game.Dropped(DropReason(r));
        expected[static_cast<int>(row.reason)] = 1;
        EXPECT_EQ(counted, expected);
        EXPECT_EQ(c.game.DroppedRecords(), 1u);
    }
}

}  // namespace
