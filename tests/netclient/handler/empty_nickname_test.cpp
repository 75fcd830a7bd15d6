// A player whose configuration names no nickname: its own join, announced with an empty name, is
// still its own.
#include <gtest/gtest.h>

#include "netclient/support/ClientFixture.h"

using namespace testsupport;

namespace {

class EmptyNickname : public ClientFixture {
protected:
    // As the shared fixture, but with an empty nickname line.
    void SetUp() override {
        std::string why;
        if (!EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << "needs a network namespace of its own: " << why;
        server = std::make_unique<RecordingServer>();
        ASSERT_TRUE(server->hosted());
        world = std::make_unique<GameWorld>();
        client = std::make_unique<CNetClient>();
        world->Attach(client.get());
        WriteConfig("127.0.0.1\r\n\r\n");
        {
            ScopedCwd cwd(dir.path());
            ASSERT_EQ(client->hrJoinGame(nullptr), plat::net::NET_PENDING);
        }
        ownId = server->WaitClient();
        ASSERT_NE(ownId, 0u);
        ASSERT_TRUE(WaitQueued(1));
        client->DispatchReceived();
    }
};

TEST_F(EmptyNickname, TheOwnJoinIsRecognised) {
    EXPECT_STREQ(client->OwnNickname(), "");
    DeliverRecords(JoinRecord(1, "Bob", ownId + 1, 0), JoinRecord(4, "", ownId, 2));
    EXPECT_EQ(world->table->GetLocalSlot(), 4);
    EXPECT_EQ(world->Lines(), std::vector<std::string>{"Bob entered the game"});
}

}  // namespace
