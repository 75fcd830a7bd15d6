// The senders of the local player's records: the bytes the server receives from each.
#include <gtest/gtest.h>

#include "netclient/support/ClientFixture.h"

using namespace testsupport;

namespace {

// Checks what the client's send calls put on the wire, using a server that stores each record it
// receives. SetUp joins the client, silences its periodic ship states and notes how many records
// have arrived so far. The tests then count and index from that baseline, so traffic from the join
// does not disturb them.
class Senders : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        // A skip or failed assertion in the base SetUp returns only from that function; going on
        // would use a server or client that may not exist.
        if (IsSkipped() || HasFatalFailure()) return;
        // Slot 3 rather than 0, so a slot field left at zero would be noticed.
        JoinOwn(3, 0);
        client->Stop();  // no ship states in the way; the senders themselves still send
        std::this_thread::sleep_for(100ms);  // whatever was on its way has landed
        received = server->Count();
    }
    // The count runs from the baseline in SetUp, not from the previous call, so a second wait must
    // include the records of the first.
    bool WaitSent(size_t n) {
        auto until = std::chrono::steady_clock::now() + 3s;
        while (server->Count() < received + n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    size_t received = 0;
};

TEST_F(Senders, EachRecordCarriesTheOwnSlotAndTheGivenValues) {
    // The arguments all differ, so two swapped fields would fail the checks below.
    client->SendShot(3, 11, 1, 2, 3, 4, 5, 6);
    client->SendHit(5, 7);
    // Bits 3 and 6 give 8 + 64 = 72, the 0x48 expected below.
    client->SendShipCollision((1u << 3) | (1u << 6), 0);
    client->SendCrash(1u << 3, 1);
    client->SendBulletHitWall(9, 7, 8, 9);
    client->SendRespawnRequest(3);
    ASSERT_TRUE(WaitSent(6));

    // Records keeps only what decodes as the given type, so a size of one also shows that no
    // sender sent its record twice.
    auto shot = server->Records<MsgShot>();
    ASSERT_EQ(shot.size(), 1u);
    EXPECT_EQ(shot[0].first.slot, 3u);
    EXPECT_EQ(shot[0].first.bullet, 11u);
    EXPECT_EQ(shot[0].first.position.z, 3.0f);
    EXPECT_EQ(shot[0].first.velocity.x, 4.0f);
    auto hit = server->Records<MsgHit>();
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].first.slot, 3u);
    EXPECT_EQ(hit[0].first.victim, 5u);
    EXPECT_EQ(hit[0].first.bullet, 7u);
    auto collision = server->Records<MsgExplosion>();
    ASSERT_EQ(collision.size(), 1u);
    EXPECT_EQ(collision[0].first.slot, 3u);
    EXPECT_EQ(collision[0].first.mask, 0x48u);
    EXPECT_EQ(collision[0].first.value, 0);
    auto crash = server->Records<MsgCrash>();
    ASSERT_EQ(crash.size(), 1u);
    EXPECT_EQ(crash[0].first.slot, 3u);
    EXPECT_EQ(crash[0].first.mask, 8u);
    EXPECT_EQ(crash[0].first.value, 1u);
    auto wall = server->Records<MsgBulletHitLevel>();
    ASSERT_EQ(wall.size(), 1u);
    EXPECT_EQ(wall[0].first.slot, 3u);
    EXPECT_EQ(wall[0].first.bullet, 9u);
    EXPECT_EQ(wall[0].first.position.y, 8.0f);
    auto respawn = server->Records<MsgRespawnRequest>();
    ASSERT_EQ(respawn.size(), 1u);
    EXPECT_EQ(respawn[0].first.slot, 3u);
}

TEST_F(Senders, RawRecordsGoOutByTheirSizeFieldWithinTheirBuffer) {
    auto score = Bytes(MsgScore{.slot = 3, .frags = 2});
    client->SendGuaranteed(MSG_SCORE, score.data(), score.size());
    std::vector<uint8_t> roomy(score);
    roomy.resize(64, 0xAB);  // the size field says 16: only those go out
    client->SendUnreliable(MSG_SCORE, roomy.data(), roomy.size());
    ASSERT_TRUE(WaitSent(2));
    auto sent = server->Raw();
    ASSERT_EQ(sent.size(), received + 2);
    // Both records should hold the same bytes, so it does not matter which of the two arrived
    // first.
    EXPECT_EQ(sent[received], score);
    EXPECT_EQ(sent[received + 1], score);

    // A size field of 0, or past the buffer or the largest record, sends nothing.
    auto zero = score;
    // The size field is the four bytes at offset 4, lowest byte first.
    PutU32(zero, 4, 0);
    client->SendGuaranteed(MSG_SCORE, zero.data(), zero.size());
    auto past = score;
    // One more than the 16 bytes the buffer holds.
    PutU32(past, 4, 17);
    client->SendGuaranteed(MSG_SCORE, past.data(), past.size());
    // Here the buffer really is as long as its size field says, so only the limit on record size
    // can stop it.
    std::vector<uint8_t> huge(5000, 0);
    PutU32(huge, 4, 5000);
    client->SendUnreliable(MSG_SCORE, huge.data(), huge.size());
    client->SendGuaranteed(MSG_SCORE, nullptr, 16);
    // Four bytes end just before the size field begins.
    client->SendGuaranteed(MSG_SCORE, score.data(), 4);
    client->SendGuaranteed(MSG_SCORE, score.data(), score.size());  // a marker after them
    // Two records from the first half plus the marker. Had any of the five calls before it sent
    // something, the exact count below could exceed three.
    ASSERT_TRUE(WaitSent(3));
    EXPECT_EQ(server->Count(), received + 3);
}

}  // namespace
