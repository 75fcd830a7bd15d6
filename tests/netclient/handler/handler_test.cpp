// The receive handler against a real player table, bullet system, sound set and message log, fed
// encoded records over the real session layer: every record type's effect, and hostile records
// changing nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "netclient/support/ClientFixture.h"
#include "protocol/KillPhrases.h"

using namespace testsupport;

namespace {

// Drives the client's receive handler end to end. The server side sends encoded records, the
// client queues and dispatches them, and each test then reads the outcome from the player table,
// the sounds, the log lines, or the requests and answers that came back to the server. Tests start
// with the own join, because until then other record types have no effect. Handler supplies the
// readers and a ship state builder, SessionEnd runs one scenario for two ways of losing the
// server, and Hostile compares a text snapshot of the world before and after a bad record.
constexpr long kInfoColour = 0xFF6400;

class Handler : public ClientFixture {
protected:
    plat::Vec3 Position(int slot) { return world->table->GetShipPosition(slot); }
    // The buffer starts zeroed, so a slot for which nothing is written reads as an empty name.
    std::string Name(int slot) {
        char n[32] = {};
        world->table->GetShipName(slot, n);
        return n;
    }
    // Returns frags first and suicides second, so a MsgScore with 7 frags shows in .first and an
    // explosion's suicide count in .second.
    std::pair<int, int> Score(int slot) {
        int32_t f = 0, s = 0;
        world->table->GetShip(slot)->GetScore(&f, &s);
        return {f, s};
    }
    // Counts what the server holds at this moment, without waiting. A test that expects a request
    // calls WaitCount first and uses this afterwards to show that no further one came.
    size_t InfoRequests() { return server->Records<MsgInfoRequest>().size(); }

    // Builds a state that passes the handler's checks. The matrix is stored row by row with an
    // unturned rotation, and the position fills elements 12 to 14. The speed of 10 makes a ship
    // that is still being updated drift visibly.
    MsgShipState State(int slot, uint16_t seq, plat::Vec3 at) {
        MsgShipState s;
        s.slot = static_cast<uint32_t>(slot);
        s.sequence = seq;
        s.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 1};
        s.speed = 10;
        return s;
    }
};

TEST_F(Handler, OwnJoinPlacesTheShipStartsTheSenderAndWritesNoLine) {
    // Slot 3 and spawn point 5 differ on purpose, so that mixing up the two numbers would put the
    // ship in the wrong place or the wrong slot.
    JoinOwn(3, 5);
    EXPECT_EQ(world->table->GetLocalSlot(), 3);
    EXPECT_EQ(Position(3), SpawnPosition(5));
    EXPECT_TRUE(world->Lines().empty());
    EXPECT_FALSE(world->EnginePlaying(3));
    EXPECT_TRUE(world->EffectPlaying(2));  // the respawn sound at the own ship
    // The sender thread runs: ship states for the own slot reach the server.
    auto states = server->WaitCount<MsgShipState>(2);
    // Asserts rather than expects, since the lines below index the first two entries.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0].first.slot, 3u);
    // The sum is computed as int, so it is cut back to 16 bits to follow the counter when it
    // wraps: after 65535 comes 0, not 65536.
    EXPECT_EQ(states[1].first.sequence, static_cast<uint16_t>(states[0].first.sequence + 1));
}

TEST_F(Handler, BeforeTheOwnJoinOnlyJoinsAreHandled) {
    MsgAdminText early;
    early.text.Set("too early");
    // Slot 2 is unknown, so after the own join this state would bring an information request.
    // Before it the state is dropped without one, as the zero count at the end shows, and the
    // admin text leaves no line.
    DeliverRecords(State(2, 1, {5, 5, 5}), early);
    JoinOther(1, "Bob", 2);
    EXPECT_EQ(world->table->GetLocalSlot(), -1);
    EXPECT_TRUE(world->table->IsShipActive(1));
    EXPECT_FALSE(world->table->IsShipActive(2));
    EXPECT_EQ(world->Lines(), std::vector<std::string>{"Bob entered the game"});
    EXPECT_EQ(InfoRequests(), 0u);
}

TEST_F(Handler, OtherJoinAndLeave) {
    JoinOwn(0);
    JoinOther(4, "Bob", 6);
    EXPECT_TRUE(world->table->IsShipActive(4));
    EXPECT_EQ(Position(4), SpawnPosition(6));
    EXPECT_EQ(world->ColourOf("Bob entered the game"), kInfoColour);
    EXPECT_TRUE(world->EnginePlaying(4));
    EXPECT_EQ(world->table->GetLocalSlot(), 0);

    DeliverRecords(MsgPlayerLeft{.slot = 4});
    // The slot is freed, yet the line below still names Bob, so the handler needs the name from
    // the table before the ship is removed.
    EXPECT_FALSE(world->table->IsShipActive(4));
    EXPECT_FALSE(world->EnginePlaying(4));
    EXPECT_EQ(world->ColourOf("Bob left the game"), kInfoColour);
}

