// A player whose configuration names no nickname: its own join, announced with an empty name, is
// still its own.
#include <gtest/gtest.h>

#include "netclient/support/ClientFixture.h"

using namespace testsupport;

namespace {

class EmptyNickname : public ClientFixture {
protected:
    std::string Nickname() const override { return ""; }
};

TEST_F(EmptyNickname, TheOwnJoinIsRecognised) {
    EXPECT_STREQ(client->OwnNickname(), "");
    DeliverRecords(JoinRecord(1, "Bob", ownId + 1, 0), JoinRecord(4, "", ownId, 2));
    EXPECT_EQ(world->table->GetLocalSlot(), 4);
    EXPECT_EQ(world->Lines(), std::vector<std::string>{"Bob entered the game"});
}

}  // namespace
