// A network client joined to a RecordingServer in the test's own network namespace, applying what
// the server sends to a real game world. Records are delivered over the real session layer and
// applied when the test dispatches, as the game thread does.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "netclient/support/GameWorld.h"
#include "netclient/support/RecordingServer.h"
#include "server/support/ServerProcess.h"

namespace testsupport {

using namespace std::chrono_literals;

class ClientFixture : public ::testing::Test {
protected:
    static constexpr const char* kNick = "Ann";
    // The nickname line of the client's configuration.
    virtual std::string Nickname() const { return kNick; }

    void SetUp() override {
        std::string why;
        if (!EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << "needs a network namespace of its own: " << why;
        server = std::make_unique<RecordingServer>();
        ASSERT_TRUE(server->hosted());
        world = std::make_unique<GameWorld>();
        client = std::make_unique<CNetClient>();
        world->Attach(client.get());
        WriteConfig("127.0.0.1\r\n" + Nickname() + "\r\n");
        {
            ScopedCwd cwd(dir.path());
            ASSERT_EQ(client->hrJoinGame(nullptr), plat::net::NET_PENDING);
        }
        ownId = server->WaitClient();
        ASSERT_NE(ownId, 0u);
        // The connect event is queued before any record.
        ASSERT_TRUE(WaitQueued(1));
        client->DispatchReceived();
    }
    void TearDown() override {
        if (client) client->Stop();
        client.reset();
        if (server) server->Close();
    }

    void WriteConfig(const std::string& bytes) {
        std::ofstream out(dir.file("Voltrix.cfg"), std::ios::binary);
        out << bytes;
    }
    bool WaitQueued(size_t n, std::chrono::milliseconds limit = 3000ms) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (client->QueuedCount() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Sends each record's bytes to the client, waits until all are queued there, then dispatches.
    void Deliver(const std::vector<std::vector<uint8_t>>& records) {
        size_t before = client->QueuedCount();
        for (const auto& r : records) server->SendBytes(r);
        ASSERT_TRUE(WaitQueued(before + records.size())) << "records did not arrive";
        client->DispatchReceived();
    }
    template <typename... M>
    void DeliverRecords(const M&... m) {
        Deliver({Bytes(m)...});
    }

    MsgPlayerJoined JoinRecord(int slot, const std::string& name, uint32_t id, int spawn) {
        MsgPlayerJoined j;
        j.slot = static_cast<uint32_t>(slot);
        j.playerId = id;
        j.name.Set(name);
        j.spawnPoint = static_cast<uint32_t>(spawn);
        return j;
    }
    void JoinOwn(int slot = 0, int spawn = 0) { DeliverRecords(JoinRecord(slot, kNick, ownId, spawn)); }
    void JoinOther(int slot, const std::string& name, int spawn) {
        DeliverRecords(JoinRecord(slot, name, ownId + 100 + static_cast<uint32_t>(slot), spawn));
    }

    TempDir dir;
    std::unique_ptr<RecordingServer> server;
    std::unique_ptr<GameWorld> world;
    std::unique_ptr<CNetClient> client;
    plat::net::PlayerId ownId = 0;
};

}  // namespace testsupport