TEST_F(Handler, SameNicknameWithAnotherIdIsAnotherPlayer) {
    JoinOwn(0);
    // Own means nickname and player id together. This join has the same name but the next id, so
    // it becomes an ordinary player, gets its line in the log and leaves the local slot at 0.
    DeliverRecords(JoinRecord(1, kNick, ownId + 1, 1));
    EXPECT_EQ(world->table->GetLocalSlot(), 0);
    EXPECT_TRUE(world->table->IsShipActive(1));
    EXPECT_EQ(world->Lines(), std::vector<std::string>{"Ann entered the game"});
}

TEST_F(Handler, NicknameIsComparedByItsExactBytes) {
    // A join for "ann" with this client's id is not the own join.
    DeliverRecords(JoinRecord(2, "ann", ownId, 1), JoinRecord(3, "Ann ", ownId, 1));
    // Both joins carry this client's id and differ from "Ann" only by case or by a trailing space.
    // Neither claims the local slot, and the true own join is still recognised afterwards.
    EXPECT_EQ(world->table->GetLocalSlot(), -1);
    JoinOwn(5);
    EXPECT_EQ(world->table->GetLocalSlot(), 5);
}

TEST_F(Handler, UnknownPlayerIsAskedForThenApplied) {
    JoinOwn(0);
    // A state holds neither name nor score, so no ship can be made from it. The handler drops it
    // and asks the server about slot 3.
    DeliverRecords(State(3, 7, {1, 2, 3}));
    EXPECT_FALSE(world->table->IsShipActive(3));
    auto asked = server->WaitCount<MsgInfoRequest>(1);
    ASSERT_EQ(asked.size(), 1u);
    // The request carries two slots: the asker's own, 0, and the one asked about, 3.
    EXPECT_EQ(asked[0].first.slot, 0u);
    EXPECT_EQ(asked[0].first.askedSlot, 3u);

    MsgPlayerInfo info;
    info.slot = 3;
    info.frags = 4;
    info.suicides = 2;
    info.name.Set("Cid");
    info.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 40, 50, 60, 1};
    // The answer alone creates the ship, with its pose, name, score and engine sound. From then on
    // states for slot 3 are applied directly, and the request count stays at 1.
    DeliverRecords(info);
    EXPECT_TRUE(world->table->IsShipActive(3));
    EXPECT_EQ(Position(3), plat::Vec3(40, 50, 60));
    EXPECT_EQ(Name(3), "Cid");
    EXPECT_EQ(Score(3), std::make_pair(4, 2));
    EXPECT_TRUE(world->EnginePlaying(3));

    DeliverRecords(State(3, 8, {7, 8, 9}));
    EXPECT_EQ(Position(3), plat::Vec3(7, 8, 9));
    EXPECT_EQ(InfoRequests(), 1u);
}

TEST_F(Handler, ShipStatesFollowTheSequenceAndNeverMoveTheOwnShip) {
    JoinOwn(0, 0);
    JoinOther(1, "Bob", 1);
    // Sequence 9 arrives after 10 and counts as stale, so the ship stays at (1, 1, 1) and does not
    // jump back.
    DeliverRecords(State(1, 10, {1, 1, 1}), State(1, 9, {2, 2, 2}));
    EXPECT_EQ(Position(1), plat::Vec3(1, 1, 1));
    // Sequence 500 is well ahead, so it is the slot and not the order that rejects this record.
    // The own ship is moved locally, and the server's copy must not pull it about.
    DeliverRecords(State(0, 500, {3, 3, 3}));
    EXPECT_EQ(Position(0), SpawnPosition(0));
}

TEST_F(Handler, ShotsSpawnOthersBulletsButNotTheOwnEcho) {
    JoinOwn(0);
    JoinOther(2, "Bob", 1);
    MsgShot shot{.slot = 2, .bullet = 11, .position = {1, 2, 3}, .velocity = {0, 0, 50}};
    DeliverRecords(shot);
    EXPECT_TRUE(world->BulletActive(2, 11));
    EXPECT_TRUE(world->EffectPlaying(7));

    DeliverRecords(MsgBulletStopped{.slot = 2, .bullet = 11});
    EXPECT_FALSE(world->BulletActive(2, 11));

    world->sounds->GetEffect(7);
    MsgShot echo{.slot = 0, .bullet = 3, .position = {1, 2, 3}, .velocity = {0, 0, 50}};
    // Effect 7 may still be sounding from Bob's shot, so whether it plays proves nothing about the
    // echo. The current voice changes when the effect is started again, so an unchanged voice
    // shows that the echo made no sound.
    DWORD voiceBefore = world->sounds->GetEffect(7)->GetCurrentVoice();
    DeliverRecords(echo);
    EXPECT_FALSE(world->BulletActive(0, 3));
    EXPECT_EQ(world->sounds->GetEffect(7)->GetCurrentVoice(), voiceBefore);
}

TEST_F(Handler, BulletHitLevelRemovesAnothersBulletWithItsSound) {
    JoinOwn(0);
    JoinOther(2, "Bob", 1);
    DeliverRecords(MsgShot{.slot = 2, .bullet = 4, .position = {1, 2, 3}, .velocity = {0, 0, 50}});
    DWORD voiceBefore = world->sounds->GetEffect(3)->GetCurrentVoice();
    DeliverRecords(MsgBulletHitLevel{.slot = 2, .position = {5, 5, 5}, .bullet = 4});
    EXPECT_FALSE(world->BulletActive(2, 4));
    // A changed voice shows that effect 3 was started by this hit.
    EXPECT_NE(world->sounds->GetEffect(3)->GetCurrentVoice(), voiceBefore);
}

TEST_F(Handler, ExplosionKillsEveryShipInTheMaskEvenForAnUnknownHeaderSlot) {
    JoinOwn(0);
    JoinOther(1, "Bob", 1);
    JoinOther(2, "Cid", 2);
    // The server's bullet-kill explosion names some slot in its header; slot 6 is not known here.
    DeliverRecords(MsgExplosion{.slot = 6, .mask = (1u << 1) | (1u << 2) | (1u << 12), .value = 0});
    // Bits 1 and 2 of the mask kill Bob and Cid. Bit 12 lies beyond the eight slots and has to be
    // passed over, not used as an index. The mask alone decides who dies, so the unknown header
    // slot 6 brings no information request.
    EXPECT_TRUE(world->table->GetShip(1)->IsDead());
    EXPECT_TRUE(world->table->GetShip(2)->IsDead());
    EXPECT_FALSE(world->table->GetShip(0)->IsDead());
    EXPECT_FALSE(world->EnginePlaying(1));
    EXPECT_FALSE(world->EnginePlaying(2));
    EXPECT_EQ(InfoRequests(), 0u);

    // A rewritten crash carries the crasher's new suicide count.
    DeliverRecords(MsgExplosion{.slot = 0, .mask = 1u, .value = 3});
    EXPECT_TRUE(world->table->IsLocalDead());
    EXPECT_EQ(Score(0).second, 3);
}

// One kill text and the line expected from it: phrase is an index into the phrases of its kind,
// and a and b are the slots whose names go before and after the phrase.
struct KillCase {
    const char* name;
    uint16_t kind;
    uint32_t phrase, a, b;
    std::string line;
    long colour;
};

TEST_F(Handler, KillTextsJoinNamesAndPhrasesInTheirColours) {
    JoinOwn(0);
    JoinOther(1, "Zed", 1);
    // Ann is slot 0 and Zed slot 1. In the first case a is 1 and b is 0, so the line is Zed,
    // phrase 12, Ann. The possessive phrase begins with its own "s", which attaches straight to
    // the name, giving "Anns". A crash names the same slot twice, and the name is written once.
    const KillCase cases[] = {
        {"bullet", KILL_BY_BULLET, 12, 1, 0, "Zed was bitch slapped by Ann", 0x6496FF},
        {"possessive", KILL_BY_BULLET, 0, 0, 1, "Anns death felt good to Zed", 0x6496FF},
        {"crash names one", KILL_CRASH, 8, 1, 1, "Zed do now know whether it\x92s a life after death", 0x64FF96},
        {"collision", KILL_COLLISION, 7, 0, 1, "Ann smashed with Zed", 0x9664FF},
    };
    for (const KillCase& c : cases) {
        // The header field is some slot this client may not know (7 here): the text still shows.
        DeliverRecords(MsgKillText{.slot = 7, .kind = c.kind, .phrase = c.phrase, .nameA = c.a, .nameB = c.b});
        EXPECT_EQ(world->ColourOf(c.line), c.colour) << c.name;
    }
    EXPECT_EQ(InfoRequests(), 0u);
}

TEST_F(Handler, ScoresRespawnsAndAdminTexts) {
    JoinOwn(0, 0);
    JoinOther(1, "Bob", 1);
    DeliverRecords(MsgScore{.slot = 1, .frags = 7});
    EXPECT_EQ(Score(1).first, 7);

    // Mask 3 sets bits 0 and 1, killing both the own ship and Bob's, so that each respawn below
    // has a dead ship to bring back.
    DeliverRecords(MsgExplosion{.slot = 1, .mask = 3u, .value = 0});
    // With Bob's engine stopped beforehand, an engine heard after the respawn must have been
    // started by it.
    world->sounds->StopEngine(0, 1);
    DeliverRecords(MsgRespawn{.slot = 1, .spawnPoint = 4}, MsgRespawn{.slot = 0, .spawnPoint = 6});
    EXPECT_FALSE(world->table->GetShip(1)->IsDead());
    EXPECT_EQ(Position(1), SpawnPosition(4));
    EXPECT_TRUE(world->EnginePlaying(1));
    EXPECT_EQ(Position(0), SpawnPosition(6));
    // The own ship never gets an engine from the handler, neither on joining nor on respawning;
    // only other ships do.
    EXPECT_FALSE(world->EnginePlaying(0));

    MsgAdminText admin;
    admin.text.Set("Server-Admin: hello");
    DeliverRecords(admin);
    EXPECT_EQ(world->ColourOf("Server-Admin: hello"), kInfoColour);
}

TEST_F(Handler, AnInformationRequestIsAnsweredWithTheOwnShip) {
    JoinOwn(0, 3);
    // Changes the score after the join, so the answer must come from the table as it stands now
    // and not from the values the ship joined with.
    DeliverRecords(MsgScore{.slot = 0, .frags = 5});
    DeliverRecords(MsgInfoRequest{.slot = 0, .askedSlot = 0});
    auto own = server->WaitCount<MsgOwnInfo>(1);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].first.slot, 0u);
    EXPECT_EQ(own[0].first.frags, 5);
    EXPECT_EQ(own[0].first.name.View(), "Ann");
    // Element 12 of the matrix is the x position, the first number of its last row.
    EXPECT_EQ(own[0].first.world[12], SpawnPosition(3).x);
}

TEST_F(Handler, MatchOverPlaysItsSoundsAtTheirTimesThenRestartClearsIt) {
    // The clock shares ownership of the counter, because the client belongs to the fixture and
    // outlives this function's locals. The counter is atomic so that the time may be read from
    // another thread while the test moves it.
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    client->SetClock([now] { return CNetClient::Clock::time_point(std::chrono::milliseconds(now->load())); });
    JoinOwn(1, 2);
    JoinOther(0, "Bob", 1);
    JoinOther(2, "Cid", 3);
    // Slot 1 is the own slot, so this is a win, announced at time 0. The jingle of effect 4 is due
    // at 2000 ms and effect 6 at 5000 ms; each is checked one millisecond early and then exactly
    // on time.
    DeliverRecords(MsgMatchOver{.slot = 1, .frags = 10});
    EXPECT_TRUE(client->IsMatchOver());
    EXPECT_EQ(Score(1).first, 10);
    EXPECT_FALSE(world->EnginePlaying(0));
    EXPECT_FALSE(world->EnginePlaying(2));

    auto voice = [&](int effect) { return world->sounds->GetEffect(effect)->GetCurrentVoice(); };
    DWORD won = voice(4), tune = voice(6), lost = voice(5);
    *now = 1999;
    // No record is waiting here. Dispatching also starts the timed sounds that have come due, so
    // it has to be called regularly even when nothing arrives.
    client->DispatchReceived();
    EXPECT_FALSE(world->EffectPlaying(4));
    *now = 2000;
    client->DispatchReceived();
    EXPECT_TRUE(world->EffectPlaying(4));
    EXPECT_EQ(voice(5), lost);  // not the lost sound
    EXPECT_FALSE(world->EffectPlaying(6));
    *now = 4999;
    client->DispatchReceived();
    EXPECT_FALSE(world->EffectPlaying(6));
    *now = 5000;
    client->DispatchReceived();
    EXPECT_TRUE(world->EffectPlaying(6));
    (void)won;
    (void)tune;

    // Each player gets a restart record of its own. The first also ends the match-over state,
    // resets the own score from 10 to 0 and moves the ship to spawn point 5; the second restarts
    // Bob's engine.
    DeliverRecords(MsgMatchRestart{.slot = 1, .frags = 0, .suicides = 0, .spawnPoint = 5},
                   MsgMatchRestart{.slot = 0, .frags = 0, .suicides = 0, .spawnPoint = 6});
    EXPECT_FALSE(client->IsMatchOver());
    EXPECT_EQ(Score(1).first, 0);
    EXPECT_EQ(Position(1), SpawnPosition(5));
    EXPECT_EQ(Position(0), SpawnPosition(6));
    EXPECT_TRUE(world->EnginePlaying(0));
    EXPECT_FALSE(world->EnginePlaying(1));
}

TEST_F(Handler, AMatchLostPlaysTheLostSound) {
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    client->SetClock([now] { return CNetClient::Clock::time_point(std::chrono::milliseconds(now->load())); });
    JoinOwn(0);
    JoinOther(1, "Bob", 1);
    // Bob in slot 1 wins while the own slot is 0, so the same two-second mark now brings effect 5
    // in place of effect 4.
    DeliverRecords(MsgMatchOver{.slot = 1, .frags = 10});
    *now = 2000;
    client->DispatchReceived();
    EXPECT_TRUE(world->EffectPlaying(5));
    EXPECT_FALSE(world->EffectPlaying(4));
}

TEST_F(Handler, TheEndOfTheConnectionShowsInTheLog) {
    JoinOwn(0);
    // Read before closing. Taken afterwards, the count could already include the end of the
    // connection, and the wait for one more entry would not be met.
    size_t queued = client->QueuedCount();
    server->Close();
    ASSERT_TRUE(WaitQueued(queued + 1));
    // The end of the connection is queued like a record and reaches the log only when it is
    // dispatched.
    client->DispatchReceived();
    EXPECT_EQ(world->ColourOf("Lost the connection to the server"), kInfoColour);
}

TEST_F(Handler, AStreamOfRecordsForAnUnknownSlotIsAskedAboutOnceASecond) {
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    client->SetClock([now] { return CNetClient::Clock::time_point(std::chrono::milliseconds(now->load())); });
    JoinOwn(0);
    // The own information answer comes after every request sent before it: all have arrived then.
    size_t answers = 0;
    // Appends a request for the own information as a marker, delivers everything, and waits until
    // its answer is back. It returns the slots asked about since the test began, not just in this
    // call, which is why answers is a running total and the expected lists keep growing.
    auto requestsAfter = [&](std::vector<std::vector<uint8_t>> records) {
        records.push_back(Bytes(MsgInfoRequest{.slot = 0, .askedSlot = 0}));
        Deliver(records);
        EXPECT_EQ(server->WaitCount<MsgOwnInfo>(++answers).size(), answers);
        std::vector<int> asked;
        for (const auto& [r, at] : server->Records<MsgInfoRequest>()) asked.push_back(static_cast<int>(r.askedSlot));
        return asked;
    };
    std::vector<std::vector<uint8_t>> burst;
    for (uint16_t i = 1; i <= 40; ++i) burst.push_back(Bytes(State(3, i, {1, 2, 3})));
    burst.push_back(Bytes(MsgScore{.slot = 3, .frags = 1}));
    burst.push_back(Bytes(State(4, 1, {1, 2, 3})));
    // Forty states and a score for slot 3 bring one request, and slot 4 gets its own at the same
    // instant: the limit is held per slot, whatever the record type.
    EXPECT_EQ(requestsAfter(burst), (std::vector<int>{3, 4}));
    *now = 999;
    // At 999 ms slot 3 is still within its second, so the list is unchanged. At 1000 ms it is
    // asked about again, but only once for the two states delivered together.
    EXPECT_EQ(requestsAfter({Bytes(State(3, 50, {1, 2, 3}))}), (std::vector<int>{3, 4}));
    *now = 1000;
    EXPECT_EQ(requestsAfter({Bytes(State(3, 51, {1, 2, 3})), Bytes(State(3, 52, {1, 2, 3}))}),
              (std::vector<int>{3, 4, 3}));
}

// However the session ends, the other players go, no match end is left waiting and the game runs
// on with the own ship.
class SessionEnd : public Handler, public ::testing::WithParamInterface<const char*> {};

TEST_P(SessionEnd, LeavesOnlyTheOwnShipAndSaysTheConnectionIsLost) {
    JoinOwn(2, 3);
    JoinOther(0, "Bob", 1);
    JoinOther(5, "Cid", 4);
    // The state gives Bob a known position and a speed of 10 for the movement check at the end.
    // The match over leaves an ending pending for the lost connection to clear.
    DeliverRecords(MsgShipState(State(0, 1, {10, 20, 30})), MsgMatchOver{.slot = 5, .frags = 10});
    ASSERT_TRUE(client->IsMatchOver());
    EXPECT_FALSE(client->IsConnectionLost());
    size_t queued = client->QueuedCount();
    // The parameter is a C string, so it is made a std::string to compare the text and not the
    // pointers.
    if (std::string(GetParam()) == "closed")
        server->Close();
    else
        server->DropClient();
    ASSERT_TRUE(WaitQueued(queued + 1));
    client->DispatchReceived();

    EXPECT_TRUE(client->IsConnectionLost());
    EXPECT_EQ(world->ColourOf("Lost the connection to the server"), kInfoColour);
    EXPECT_EQ(world->table->CountActive(), 1);
    EXPECT_TRUE(world->table->IsShipActive(2));
    EXPECT_EQ(world->table->GetLocalSlot(), 2);
    for (int slot : {0, 5}) {
        EXPECT_FALSE(world->table->IsShipActive(slot)) << slot;
        EXPECT_FALSE(world->EnginePlaying(slot)) << slot;
    }
    EXPECT_FALSE(client->IsMatchOver());
    // Nothing moves the gone ships any more.
    world->table->SetFrameTime(1.0f);
    // One second at speed 10 would carry Bob away from (10, 20, 30) if his slot were still being
    // updated. The matrix is read from the ship object, which remains after the slot has gone
    // inactive.
    world->table->UpdateShips();
    plat::Matrix gone;
    world->table->GetShip(0)->GetMatrix(&gone);
    EXPECT_EQ(plat::Vec3(gone.m[3][0], gone.m[3][1], gone.m[3][2]), plat::Vec3(10, 20, 30));
}

// The parameter itself becomes the end of the test name, so a new value may hold only letters,
// digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Causes, SessionEnd, ::testing::Values("closed", "dropped"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------------------------------------------
// Hostile records change nothing.

struct Snapshot {
    std::vector<std::string> lines;
    // Floats are kept as text with six decimals. A NaN that got into a ship therefore shows as
    // "nan" in the output and still compares equal to itself, while changes below that precision
    // do not show.
    std::string ships;
    std::string bullets;
    std::string sounds;
    int local = 0, matchOver = 0;
    bool operator==(const Snapshot&) const = default;
};
// So that a failed comparison shows what changed, not the object's bytes.
void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "lines:";
    for (const auto& l : s.lines) *os << " [" << l << "]";
    *os << "\nships: " << s.ships << "\nbullets: " << s.bullets << "\nsounds: " << s.sounds << "\nlocal " << s.local
        << ", match over " << s.matchOver;
}

// Starts each test with the own ship in slot 0, Bob in slot 1 and Bob's bullet 2 in flight. There
// is thus an own, a known and an unknown slot to aim at, and a live bullet that a bad record could
// wrongly remove.
class Hostile : public Handler {
protected:
    void SetUp() override {
        Handler::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // joins would run on a fixture that was not set up.
        if (IsSkipped()) return;
        JoinOwn(0, 0);
        JoinOther(1, "Bob", 1);
        DeliverRecords(MsgShot{.slot = 1, .bullet = 2, .position = {1, 2, 3}, .velocity = {0, 0, 5}});
    }
    Snapshot Take() {
        Snapshot s;
        s.lines = world->Lines();
        // Covers all eight slots, active or not, so a record that wrongly creates a player shows
        // up as well as one that alters a known ship.
        for (int i = 0; i < 8; ++i) {
            CPlayerShip* p = world->table->GetShip(i);
            int32_t f = 0, u = 0;
            p->GetScore(&f, &u);
            plat::Vec3 at = p->GetPosition();
            plat::Matrix pose;
            p->GetMatrix(&pose);
            for (float e : pose.m[0]) s.ships += std::to_string(e) + ",";
            for (float e : pose.m[1]) s.ships += std::to_string(e) + ",";
            for (float e : pose.m[2]) s.ships += std::to_string(e) + ",";
            plat::Vec3 spin = p->GetAngularVelocity();
            s.ships += "v" + std::to_string(p->GetSpeed()) + "w" + std::to_string(spin.x) + std::to_string(spin.y) +
                       std::to_string(spin.z);
            s.ships += std::to_string(p->IsActive()) + std::to_string(p->IsDead()) + Name(i) + ":" + std::to_string(f) +
                       "/" + std::to_string(u) + "@" + std::to_string(at.x) + "," + std::to_string(at.y) + "," +
                       std::to_string(at.z) + "#" + std::to_string(p->GetSequence()) + ";";
            for (int b = 0; b < 12; ++b) s.bullets += world->BulletActive(i, b) ? '1' : '0';
            s.sounds += world->EnginePlaying(i) ? 'E' : '-';
        }
        // The current voice of each effect stands for the sounds started so far, so a record that
        // only made a noise is caught too.
        for (int e = 0; e < 8; ++e) s.sounds += std::to_string(world->sounds->GetEffect(e)->GetCurrentVoice());
        s.local = world->table->GetLocalSlot();
        s.matchOver = client->IsMatchOver();
        return s;
    }
};

// One byte short is the smallest shortfall, which pins the length check exactly. The input must
// not be empty.
std::vector<uint8_t> Cut(std::vector<uint8_t> b) {
    b.pop_back();
    return b;
}
// Encodes a message and overwrites the 32-bit field at byte offset at. Offsets count from the
// start of the record: the type is at 0 and the slot at 8, so With(state, 8, 8) is a good state
// for the slot just past the last one.
template <typename M>
std::vector<uint8_t> With(const M& m, size_t at, uint32_t v) {
    auto b = Bytes(m);
    PutU32(b, at, v);
    return b;
}
std::vector<uint8_t> WithFloat(std::vector<uint8_t> b, size_t at, float f) {
    uint32_t u;
    // Copies the bit pattern, since a plain conversion to an integer would change the number and
    // could not carry a NaN or an infinity.
    std::memcpy(&u, &f, 4);
    PutU32(b, at, u);
    return b;
}

TEST_F(Hostile, RecordsThatFailTheirChecksChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MsgPlayerJoined join = JoinRecord(2, "Cid", 900, 1);
    MsgPlayerInfo info;
    info.slot = 2;
    info.name.Set("Cid");
    MsgShipState state = State(1, 50, {9, 9, 9});
    MsgShot shot{.slot = 1, .bullet = 5, .position = {1, 1, 1}, .velocity = {0, 0, 1}};
    MsgKillText kill{.slot = 1, .kind = KILL_BY_BULLET, .phrase = 1, .nameA = 1, .nameB = 0};
    MsgAdminText admin;
    admin.text.Set("hi");
    // Each case is meant to fail for one reason: a byte missing, an index just past its range, a
    // number that is not finite, or a type or join the client must not take. Offsets follow the
    // layout: a state's matrix starts at byte 16, so 16 + 4 * 12 is its x position, and the speed
    // is at 92.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"empty head", std::vector<uint8_t>(4, 0)},
        {"short join", Cut(Bytes(join))},
        {"short info", Cut(Bytes(info))},
        {"short state", Cut(Bytes(state))},
        {"short shot", Cut(Bytes(shot))},
        {"short kill text", Cut(Bytes(kill))},
        {"short admin text", Cut(Bytes(admin))},
        {"short explosion", Cut(Bytes(MsgExplosion{.slot = 1, .mask = 2}))},
        {"short leave", Cut(Bytes(MsgPlayerLeft{.slot = 1}))},
        {"short respawn", Cut(Bytes(MsgRespawn{.slot = 1, .spawnPoint = 1}))},
        {"short score", Cut(Bytes(MsgScore{.slot = 1, .frags = 3}))},
        {"short match over", Cut(Bytes(MsgMatchOver{.slot = 1, .frags = 10}))},
        {"short restart", Cut(Bytes(MsgMatchRestart{.slot = 1, .spawnPoint = 1}))},
        {"short bullet stopped", Cut(Bytes(MsgBulletStopped{.slot = 1, .bullet = 2}))},
        {"slot 8", With(state, 8, 8)},
        {"slot far out", With(MsgExplosion{.slot = 1, .mask = 2}, 8, 0xFFFFFFFFu)},
        {"join spawn 8", With(join, 56, 8)},
        {"respawn spawn 8", With(MsgRespawn{.slot = 1, .spawnPoint = 1}, 12, 8)},
        {"restart spawn 8", With(MsgMatchRestart{.slot = 1, .spawnPoint = 1}, 20, 8)},
        {"shot bullet 12", With(shot, 12, 12)},
        {"stopped bullet 12", With(MsgBulletStopped{.slot = 1, .bullet = 2}, 12, 12)},
        {"wall hit bullet 12", With(MsgBulletHitLevel{.slot = 1, .position = {}, .bullet = 2}, 24, 12)},
        {"kill phrase 14", With(kill, 16, 14)},
        {"crash phrase 11",
         With(MsgKillText{.slot = 1, .kind = KILL_CRASH, .phrase = 0, .nameA = 1, .nameB = 1}, 16, 11)},
        {"unknown kill kind", With(kill, 12, 116)},
        {"kill name slot 9", With(kill, 20, 9)},
        {"kill second name slot 8", With(kill, 24, 8)},
        {"state NaN", WithFloat(Bytes(state), 16 + 4 * 12, nan)},
        {"state speed inf", WithFloat(Bytes(state), 92, inf)},
        {"shot velocity inf", WithFloat(Bytes(shot), 28, inf)},
        {"shot position NaN", WithFloat(Bytes(shot), 16, nan)},
        {"info NaN", WithFloat(Bytes(info), 104, nan)},
        {"wall hit NaN", WithFloat(Bytes(MsgBulletHitLevel{.slot = 1, .position = {}, .bullet = 2}), 12, nan)},
        {"unknown type", With(MsgScore{.slot = 1, .frags = 3}, 0, 99)},
        {"type 10 from the wire", With(MsgScore{.slot = 1, .frags = 3}, 0, QUEUE_CREATE_PLAYER)},
        {"own info from the server", Bytes(MsgOwnInfo{})},
        {"hit from the server", Bytes(MsgHit{.slot = 1, .victim = 0, .bullet = 1})},
        {"crash from the server", Bytes(MsgCrash{.slot = 0, .mask = 1, .value = 1})},
        {"server text", Bytes(MsgServerText{})},
        {"repeat of the own join", Bytes(JoinRecord(3, kNick, ownId, 1))},
        {"join over the own slot", Bytes(JoinRecord(0, "Eve", 901, 1))},
    };
    for (const auto& [name, bytes] : cases) {
        // Taken anew for each case, so one that does change something is reported alone and does
        // not fail those after it.
        Snapshot before = Take();
        size_t asked = InfoRequests();
        Deliver({bytes});
        EXPECT_EQ(Take(), before) << name;
        EXPECT_EQ(InfoRequests(), asked) << name;
    }
    EXPECT_GE(client->DroppedRecords(), 30u);
}

// Finite numbers beyond anything the game can use: dropped whole and counted, for the own slot, a
// known one and an unknown one alike, and never answered with an information request.
TEST_F(Hostile, HugeFiniteValuesAreDroppedAndCounted) {
    const float huge = 1e30f;
    auto info = [&](int slot) {
        MsgPlayerInfo m;
        m.slot = static_cast<uint32_t>(slot);
        m.name.Set(slot == 0 ? kNick : "Cid");
        m.world = State(slot, 1, {1, 2, 3}).world;
        m.speed = 100;
        return Bytes(m);
    };
    // Like With, but for a record that is already encoded, such as those info() returns.
    auto withU32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        PutU32(b, at, v);
        return b;
    };
    auto state = [&](int slot) { return Bytes(State(slot, 60, {9, 9, 9})); };
    auto shot = [&](int slot) {
        return Bytes(
            MsgShot{.slot = static_cast<uint32_t>(slot), .bullet = 6, .position = {1, 1, 1}, .velocity = {0, 0, 1}});
    };
    // An info's matrix starts at byte 56, so 56 + 48 is x and 56 + 56 is z; in a state it starts
    // at 16, so 16 + 52 is y. Counts are signed: 0xFFFFFFFF reads as -1 and 0x80000000 as the
    // lowest value. The cases for unknown slots require the value checks to run before the handler
    // asks about a slot.
    const std::pair<std::string, std::vector<uint8_t>> cases[] = {
        {"own info speed", WithFloat(info(0), 132, huge)},
        {"own info position", WithFloat(info(0), 56 + 48, huge)},
        {"own info angular velocity", WithFloat(info(0), 120, -huge)},
        {"own info turn", WithFloat(info(0), 140, huge)},
        {"own info throttle", WithFloat(info(0), 148, huge)},
        {"own info rotation", WithFloat(info(0), 56 + 20, huge)},
        {"own info frags", withU32(info(0), 16, 0xFFFFFFFFu)},
        {"known info speed", WithFloat(info(1), 132, huge)},
        {"unknown info position", WithFloat(info(2), 56 + 56, huge)},
        {"own state speed", WithFloat(state(0), 92, huge)},
        {"known state speed", WithFloat(state(1), 92, huge)},
        {"known state position", WithFloat(state(1), 16 + 52, -huge)},
        {"known state angular velocity", WithFloat(state(1), 84, huge)},
        {"known state turn", WithFloat(state(1), 96, huge)},
        {"known state throttle", WithFloat(state(1), 108, huge)},
        {"known state rotation", WithFloat(state(1), 16, huge)},
        {"known state fourth column", WithFloat(state(1), 16 + 12, huge)},
        {"unknown state speed", WithFloat(state(3), 92, huge)},
        {"own shot position", WithFloat(shot(0), 16, huge)},
        {"known shot position", WithFloat(shot(1), 20, huge)},
        {"known shot velocity", WithFloat(shot(1), 36, huge)},
        {"unknown shot position", WithFloat(shot(4), 24, huge)},
        {"wall hit position", WithFloat(Bytes(MsgBulletHitLevel{.slot = 1, .position = {}, .bullet = 2}), 16, huge)},
        {"own explosion suicides", Bytes(MsgExplosion{.slot = 0, .mask = 1, .value = 0x7FFFFFFF})},
        {"known explosion suicides", Bytes(MsgExplosion{.slot = 1, .mask = 2, .value = -1})},
        {"unknown explosion suicides", Bytes(MsgExplosion{.slot = 5, .mask = 3, .value = 0x7FFFFFFF})},
        {"score", Bytes(MsgScore{.slot = 1, .frags = 0x7FFFFFFF})},
        {"match over", Bytes(MsgMatchOver{.slot = 1, .frags = -5})},
        {"restart suicides", Bytes(MsgMatchRestart{.slot = 1, .frags = 0, .suicides = 0x7FFFFFFF, .spawnPoint = 1})},
        {"join frags", With(JoinRecord(3, "Dan", 902, 1), 16, 0x80000000u)},
    };
    for (const auto& [name, bytes] : cases) {
        Snapshot before = Take();
        size_t asked = InfoRequests();
        size_t dropped = client->DroppedRecords();
        Deliver({bytes});
        EXPECT_EQ(Take(), before) << name;
        EXPECT_EQ(InfoRequests(), asked) << name;
        // Exactly one more: a bad record is counted once, even when its slot is unknown.
        EXPECT_EQ(client->DroppedRecords(), dropped + 1) << name;
    }
}

// Positions are held to the station's extent plus the margin, axis by axis.
TEST_F(Hostile, PositionsAreHeldToTheStation) {
    // The three numbers reach from the centre to each side, so x may run from -(4000 + edge) to
    // 4000 + edge. A height of 1000 + edge + 1 is refused although the same number would be fine
    // along x.
    client->SetPlayArea(4000, 1000, 4000);
    const float edge = NetBounds::kPlayMargin;
    const struct {
        plat::Vec3 at;
        bool applied;
    } cases[] = {
        {{4000 + edge - 1, 0, 0}, true},  {{-(4000 + edge + 1), 0, 0}, false}, {{0, 1000 + edge - 1, 0}, true},
        {{0, 1000 + edge + 1, 0}, false}, {{0, 0, -(4000 + edge - 1)}, true},  {{0, 0, 4000 + edge + 1}, false},
    };
    uint16_t seq = 100;
    for (const auto& c : cases) {
        const plat::Vec3 before = Position(1);
        // The sequence rises with every case, including after a refused one, so a position that is
        // not applied was refused for its place and not as stale.
        DeliverRecords(State(1, ++seq, c.at));
        EXPECT_EQ(Position(1), c.applied ? c.at : before) << c.at.x << "," << c.at.y << "," << c.at.z;
    }
}

TEST_F(Hostile, TypesTheClientIgnoresAskForNoUnknownSlot) {
    size_t asked = InfoRequests();
    Snapshot before = Take();
    // Slots 5, 6 and 4 are all unknown. The type has to be ruled out before the slot is looked up,
    // or each of these would bring a request.
    Deliver({Bytes(MsgHit{.slot = 5, .victim = 0, .bullet = 1}), Bytes(MsgCrash{.slot = 6, .mask = 1, .value = 1}),
             With(MsgServerText{}, 8, 4)});
    EXPECT_EQ(Take(), before);
    EXPECT_EQ(InfoRequests(), asked);
}

TEST_F(Hostile, AnUnterminatedAdminTextIsCutToItsField) {
    auto b = Bytes(MsgAdminText{});
    // Fills the whole 128-byte text field, which starts at byte 12, leaving no terminator. The
    // line shows 127 letters, because the last byte of the field is given up to end the text.
    std::memset(b.data() + 12, 'A', 128);
    Deliver({b});
    auto lines = world->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string(127, 'A'));
}

TEST_F(Hostile, ALongerRecordIsReadAtItsTypesSize) {
    auto b = Bytes(MsgScore{.slot = 1, .frags = 6});
    // The record keeps its valid beginning and grows to 200 bytes of filler. Extra length is
    // accepted and ignored, whereas a single missing byte gets a record dropped.
    b.resize(200, 0xEE);
    Deliver({b});
    EXPECT_EQ(Score(1).first, 6);
}

}  // namespace
